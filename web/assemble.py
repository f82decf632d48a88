#!/usr/bin/env python3
"""Puts the page together: page.html with its style, its script (the modules of page/, from
main.js), the Worker's script (those of worker/, from requests.js) and the WebAssembly core inlined,
so that the one file works from file:// and from any static server, and with a content security
policy that lets the page run its own script and nothing else, and send nothing anywhere. The script
also carries the page's text around its policy, style and script, so that the page can write itself
again with a patch built in. bundle.py joins each folder's modules into one script.

With --app it writes the app too, a folder to serve: the same page as index.html, which, served,
links its manifest and registers its service worker (page/app.js), the manifest, and the service
worker, which keeps the page and the manifest in a cache named after the build."""
import argparse
import base64
import hashlib
import importlib.util
import json
import pathlib
import urllib.parse

import bundle


def script_literal(text):
    # A JavaScript literal (of a string, or of a list of them) that cannot end the script element it
    # sits in.
    return json.dumps(text).replace('</', '<\\/').replace('<!--', '<\\!--')


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


# The page's built-in object, null as built here: vornbek-make --html writes a patch's object in place
# of that null, and the rest of the page around it.
BUILT_IN = '<script type="application/json" id="built-in">null</script>'


# What the app's page adds to the policy: its service worker, a script at the page's own address, and
# its manifest. It goes in as one piece after the Worker's source, which the page takes out again to
# make a page (page/app.js).
APP_POLICY = " 'self'; manifest-src 'self'"
WORKER_SOURCE = 'worker-src blob:'
# The app's page names its manifest after the page's icon; served, it links it (page/app.js).
ICON_LINK = '<link rel="icon" href="__ICON__">'
APP_META = '\n<meta name="vornbek-app" content="manifest.webmanifest">'
# The files the app's service worker keeps, as it asks for them.
APP_FILES = ['index.html', 'manifest.webmanifest']


# The app's icon for a phone's home screen, in pixels.
APP_ICON_PIXELS = 512


def load_icon(here):
    """The icon's drawing, app/icon.py."""
    found = importlib.util.spec_from_file_location('icon', here / 'app' / 'icon.py')
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def svg_address(svg):
    """The icon as a data: address, which asks for no file and which the policy's img-src lets in."""
    return 'data:image/svg+xml,' + urllib.parse.quote(svg, safe=" /:=;,.-'")


def write_app(folder, app_page, version, icon, here):
    """The app's folder: the page, its manifest and its service worker, whose cache is named after the
    version and a digest of the files it keeps. The manifest's icons are data: addresses too."""
    folder.mkdir(parents=True, exist_ok=True)
    manifest = (here / 'app' / 'manifest.webmanifest').read_text()
    png = 'data:image/png;base64,' + base64.b64encode(icon.png(APP_ICON_PIXELS)).decode()
    for marker, value in (('__ICON_SVG__', svg_address(icon.svg())), ('__ICON_PNG__', png)):
        assert manifest.count(marker) == 1, marker
        manifest = manifest.replace(marker, value)
    files = {'index.html': app_page, 'manifest.webmanifest': manifest}
    assert sorted(files) == sorted(APP_FILES)
    digest = hashlib.sha256()
    for name in APP_FILES:
        data = files[name].encode()
        digest.update(b'%d %s %d\n' % (len(name), name.encode(), len(data)) + data)
    worker = (here / 'app' / 'service-worker.js').read_text()
    for marker, value in (('__VERSION__', version), ('__DIGEST__', digest.hexdigest()[:16]), ('__FILES__', APP_FILES)):
        assert worker.count(marker) == 1, marker
        worker = worker.replace(marker, json.dumps(value))
    files['service-worker.js'] = worker
    for name, text in files.items():
        (folder / name).write_text(text)


def own_text(page):
    """The page's text around what the browser keeps of it as it stands (its policy, its style and
    its script, in that order), and split at the null of its built-in object: the page rebuilds its
    own text from these and from the three it reads back."""
    markers = ['__CONTENT_SECURITY_POLICY__', '__STYLE__', BUILT_IN, '__SCRIPT__']
    places = [page.index(marker) for marker in markers]
    assert places == sorted(places), 'the page holds its policy, style, built-in object and script in that order'
    pieces = []
    start = 0
    for marker, place in zip(markers, places):
        if marker == BUILT_IN:
            place += BUILT_IN.index('null')
            marker = 'null'
        pieces.append(page[start:place])
        start = place + len(marker)
    pieces.append(page[start:])
    return pieces


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--wasm', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--app', help='the folder the app goes in')
    options = parser.parse_args()
    here = pathlib.Path(__file__).parent
    core = base64.b64encode(pathlib.Path(options.wasm).read_bytes()).decode()
    try:
        # The page's script runs as a module; the Worker's as a classic script, strict as a module is.
        script = bundle.bundle(here / 'page', 'main.js')
        worker = "'use strict';\n" + bundle.bundle(here / 'worker', 'requests.js')
    except bundle.Failed as failure:
        raise SystemExit(str(failure))
    assert script.count('__WORKER_SOURCE__') == 1 and script.count('__CORE_BASE64__') == 1
    script = script.replace('__WORKER_SOURCE__', script_literal(worker))
    script = script.replace('__CORE_BASE64__', json.dumps(core))
    assert script.count('__APP_POLICY__') == 1
    script = script.replace('__APP_POLICY__', script_literal(APP_POLICY))
    style = (here / 'page.css').read_text()
    page = (here / 'page.html').read_text()
    assert page.count('__VERSION__') == 1
    page = page.replace('__VERSION__', options.version)
    icon = load_icon(here)
    icon_link = ICON_LINK.replace('__ICON__', svg_address(icon.svg()))
    assert page.count(ICON_LINK) == 1
    page = page.replace(ICON_LINK, icon_link)
    # The browser reads the page with a CR as a line end and a NUL as U+FFFD: with either, the text
    # it keeps would not be the page's own.
    if '\r' in page + style + script or '\0' in page + style + script:
        raise SystemExit('the page, its style or its script holds a CR or a NUL, which the browser would change')
    pieces = own_text(page)
    assert script.count('__OWN_TEXT__') == 1
    script = script.replace('__OWN_TEXT__', script_literal(pieces))
    # Only this page's own script and style run; the Worker comes from a blob: address the page
    # makes; WebAssembly may be compiled; an image is a data: address (the icon); no address may be
    # fetched, framed, posted to or used as the base of a link.
    policy = '; '.join([
        "default-src 'none'",
        f"script-src {source_hash(script)} 'wasm-unsafe-eval'",
        WORKER_SOURCE,
        f'style-src {source_hash(style)}',
        'img-src data:',
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    for marker, value in (('__CONTENT_SECURITY_POLICY__', policy), ('__STYLE__', style), ('__SCRIPT__', script)):
        assert page.count(marker) == 1, marker
        page = page.replace(marker, value)
    # The page rebuilds itself from the pieces and what the browser keeps of it.
    policy_piece, style_piece, object_piece, script_piece, end = pieces
    assert page == policy_piece + policy + style_piece + style + object_piece + 'null' + script_piece + script + end
    pathlib.Path(options.out).write_text(page)
    if options.app:
        # The same page, its script and style too, under the app's policy and with its manifest.
        assert policy.count(WORKER_SOURCE) == 1 and style_piece.count(icon_link) == 1
        app_policy = policy.replace(WORKER_SOURCE, WORKER_SOURCE + APP_POLICY)
        app_style_piece = style_piece.replace(icon_link, icon_link + APP_META)
        app_page = policy_piece + app_policy + app_style_piece + style + object_piece + 'null' + script_piece + script + end
        write_app(pathlib.Path(options.app), app_page, options.version, icon, here)


if __name__ == '__main__':
    main()
