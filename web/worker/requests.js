// The page's Worker: runs the WebAssembly core on the files the user picked. This file is its entry,
// the requests the page sends (the compiled core, a patch to apply, a line to make); the Worker is
// the files of web/worker joined into one script, in the order web/assemble.py lists. The source is
// read a slice at a time (streamed by a reader Worker, where the core can wait for it, else with
// FileReaderSync); the result is written through a synchronous access handle of the
// origin-private file system, backed by disk, or, where the page has none, handed to the browser a
// piece at a time. The core runs in an instance of its own for each run. Nothing leaves the Worker
// but messages to the page.
'use strict';

async function apply(request) {
  const progress = makeProgress();
  let result = null;
  if (request.save === 'browser' || !hasPrivateFiles()) {
    result = makeBrowserResult();
  } else {
    try {
      result = await makeDiskResult(progress, request.id);
    } catch (error) {
      // No origin-private file system here (Chromium gives none to a page opened from a file).
      postMessage({ type: 'fallback', reason: describe(error) });
      result = makeBrowserResult();
    }
  }
  const saved = await runCore('vornbek_run', request.words, [request.source], result, postMessage, progress);
  postMessage({ type: 'result', file: saved, kind: result.kind });
}

async function make(request) {
  const lines = {};
  const said = new Set();
  for (const [form, options] of [['posix', []], ['cmd', ['--cmd']]]) {
    const output = [];
    await runCore('vornbek_make', ['vornbek-make', ...options, '--', request.original.name, request.modified.name],
      [request.original, request.modified], null, (line) => output.push(line));
    lines[form] = output.filter((line) => line.stream === 'out').map((line) => line.text).join('\n');
    // What the maker says on standard error, the page shows once: a reason both forms give, and
    // what only the cmd.exe form is refused for (a name outside ASCII, say), whose box stays empty.
    for (const line of output) {
      if (line.stream === 'err' && !said.has(line.text)) postMessage(line);
      if (line.stream === 'err') said.add(line.text);
    }
  }
  postMessage({ type: 'made', posix: lines.posix, cmd: lines.cmd });
}

onmessage = async (event) => {
  const request = event.data;
  try {
    if (request.type === 'module') {
      module = await WebAssembly.compile(request.bytes);
      if (request.suspend === false) canSuspend = false;
      postMessage({ type: 'ready' });
      // What a page closed during its run left behind goes as soon as a page opens again, not only
      // at the next run.
      if (hasPrivateFiles()) navigator.storage.getDirectory().then(removeUnheldResults).catch(() => {});
    } else if (request.type === 'apply') {
      await apply(request);
    } else if (request.type === 'make') {
      await make(request);
    } else if (request.type === 'remove') {
      await removeStoppedResults(request.id);
    }
  } catch (error) {
    postMessage({ type: 'broken', reason: describe(error) });
  }
  if (request.type !== 'module') postMessage({ type: 'end' });
};
