#!/usr/bin/env python3
"""Puts the page together: page.html with its style, its script, the Worker's script and the
WebAssembly core inlined, so that the one file works from file:// and from any static server, and
with a content security policy that lets the page run its own script and nothing else, and send
nothing anywhere."""
import argparse
import base64
import hashlib
import json
import pathlib


def script_literal(text):
    # A JavaScript string literal that cannot end the script element it sits in.
    return json.dumps(text).replace('</', '<\\/').replace('<!--', '<\\!--')


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--wasm', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--out', required=True)
    options = parser.parse_args()
    here = pathlib.Path(__file__).parent
    core = base64.b64encode(pathlib.Path(options.wasm).read_bytes()).decode()
    script = (here / 'page.js').read_text()
    script = script.replace('__WORKER_SOURCE__', script_literal((here / 'worker.js').read_text()))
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
