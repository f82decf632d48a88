"""Apply mode told as an outcome: the verdict and the facts of each run, Cancel, and the lines the
page flags before they run."""
import hashlib
import json
import os
import pathlib
import tempfile
import time
import unittest

import harness
from cases import HELP_FIRST, MADE_FACTS, VERDICTS
from harness import (EMPTY_MD5, FOO, FOO_MD5, FOO_NEW_MD5, FOO_TYPO_MD5, HELLO_CODE, MIB, MISSING,
                     NO_USER_AGENT_DATA, SUCCESS, Line, SharedBrowserTest, facts, facts_with_md5,
                     has_private_files, page_url, prepare, private_files, shown,
                     verdict, verdict_notes, write_files)


@unittest.skipIf(MISSING, MISSING)
class Outcome(SharedBrowserTest):
    """Apply mode told as an outcome: the verdict, the facts, Cancel and the lines flagged before
    they run."""

    def test_verdicts(self):
        for what, line, ok, says, marks, outcome in VERDICTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(harness.PAGE, "download"))
                try:
                    self.assertEqual(verdict(page), (None, ""), "a verdict before a run")
                    self.run_line(page, os.path.join(folder, "ls.orig"), line)
                    self.assertIn(outcome, self.messages(page), "not the case it says")
                    self.assertEqual(verdict(page)[0], ok)
                    self.assertEqual(verdict_notes(page), (None, []), "notes on a run the tool noted nothing of")
                    for part in says:
                        self.assertIn(part, verdict(page)[1])
                    shown_facts = facts(page)
                    self.assertEqual({key: mark for key, (mark, _) in shown_facts.items()}, marks)
                    self.assertEqual(shown_facts["picked"][1], f"ls.orig, 120 bytes, MD5 {FOO_MD5.lower()}")
                    if "made" in marks:
                        self.assertEqual(shown_facts["made"][1], MADE_FACTS[marks["made"]])
                    # The tool's lines stay, folded away under the verdict unless they are the answer.
                    self.assertEqual(page.evaluate("document.getElementById('printed').open"), outcome == HELP_FIRST)
                    self.assertEqual(page.evaluate("document.querySelector('#printed summary').textContent"),
                                     "What the tool printed")
                    if ok == "true":
                        self.download(self.browser, page, folder)
                        self.assertIn("ls.orig patched into bar.bin, 120 bytes: sent to your downloads.",
                                      verdict(page)[1])
                        self.assertEqual(facts(page)["md5"][1], f"✓ {FOO_MD5.lower()}, as the line says")
                    else:
                        self.assertIsNone(self.link(page))
                finally:
                    page.close()

    def test_notes(self):
        """A run that succeeds while the tool notes that the line is probably not what was meant is
        done, but says so: an amber verdict with data-notes, and each note in words under it."""
        first = f"{FOO[0]:02X}"
        cases = [
            ("a mistyped code beside a right one", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 0013:99",
             "✓ Done, but mind the note under this: ls.orig patched into bar.bin, 120 bytes: offered for download below.",
             ["'0013:99' is not a patch code, so it was ignored: a code is 8 hex digits (10 to 16 for an offset of "
              "4 GiB or more), a colon, then hex pairs."]),
            ("a result the same as its source", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:{first}",
             "✓ Done, but nothing was changed: the result is your file as it was. ls.orig copied into bar.bin, "
             "120 bytes: offered for download below.",
             ["The line's codes change nothing and its new size adds nothing."]),
            ("a code that does not fit and one with an odd digit",
             f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000100:90 00000012:345",
             "✓ Done, but mind the 2 notes under this: ls.orig patched into bar.bin, 120 bytes",
             ["'00000100:90' was skipped: it does not fit in the new file of 120 bytes.",
              "'00000012:345' has an odd number of digits: its last digit was left out."]),
        ]
        for what, line, says, notes in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "ls.orig"), line)
                    self.assertEqual(self.messages(page), SUCCESS)
                    ok, text = verdict(page)
                    self.assertEqual(ok, "true")
                    self.assertIn(says.replace("✓", "⚠"), text)
                    self.assertEqual(verdict_notes(page), ("true", notes))
                    self.assertNotEqual(page.evaluate("getComputedStyle(document.getElementById('verdict')).borderColor"),
                                        page.evaluate("getComputedStyle(document.getElementById('verdict')).color"),
                                        "the amber frame")
                    self.assertIsNotNone(self.link(page))
                finally:
                    page.close()

    def test_a_new_pick_or_line_forgets_the_last_run(self):
        """After a run, another file picked or the line changed takes the last verdict, checks and
        offer away: they were about another file or line."""
        good = f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
        for change in ("pick", "line"):
            with self.subTest(change), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO, "other.bin": FOO[:100]})
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), good)
                    self.assertEqual(verdict(page)[0], "true")
                    self.assertIsNotNone(self.link(page))
                    if change == "pick":
                        page.set_files("#source", [os.path.join(folder, "other.bin")])
                        self.assertEqual(facts_with_md5(page, "other.bin"), {"picked": (
                            None, f"other.bin, 100 bytes, MD5 {hashlib.md5(FOO[:100]).hexdigest()}")})
                    else:
                        page.evaluate("""(() => { const line = document.getElementById('line');
                            line.value += ' 00000000:41'; line.dispatchEvent(new Event('input')); })()""")
                        self.assertEqual(facts(page), {"picked": (None, f"foo.bin, 120 bytes, MD5 {FOO_MD5.lower()}")})
                    self.assertEqual(verdict(page), (None, ""))
                    self.assertIsNone(self.link(page))
                    self.assertEqual(self.shown(page, "save", "messages"), [False, False])
                    self.assertEqual(page.evaluate("document.body.dataset.state"), "idle")
                finally:
                    page.close()

    def test_memory_error(self):
        """No line makes the core run out of memory: the verdict is made from the lines it would
        print."""
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(harness.PAGE, "memory"))
            try:
                page.set_files("#source", [os.path.join(folder, "ls.orig")])
                page.evaluate("""(() => {
                    for (const [stream, text] of [['out', 'Vornbek'], ['out', 'Memory error'],
                                                  ['err', 'vornbek: cannot make an MD5 digest']]) vornbekPage.showLine(stream, text);
                    vornbekPage.tellOutcome(document.getElementById('source').files[0], ['vornbek', 'a', '120', '0'.repeat(32)], null, 'b');
                })()""")
                self.assertEqual(verdict(page), ("false", "✗ Not done: The page ran out of memory (cannot make an MD5 "
                                                 "digest); nothing was written. Closing other tabs may help, or run "
                                                 "vornbek itself."))
            finally:
                page.close()

    def test_cancel(self):
        """Cancel during a run: nothing offered, nothing in the private file system, the verdict
        says so; the page then runs again."""
        with tempfile.TemporaryDirectory() as folder:
            data = os.urandom(MIB) * 200
            write_files(folder, {"big.bin": data, "foo.bin": FOO})
            made = hashlib.md5(b"A" + data[1:]).hexdigest()
            line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41 md5={made}"
            for save in ("download", "download&wait=no", "memory"):
                with self.subTest(save=save):
                    page = self.browser.open(page_url(harness.PAGE, save))
                    try:
                        self.assertFalse(shown(page, "progress"), "a progress bar while idle")
                        since = self.browser.mark()
                        page.set_files("#source", [os.path.join(folder, "big.bin")])
                        page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                        page.evaluate("document.getElementById('run').click()", gesture=True)
                        while not page.evaluate("document.getElementById('progress').value > 0"):
                            self.assertEqual(page.evaluate("document.body.dataset.state"), "running")
                        self.assertTrue(shown(page, "progress"))
                        self.assertEqual(page.evaluate("document.getElementById('progress').ariaLabel"),
                                         "Progress of the run")
                        self.assertRegex(page.evaluate("document.getElementById('progress-text').textContent"),
                                         r"^\d+% read")
                        self.assertEqual(page.evaluate("document.getElementById('progress-text').role"), "status")
                        self.assertEqual(verdict(page), (None, ""), "a verdict while running")
                        self.assertIn("checking against", facts(page)["md5"][1])
                        self.assertEqual(facts(page)["made"], (None, f"checking against {made}"))
                        # The size is compared before the file is read.
                        self.assertEqual(facts(page)["size"], ("true", f"✓ {len(data):,} bytes, as the line says"))
                        page.evaluate("document.getElementById('cancel').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertEqual(verdict(page), ("false", "Cancelled: Nothing was written or kept, and "
                                                         "big.bin is as it was."))
                        self.assertEqual(facts(page)["size"], ("true", f"✓ {len(data):,} bytes, as the line says"))
                        self.assertEqual(facts(page)["md5"], (None, "not checked: the run was cancelled"))
                        self.assertEqual(facts(page)["made"], (None, "not checked: the run was cancelled"))
                        self.assertIsNone(self.link(page))
                        self.assertFalse(shown(page, "progress"))
                        self.assertFalse(shown(page, "cancel"))
                        if save != "memory":  # a page opened from a file has no private files
                            self.assertEqual(private_files(page), [])
                        self.assertEqual(self.browser.downloads_begun(since), [])
                        page.set_files("#source", [os.path.join(folder, "foo.bin")])
                        self.assertEqual(verdict(page), (None, ""), "the cancelled run's verdict stays")
                        self.run_line(page, os.path.join(folder, "foo.bin"),
                                      f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456")
                        self.assertEqual(self.messages(page), SUCCESS)
                        self.assertEqual(verdict(page)[0], "true")
                    finally:
                        page.close()

    def test_cancel_while_the_worker_starts(self):
        """Cancel before the Worker is ready (its core still compiling, as on a slow device): the
        run never starts, rather than running to its end and being thrown away."""
        with tempfile.TemporaryDirectory() as folder:
            data = os.urandom(MIB) * 100
            write_files(folder, {"big.bin": data})
            line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41"
            page = self.browser.open(page_url(harness.PAGE, "download"))
            try:
                # The Worker is ready only when the test says so, after Cancel.
                page.evaluate("const gate = new Promise((resolve) => { window.workerReady = resolve; }); "
                              "vornbekPage.state.ready = vornbekPage.state.ready.then((value) => gate.then(() => value)); true")
                page.set_files("#source", [os.path.join(folder, "big.bin")])
                page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                page.evaluate("document.getElementById('run').click()", gesture=True)
                while not shown(page, "cancel"):
                    time.sleep(0.01)
                page.evaluate("document.getElementById('cancel').click()", gesture=True)
                page.evaluate("window.workerReady()")
                self.wait_done(page, 60)
                self.assertEqual(self.messages(page), [], "the cancelled run went on")
                self.assertEqual(verdict(page), ("false", "Cancelled: Nothing was written or kept, and "
                                                 "big.bin is as it was."))
                self.assertEqual(private_files(page), [])
            finally:
                page.close()

    def test_the_empty_source(self):
        """A line from the empty source needs no file picked; one that is picked is not read, and the
        facts say so. The verdict names the new file, or says why the line makes none."""
        made = "✓ Done: new.txt, 6 bytes, made from the empty source {}: offered for download below."
        not_read = "none to pick: the line makes a new file from the empty source {}, and ls.orig is not read"
        for what, line, picked, says, source_fact, size_fact in (
                ("a file picked", f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", True,
                 made.format("/dev/null"), not_read.format("/dev/null"), ("true", "✓ 0 bytes, as the line says")),
                ("nothing picked, \\\\.\\NUL in quotes", f"vornbek '\\\\.\\nul' 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", False,
                 made.format("\\\\.\\nul"),
                 "none to pick: the line makes a new file from the empty source \\\\.\\nul", None),
                ("a size", f"vornbek NUL 6 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", True,
                 "✗ Not done: The line makes new.txt from the empty source NUL, which has no bytes and the MD5 "
                 f"{EMPTY_MD5}, but it says its source has 6 bytes: it is not a line that makes a new file from "
                 "nothing. Nothing was written.", not_read.format("NUL"), ("false", "✗ 0 bytes; the line says 6 bytes")),
                ("a digest", f"vornbek /dev/null 0 {FOO_MD5} 6 new.txt {HELLO_CODE}", False,
                 f"but it says its source has the MD5 {FOO_MD5.lower()}: it is not a line that makes a new file",
                 "none to pick: the line makes a new file from the empty source /dev/null",
                 ("true", "✓ 0 bytes, as the line says"))):
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(harness.PAGE, "download"))
                try:
                    if picked:
                        page.set_files("#source", [os.path.join(folder, "ls.orig")])
                    page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                    page.evaluate("document.getElementById('run').click()", gesture=True)
                    self.wait_done(page, 60)
                    self.assertIn(says, verdict(page)[1])
                    self.assertEqual(facts(page)["picked"], (None, source_fact))
                    if size_fact is not None:
                        self.assertEqual(facts(page)["size"], size_fact)
                    if says.startswith("✓"):
                        saved = self.download(self.browser, page, folder)
                        self.assertEqual(pathlib.Path(saved).read_bytes(), b"hello\n")
                    else:
                        self.assertIsNone(self.link(page))
                finally:
                    page.close()

    def test_lines_with_a_prompt(self):
        """A prompt pasted with the command is left out."""
        arguments = f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
        for prompt in ("$ ", "# ", "> ", "C:\\Program Files> ", "C:\\>", "PS C:\\> ", "PS /home/me> ",
                       "user@host:~/games$ ", "[user@host my games]# ", "~/games% ", "$ ./", "C:\\> C:\\Tools\\"):
            with self.subTest(prompt=prompt), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO})
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), f"{prompt}vornbek {arguments}")
                    self.assertEqual(self.messages(page), SUCCESS)
                    self.assertEqual(self.link(page)["name"], "bar.bin")
                finally:
                    page.close()

    def test_empty_lines(self):
        """A line with nothing to run gets one sentence, and no usage text."""
        for line in ("", "  \n\t", "vornbek", "$ vornbek", "# only a comment"):
            with self.subTest(line=line), tempfile.TemporaryDirectory() as folder:
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    self.assert_not_run(page, folder, line)
                    self.assertEqual(verdict(page), ("false", "✗ Not done: There is no line to run: paste the "
                                                     "vornbek line that came with the patch."))
                finally:
                    page.close()

    def test_forgotten_newsize(self):
        """A destination in the form of a patch code is flagged, and the line does not run until
        the user runs it as it is (then it runs as the native tool does) or fixes it."""
        args = ["foo.bin", "120", FOO_MD5, "bar.bin", "00000012:3456"]
        for confirm in ("run-anyway", "fix"):
            with self.subTest(confirm), tempfile.TemporaryDirectory() as folder:
                source, native_folder = prepare(Line("forgotten newsize", " ".join(args), "Patched successfully"),
                                                folder)
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    self.start_line(page, source, "vornbek " + " ".join(args), until="line-check")
                    self.assertEqual(page.evaluate("document.body.dataset.state"), "idle")
                    self.assertEqual(self.messages(page), [], "the line ran")
                    self.assertEqual(verdict(page), (None, ""))
                    self.assertTrue(shown(page, "line-check"))
                    self.assertIn("The line's destination, 00000012:3456, has the form of a patch code: is the new "
                                  "size missing?", page.evaluate("document.getElementById('line-check').textContent"))
                    if confirm == "run-anyway":
                        page.evaluate("document.getElementById('run-anyway').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertFalse(shown(page, "line-check"))
                        self.check_against_native(self.browser, page, folder, args, native_folder)
                        self.assertEqual(verdict(page)[0], "true")
                        self.assertEqual(verdict_notes(page), ("true", [
                            "The result is named '00000012:3456', which has the form of a patch code: was the new "
                            "size left out?", "The new size, 'bar.bin', is not a number: it was read as 0."]))
                    else:
                        fixed = f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
                        page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                            line.value = {json.dumps(fixed)}; line.dispatchEvent(new Event('input')); }})()""")
                        self.assertFalse(shown(page, "line-check"))
                        page.evaluate("document.getElementById('run').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertEqual(self.messages(page), SUCCESS)
                finally:
                    page.close()

    def test_large_result_kept_in_memory_asks_in_the_page(self):
        """From a file, in a browser where the result is a copy (here one without Chromium's brand), a
        result the browser would keep past 256 MiB is asked about in the page, not with a dialog; each
        answer is told. Where the result refers to the picked file, nothing is kept and nothing asked."""
        size = 257 * MIB
        digest = hashlib.md5()
        for _ in range(257):
            digest.update(bytes(MIB))
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "zeros.bin")
            with open(source, "wb") as f:
                f.truncate(size)
            os.utime(source, ns=(1_700_000_000_123_456_789,) * 2)  # a time finer than whole seconds
            line = f"zeros.bin {size} {digest.hexdigest()} {size} out.bin 00000000:41"
            for answer in ("large-stop", "large-go", "a reference"):
                with self.subTest(answer):
                    since = self.browser.mark()
                    page = self.browser.open(page_url(harness.PAGE, None, opened="file"))
                    try:
                        if answer == "a reference":
                            if harness.ENGINE != "chromium":
                                self.skipTest("Chromium only: a result that refers to the picked file")
                            self.run_line(page, source, line)
                            self.assertFalse(shown(page, "ask-large"))
                            self.assertEqual(self.messages(page), SUCCESS)
                            continue
                        if has_private_files(page):
                            self.skipTest("this browser gives a page opened from a file a private file system, "
                                          "and writes there")
                        page.evaluate(NO_USER_AGENT_DATA)
                        self.start_line(page, source, line, until="ask-large")
                        self.assertEqual(page.evaluate("document.getElementById('ask-large-text').textContent"),
                                         "Opened from a file, this page cannot write the result to disk as it "
                                         "goes: the browser will hold all 257.0 MiB (269,484,032 bytes) of the "
                                         "result of zeros.bin in memory. Opened from a web server, it can. Go on?")
                        # A question, not an error, and nothing runs yet.
                        self.assertNotEqual(page.evaluate("getComputedStyle(document.getElementById('ask-large'))"
                                                          ".borderTopColor"),
                                            page.evaluate("getComputedStyle(document.getElementById('line-check'))"
                                                          ".borderTopColor"))
                        self.assertEqual([shown(page, "progress"), shown(page, "progress-text")], [False, False])
                        page.evaluate(f"document.getElementById('{answer}').click()", gesture=True)
                        self.wait_done(page, 120)
                        self.assertFalse(shown(page, "ask-large"))
                        if answer == "large-stop":
                            self.assertEqual(self.messages(page), [])
                            self.assertEqual(verdict(page)[0], "false")
                            self.assertIn("Not started: You chose not to patch zeros.bin here", verdict(page)[1])
                        else:
                            self.assertEqual(self.messages(page), SUCCESS)
                            self.assertEqual(verdict(page)[0], "true")
                        self.assertEqual(self.browser.dialogs(since), [])
                    finally:
                        page.close()

    def test_digests_kept_whole(self):
        """On a phone's width each MD5 digest in the verdict and the facts is on one line, within its
        box: a digest broken in two reads as two."""
        line = next(line for what, line, *_ in VERDICTS if what == "a code changed on the way")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(harness.PAGE, "memory"))
            try:
                for width in (390, 320):
                    with self.subTest(width=width):
                        page.viewport(width, 844, mobile=True)
                        self.run_line(page, os.path.join(folder, "ls.orig"), line)
                        digests = page.evaluate("""[...document.querySelectorAll('#verdict .digest, #facts .digest')]
                            .map((digest) => {
                                const box = digest.closest('dd, #verdict > p').getBoundingClientRect();
                                const lines = digest.getClientRects();
                                return [digest.textContent, lines.length,
                                        lines[0].left >= box.left && lines[0].right <= box.right];
                            })""")
                        # The source's digest in its row and in the MD5's.
                        self.assertEqual(sorted(digests), sorted(2 * [[FOO_MD5.lower(), 1, True]] +
                                                                 2 * [[FOO_TYPO_MD5, 1, True],
                                                                      [FOO_NEW_MD5.lower(), 1, True]]))
            finally:
                page.close()

    def test_picking_and_dropping(self):
        """The facts show a picked or dropped file at once; on a phone's width the file control is
        a target of 24 px at least; the line's box grows to show a long line whole."""
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(harness.PAGE, "memory"))
            try:
                self.assertFalse(shown(page, "facts"))
                page.set_files("#source", [os.path.join(folder, "ls.orig")])
                self.assertEqual(facts_with_md5(page), {"picked": (None, f"ls.orig, 120 bytes, MD5 {FOO_MD5.lower()}")})
                page.evaluate("""(() => {
                    const files = new DataTransfer();
                    files.items.add(new File(['abc'], 'dropped <b>.bin'));
                    document.getElementById('apply-mode').dispatchEvent(
                        new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
                })()""")
                self.assertEqual(facts_with_md5(page, "dropped <b>.bin"), {"picked": (
                    None, f"dropped <b>.bin, 3 bytes, MD5 {hashlib.md5(b'abc').hexdigest()}")})
                self.assertEqual(page.evaluate("document.querySelectorAll('#facts b').length"), 0)
                self.assertIn("drop", page.evaluate("document.getElementById('source-field').textContent"))
                page.viewport(390, 844, mobile=True, scale=3)
                self.assertGreaterEqual(page.evaluate("document.getElementById('source').getBoundingClientRect().height"),
                                        24)
                long_line = f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin " + " ".join(f"{i:08X}:00" for i in range(40))
                page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                    line.value = {json.dumps(long_line)}; line.dispatchEvent(new Event('input')); }})()""")
                self.assertLessEqual(page.evaluate("(() => { const line = document.getElementById('line');"
                                                   " return line.scrollHeight - line.clientHeight; })()"), 0)
            finally:
                page.close()
