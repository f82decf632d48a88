// The page: takes the files and the line from the user, has the Worker run the core on them, and
// shows what the core printed, line by line, as text. Names and bytes are always data here: they go
// into the page as text nodes and attributes, never as markup. This file is the page's entry; its
// script is the modules of web/page, joined into one by web/assemble.py.
import { $, state, showState, showMode, builtIn, builtInSet } from './state.js';
import { kCore, startWorker, showLine } from './runs.js';
import { readLine, baseName } from './line.js';
import { kCount, tellOutcome } from './outcome.js';
import { applyPatch, startApply, loadLineFile } from './apply.js';
import { saveResult, startSave } from './save.js';
import { startSet } from './set.js';
import { setText } from './set-box.js';
import { showBuiltInSet } from './set-built-in.js';
import { startMake } from './make.js';
import { startApp } from './app.js';
import { startDrops } from './drops.js';

// The patch this page was made with (vornbek-make --html ORIGINAL MODIFIED): what it makes of which
// file, said once the core has read its line.
async function showBuiltIn() {
  document.body.classList.add('built-in');
  $('modes').hidden = true;
  $('line-field').hidden = true;
  $('line-load-field').hidden = true;
  $('line').value = builtIn.arguments.join(' ');
  $('line').readOnly = true;
  $('built-in-original').textContent = builtIn.original;
  $('built-in-size').textContent = kCount.format(BigInt(builtIn.size));
  $('built-in-modified').textContent = builtIn.modified;
  $('built-in-about').hidden = false;
  $('run').textContent = `Make ${builtIn.modified}`;
  if ((await readLine(null, ['vornbek', ...builtIn.arguments])).empty) {
    // A new file made from nothing: there is no file to pick.
    const name = document.createElement('strong');
    name.textContent = builtIn.modified;
    $('built-in-about').replaceChildren('This page makes ', name, ' from nothing: there is no file to pick.');
    $('source-field').hidden = true;
  }
}

// On a small screen what a run shows may be below the fold: its progress and Cancel are brought into
// view as it starts, and its verdict and download as it ends. Scrolling takes no focus.
function keepRunInView() {
  const bring = () => {
    if (!['running', 'done', 'failed'].includes(document.body.dataset.state)) return;
    $(document.body.dataset.mode === 'make' ? 'make-progress' : 'run-area').scrollIntoView({ block: 'nearest' });
  };
  new MutationObserver(bring).observe(document.body, { attributeFilter: ['data-state'] });
  new MutationObserver(bring).observe($('cancel'), { attributeFilter: ['hidden'] });
}

// What the page's tests and benchmarks reach from outside: its state, a few functions they call on
// their own, and the core (base64).
globalThis.vornbekPage = { state, showLine, tellOutcome, baseName, setText, core: kCore };

addEventListener('DOMContentLoaded', () => {
  startWorker();
  $('run').addEventListener('click', applyPatch);
  $('save').addEventListener('click', saveResult);
  $('show-apply').addEventListener('click', () => showMode('apply'));
  $('show-make').addEventListener('click', () => showMode('make'));
  $('show-set').addEventListener('click', () => showMode('set'));
  startDrops(loadLineFile);
  keepRunInView();
  // A page with a patch or a set built in is ready once the core has read it.
  const shown = builtInSet !== null ? showBuiltInSet() : builtIn !== null ? showBuiltIn() : Promise.resolve();
  shown.then(() => { if (document.body.dataset.state === 'loading') showState('idle'); }, (error) => {
    showLine('err', `vornbek: the page failed: ${error.message}`);
    showState('failed');
  });
  showMode(builtInSet !== null ? 'set' : 'apply');
  startSave();
  startApply();
  startSet();
  startMake();
  startApp();
});
