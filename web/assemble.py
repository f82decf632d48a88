#!/usr/bin/env python3
"""Puts the page together: page.html with its style, its script (the files of page/ joined in
PAGE_PARTS' order), the Worker's script (those of worker/, in WORKER_PARTS') and the WebAssembly core
inlined, so that the one file works
from file:// and from any static server, and with a content security policy that lets the page run
its own script and nothing else, and send nothing anywhere."""
import argparse
import base64
import hashlib
import json
import pathlib

# The files of the page's script and of its Worker's, each joined in this order into one script: the
# entry first, which holds the script's 'use strict', then what it calls.
PAGE_PARTS = ['main.js', 'line.js', 'save.js', 'apply.js', 'progress.js']
WORKER_PARTS = ['requests.js', 'core.js', 'wasi.js', 'sources.js', 'slices.js', 'reader.js',
                'result-private.js', 'result-memory.js']


def script_literal(text):
    # A JavaScript string literal that cannot end the script element it sits in.
    return json.dumps(text).replace('</', '<\\/').replace('<!--', '<\\!--')


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def joined(folder, parts):
    # Every file of the folder is a part, so that a new one cannot be left out of the script unseen.
    found = sorted(path.name for path in folder.glob('*.js'))
    if found != sorted(parts):
        raise SystemExit(f'{folder}: the script is {", ".join(parts)}, but the folder holds {", ".join(found)}')
    return '\n'.join((folder / name).read_text() for name in parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--wasm', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--out', required=True)
    options = parser.parse_args()
    here = pathlib.Path(__file__).parent
    core = base64.b64encode(pathlib.Path(options.wasm).read_bytes()).decode()
    script = joined(here / 'page', PAGE_PARTS)
    script = script.replace('__WORKER_SOURCE__', script_literal(joined(here / 'worker', WORKER_PARTS)))
    script = script.replace('__CORE_BASE64__', json.dumps(core))
    style = (here / 'page.css').read_text()
    # Only this page's own script and style run; the Worker comes from a blob: address the page
    # makes; WebAssembly may be compiled; no address may be fetched, framed, posted to or used as
    # the base of a link.
    policy = '; '.join([
        "default-src 'none'",
        f"script-src {source_hash(script)} 'wasm-unsafe-eval'",
        'worker-src blob:',
        f'style-src {source_hash(style)}',
        'img-src data:',
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    page = (here / 'page.html').read_text()
    for marker, value in (('__CONTENT_SECURITY_POLICY__', policy), ('__VERSION__', options.version),
                          ('__STYLE__', style), ('__SCRIPT__', script)):
        assert page.count(marker) == 1, marker
        page = page.replace(marker, value)
    pathlib.Path(options.out).write_text(page)


if __name__ == '__main__':
    main()
