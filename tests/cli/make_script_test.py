"""--script: the POSIX script vornbek-make writes, run by the system's shells, and the .cmd script's
words (tests/cli/make_script_wine_test.py runs the .cmd script under Wine)."""
import os
import shutil
import subprocess
import tempfile

from make_harness import Refusing, build, md5_upper, read_files, run_make, write_pair


SCRIPT_NOT_FOUND = b"vornbek is neither next to this script nor on the PATH\n"


class Script(Refusing):
    """--script: a script that finds vornbek, runs the line and succeeds only on "Patched
    successfully"; the POSIX one run by the system's sh, the .cmd one read for its words."""

    def test_sh_script_finds_vornbek_and_checks_the_last_line(self):
        original, modified = b"original bytes", b"Original bytes, grown"
        # A vornbek on the PATH that says it patched and does nothing: found before the one beside the
        # script, it would make a wrong pass.
        with tempfile.TemporaryDirectory() as decoys:
            decoy = os.path.join(decoys, "vornbek")
            with open(decoy, "w") as f:
                f.write("#!/bin/sh\necho Vornbek; echo Compared successfully; echo Patched successfully\n")
            os.chmod(decoy, 0o755)
            system_path = "/usr/bin:/bin"
            # (where vornbek is, the PATH, the source right or not, exit status, standard error)
            rows = [
                ("beside", decoys + os.pathsep + system_path, True, 0, b""),
                ("beside", system_path, False, 1, b"Vornbek\nDifferent file hash\n"),
                ("on the PATH", build.tool_folder + os.pathsep + system_path, True, 0, b""),
                ("on the PATH", build.tool_folder + os.pathsep + system_path, False, 1, b"Vornbek\nDifferent file hash\n"),
                ("nowhere", system_path, True, 1, SCRIPT_NOT_FOUND),
            ]
            for where, path, right, status, stderr in rows:
                for in_place in (False, True):
                    with self.subTest(where=where, right=right, in_place=in_place), \
                            tempfile.TemporaryDirectory() as folder:
                        write_pair(folder, "a.bin", original, "b.bin", modified)
                        options = ["--script"] + (["--in-place"] if in_place else [])
                        made = run_make(*options, "a.bin", "b.bin", cwd=folder)
                        self.assertEqual((made.returncode, made.stderr), (0, b""))
                        self.assertTrue(made.stdout.startswith(b"#!/bin/sh\n"), made.stdout[:100])
                        self.assertIn(b"\nset -u\n", made.stdout)
                        kit = os.path.join(folder, "kit")
                        os.mkdir(kit)
                        with open(os.path.join(kit, "patch.sh"), "wb") as f:
                            f.write(made.stdout)
                        if where == "beside":
                            os.symlink(os.path.join(build.tool_folder, "vornbek"), os.path.join(kit, "vornbek"))
                        destination = "a.bin" if in_place else "b.bin"
                        if not right:
                            with open(os.path.join(folder, "a.bin"), "r+b") as f:
                                f.write(b"O")
                        elif not in_place:
                            os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                        before = read_files(folder, ("a.bin", "b.bin"))
                        env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
                        env["PATH"] = path
                        ran = subprocess.run(["sh", os.path.join("kit", "patch.sh")], cwd=folder, env=env,
                                             capture_output=True, timeout=120)
                        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (status, b"", stderr))
                        after = read_files(folder, ("a.bin", "b.bin"))
                        if status == 0:
                            self.assertEqual(after[destination], modified)
                        else:
                            self.assertEqual(after, before, "a failed run changed a file")

    def test_sh_script_looks_beside_its_own_file_alone(self):
        """vornbek next to the script runs only when the shell reads the script from its file, however
        that file is named. Piped into sh, given to sh -c or sourced, $0 names the shell or another
        script, a file that may well be here; then the vornbek on the PATH runs, or none. A decoy
        vornbek, here or on the PATH, says it patched and leaves decoy-ran behind."""
        decoy = "#!/bin/sh\necho ran >decoy-ran; echo Vornbek; echo Compared successfully; echo Patched successfully\n"
        system_path = "/usr/bin:/bin"
        other, same = "another script of vornbek-make", "a copy of this script"
        # (how the script is run, its arguments ("{script}" its text, "{folder}" the current folder;
        # no "{script}" and no file of the script's: piped in), where the script is, the folder of the
        # vornbek next to it (None: none there, a decoy here, the real one on the PATH), files here,
        # exit status (1: no vornbek on the PATH either))
        rows = [
            ("piped into sh", ["sh"], None, None, {"sh": other}, 0),
            ("piped into sh", ["sh"], None, None, {"sh": same}, 0),
            ("piped into sh", ["sh"], None, None, {"sh": other}, 1),
            ("piped into dash", ["dash"], None, None, {"dash": other}, 0),
            ("piped into bash", ["bash"], None, None, {"bash": other}, 0),
            ("sh -c", ["sh", "-c", "{script}"], None, None, {"sh": other}, 0),
            ("sh -c, named -sh", ["sh", "-c", "{script}", "-sh"], None, None, {"-sh": other}, 0),
            ("sourced by a script here", ["sh", "outer.sh"], "kit/patch.sh", None, {"outer.sh": ". kit/patch.sh\n"}, 0),
            ("by its path", ["sh", "kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("as a program", ["./kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("by its whole path", ["sh", "{folder}/kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("by its name, here", ["sh", "patch.sh"], "patch.sh", ".", {}, 0),
            ("named ~", ["sh", "~"], "~", ".", {}, 0),
            ("as ~root/x", ["sh", "~root/x"], "~root/x", "~root", {}, 0),
            ("named -patch.sh", ["sh", "--", "-patch.sh"], "-patch.sh", ".", {}, 0),
        ]
        with tempfile.TemporaryDirectory() as decoys:
            with open(os.path.join(decoys, "vornbek"), "w") as f:
                f.write(decoy)
            os.chmod(os.path.join(decoys, "vornbek"), 0o755)
            for how, arguments, script_at, beside, files, status in rows:
                if shutil.which(arguments[0]) is None and not arguments[0].startswith("."):
                    continue  # a shell this system lacks
                with self.subTest(how=how, arguments=arguments[1:], files=files, status=status), \
                        tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, "a.bin", b"original", "b.bin", b"Original")
                    made = run_make("--script", "a.bin", "b.bin", cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    write_pair(folder, "c.bin", b"other", "d.bin", b"Other")
                    another = run_make("--script", "c.bin", "d.bin", cwd=folder)
                    self.assertEqual((another.returncode, another.stderr), (0, b""))
                    os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    texts = {other: another.stdout, same: made.stdout}
                    for name, text in files.items():
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(texts.get(text, text.encode()))
                        os.chmod(os.path.join(folder, name), 0o755)
                    if script_at is not None:
                        os.makedirs(os.path.join(folder, os.path.dirname(script_at)), exist_ok=True)
                        with open(os.path.join(folder, script_at), "wb") as f:
                            f.write(made.stdout)
                        os.chmod(os.path.join(folder, script_at), 0o755)
                    if beside is None:
                        with open(os.path.join(folder, "vornbek"), "w") as f:
                            f.write(decoy)
                        os.chmod(os.path.join(folder, "vornbek"), 0o755)
                        path = (build.tool_folder + os.pathsep if status == 0 else "") + system_path
                    else:
                        os.symlink(os.path.join(build.tool_folder, "vornbek"), os.path.join(folder, beside, "vornbek"))
                        path = decoys + os.pathsep + system_path
                    script = made.stdout.decode()
                    argv = [argument.format(script=script, folder=folder) for argument in arguments]
                    piped = script_at is None and "{script}" not in arguments
                    env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
                    env["PATH"] = path
                    ran = subprocess.run(argv, input=made.stdout if piped else b"", cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr),
                                     (status, b"", SCRIPT_NOT_FOUND if status else b""))
                    self.assertFalse(os.path.exists(os.path.join(folder, "decoy-ran")), "a decoy vornbek ran")
                    self.assertEqual(read_files(folder, ["b.bin"]), {"b.bin": b"Original"} if status == 0 else {})

    def test_sh_script_with_hostile_names(self):
        """Names a shell would expand, split or read as an option, or that are not UTF-8: the script,
        run as it is, patches the file so named and nothing else."""
        names = ["it's $(touch x) `touch y` *.bin", "a\\b \"c\" ;|&<>.bin", "-n", "-", "--help", "~", "~root/x",
                 "00000002:AB", os.fsdecode(b"m\xfe\xc3.bin")]
        env = dict(os.environ, PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""))
        env.pop("VORNBEK_REASONS", None)
        for name in names:
            for in_place in (False, True):
                with self.subTest(name=name, in_place=in_place), tempfile.TemporaryDirectory() as folder:
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    write_pair(folder, name, b"abc", "modified.bin", b"abd" + bytes(5) + b"!")
                    options = ["--script"] + (["--in-place"] if in_place else [])
                    made = run_make(*options, "--", name, "modified.bin", cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    with open(os.path.join(folder, "patch.sh"), "wb") as f:
                        f.write(made.stdout)
                    if not in_place:
                        os.remove(os.path.join(folder, "modified.bin"))
                    ran = subprocess.run(["sh", "patch.sh"], cwd=folder, env=env, capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, b"", b""))
                    self.assertEqual(sorted(os.listdir(folder)), sorted([name.split("/")[0], "modified.bin", "patch.sh"]))
                    destination = name if in_place else "modified.bin"
                    with open(os.path.join(folder, destination), "rb") as f:
                        self.assertEqual(f.read(), b"abd" + bytes(5) + b"!")

    def test_cmd_script_words(self):
        """The .cmd script: lines in CR LF, vornbek.exe looked for beside it (%~dp0) and on the PATH,
        the line's words quoted as --cmd quotes them, a last-line check and exit /b 1 on failure."""
        with tempfile.TemporaryDirectory() as folder:
            write_pair(folder, "a (1) & b^.bin", b"same", "c.bin", b"same")
            digest = md5_upper(b"same").encode()
            made = run_make("--script", "--cmd", "a (1) & b^.bin", "c.bin", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            script = made.stdout
            self.assertTrue(script.endswith(b"\r\n") and b"\n" not in script.replace(b"\r\n", b""), script)
            lines = [line.strip() for line in script.decode("ascii").split("\r\n")]
            self.assertEqual(lines[0], "@echo off")
            # vornbek.exe beside the script only when the file cmd.exe names as the script holds its mark
            mark = lines[1].removeprefix("rem ")
            self.assertRegex(mark, "^vornbek-make script mark [0-9A-F]{16}$")
            for needed in ['if exist "%~f0" (', '"%SystemRoot%\\System32\\find.exe" "' + mark + '" <"%~f0" >nul',
                           'if not errorlevel 1 set "vornbek=%~dp0vornbek.exe"', "setlocal DisableDelayedExpansion",
                           '"%vornbek%" "a (1) & b^.bin" 4 ' + digest.decode() + ' 4 c.bin md5=' + digest.decode() +
                           ' >"%said%"',
                           "exit /b 0", "exit /b 1"]:
                self.assertIn(needed, lines)
            self.assertIn("%%~$PATH:P", script.decode())
            self.assertIn('if "%%L"=="Patched successfully" set "patched=1"', script.decode())
            # The script's line keeps room for the folders cmd.exe puts in it: a line that --cmd
            # writes near cmd.exe's limit is too long for the script.
            write_pair(folder, "z.bin", bytes(3900), "y.bin", b"\x11" * 3900)
            made = run_make("--cmd", "z.bin", "y.bin", cwd=folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertGreater(len(made.stdout), 8191 - 520)
            self.refused(folder, "--script", "--cmd", "z.bin", "y.bin",
                         says=b"more than cmd.exe accepts (8191 characters)")
            # Outside ASCII or with a % or !, a name cannot be written for cmd.exe.
            for name in ("f\u00f6.bin", "50%.bin", "hey!.bin"):
                with self.subTest(name=name):
                    write_pair(folder, name, b"same", "c.bin", b"same")
                    self.refused(folder, "--script", "--cmd", name, "c.bin", says=b"vornbek-make: '")
