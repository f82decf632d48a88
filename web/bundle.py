"""Joins a folder of ES modules into one script, in the order a browser would run them: each module
after the modules it imports, the entry last. The page must stay one file that works from file://
and under a policy that lets only its own inline script run, and an inline module cannot import
another (an import needs an address to fetch). So the modules keep their own files and imports, and
here their import lines go and their `export`s become plain declarations, in one scope.

One scope holds what separate modules would only where no two modules declare one name and no
module reaches a name of another without importing it: both are checked here, and so is every
import against what its module exports, and every export against the imports."""
import re

IMPORT = re.compile(r"^import \{([^}]*)\} from '\./([\w-]+\.js)';\n", re.M)
EXPORT = re.compile(r'^export (?=(?:async )?function|const |let |class )', re.M)
# A module's own names: what its lines at the left margin declare.
TOP_LEVEL = re.compile(r'^(?:export )?(?:(?:async )?function\*? ?|const |let |class )([A-Za-z_$][\w$]*)', re.M)
DECLARING = {'const', 'let', 'var', 'function', 'class'}
KEYWORDS = {
    'await', 'break', 'case', 'catch', 'class', 'const', 'continue', 'default', 'delete', 'do', 'else', 'export',
    'extends', 'false', 'finally', 'for', 'function', 'if', 'import', 'in', 'instanceof', 'let', 'new', 'null',
    'of', 'return', 'static', 'super', 'switch', 'this', 'throw', 'true', 'try', 'typeof', 'undefined', 'var',
    'void', 'while', 'yield', 'async', 'get', 'set'}
# What the page and its Worker take from the browser: a name no module declares must be one of these
# (or a placeholder, __LIKE_THIS__, that assemble.py fills in).
GLOBALS = {
    'ArrayBuffer', 'BigInt', 'Blob', 'Boolean', 'DataTransfer', 'DataView', 'Date', 'Error', 'Event', 'File',
    'FileReaderSync', 'Float64Array', 'Infinity', 'Intl', 'JSON', 'Map', 'Math', 'MutationObserver', 'Number', 'Object', 'Promise',
    'Set', 'String', 'Symbol', 'TextDecoder', 'TextEncoder', 'URL', 'URLSearchParams', 'Uint32Array', 'Uint8Array', 'WeakMap', 'WebAssembly',
    'Worker', 'addEventListener', 'atob', 'clearTimeout', 'document', 'getSelection', 'globalThis', 'innerHeight',
    'location', 'navigator', 'onmessage', 'performance', 'postMessage', 'self', 'setTimeout', 'window'}
# After these a slash starts a regular expression, not a division.
BEFORE_REGEX = {'return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void', 'throw',
                'instanceof', 'yield', 'await'}


class Failed(Exception):
    pass


def tokens(source):
    """The tokens of JavaScript source, comments left out, as (kind, text): kind is 'name', 'number',
    'string' (quotes, a template's text or a regular expression) or 'punct'. Enough of the language
    for the page's own scripts."""
    out = []
    braces = []  # for each template whose ${ is open, the braces opened inside it
    i = 0
    n = len(source)

    def template(start):
        # From just after ` or }: the template's text up to its end or its next ${.
        j = start
        while j < n:
            if source[j] == '\\':
                j += 2
            elif source[j] == '`':
                return j + 1, False
            elif source.startswith('${', j):
                return j + 2, True
            else:
                j += 1
        raise Failed('a template does not end')

    while i < n:
        c = source[i]
        if c in ' \t\n':
            i += 1
        elif source.startswith('//', i):
            i = source.find('\n', i) if '\n' in source[i:] else n
        elif source.startswith('/*', i):
            i = source.index('*/', i) + 2
        elif c.isalpha() or c in '_$':
            j = i
            while j < n and (source[j].isalnum() or source[j] in '_$'):
                j += 1
            out.append(('name', source[i:j]))
            i = j
        elif c.isdigit():
            j = i
            while j < n and (source[j].isalnum() or source[j] in '._'):
                j += 1
            out.append(('number', source[i:j]))
            i = j
        elif c in '\'"':
            j = i + 1
            while source[j] != c:
                j += 2 if source[j] == '\\' else 1
            out.append(('string', source[i:j + 1]))
            i = j + 1
        elif c == '`':
            i, opened = template(i + 1)
            out.append(('string', '`'))
            if opened:
                braces.append(0)
        elif c == '}' and braces and braces[-1] == 0:
            braces.pop()
            i, opened = template(i + 1)
            out.append(('string', '`'))
            if opened:
                braces.append(0)
        elif c == '/' and (not out or (out[-1][0] == 'punct' and out[-1][1] not in ')]}')
                           or (out[-1][0] == 'name' and out[-1][1] in BEFORE_REGEX)):
            j = i + 1
            in_class = False
            while in_class or source[j] != '/':
                if source[j] == '\\':
                    j += 1
                elif source[j] == '[':
                    in_class = True
                elif source[j] == ']':
                    in_class = False
                j += 1
            j += 1
            while j < n and source[j].isalpha():
                j += 1
            out.append(('string', source[i:j]))
            i = j
        else:
            for punct in ('...', '?.', '=>', '**', '??'):
                if source.startswith(punct, i):
                    break
            else:
                punct = c
            if braces and punct == '{':
                braces[-1] += 1
            elif braces and punct == '}':
                braces[-1] -= 1
            out.append(('punct', punct))
            i += len(punct)
    return out


def local_names(found):
    """The names a module declares anywhere: after const, let, var, function or class, in a pattern
    after them, and as parameters. A name is taken as declared wherever it may be: that can only make
    the check pass over a use."""
    names = set()
    closing = {'(': ')', '{': '}', '[': ']'}

    def bound(start, end):
        # The names in binding places between start and end, a parameter list or a pattern.
        for k in range(start, end):
            kind, text = found[k]
            if kind == 'name' and text not in KEYWORDS and found[k - 1][1] in ('(', ',', '{', '[', '...') \
                    and found[k + 1][1] in (',', ')', '=', '}', ']'):
                names.add(text)

    def matching(k):
        depth = 0
        for j in range(k, len(found)):
            if found[j][0] == 'punct' and found[j][1] in closing:
                depth += 1
            elif found[j][0] == 'punct' and found[j][1] in closing.values():
                depth -= 1
                if depth == 0:
                    return j
        return len(found) - 1

    for k, (kind, text) in enumerate(found):
        after = found[k + 1] if k + 1 < len(found) else ('', '')
        if kind == 'name' and text in DECLARING and after[1] in ('{', '['):
            bound(k + 2, matching(k + 1))
        elif kind == 'name' and text not in KEYWORDS and (found[k - 1][1] in DECLARING or after[1] == '=>'):
            names.add(text)
        elif (kind, text) == ('punct', '('):
            end = matching(k)
            following = found[end + 1][1] if end + 1 < len(found) else ''
            before = found[k - 1] if k > 0 else ('', '')
            heads = before[0] == 'name' and before[1] not in ('if', 'for', 'while', 'switch', 'return')
            if following == '=>' or (following == '{' and heads):
                bound(k + 1, end)
            if following == '{' and heads:
                names.add(before[1])  # a function's or a method's name
    return names


def used_names(found):
    """The names a module reads or calls: neither a property after a dot nor a key before a colon."""
    used = set()
    for k, (kind, text) in enumerate(found):
        if kind != 'name' or text in KEYWORDS:
            continue
        before = found[k - 1][1] if k > 0 else ''
        after = found[k + 1][1] if k + 1 < len(found) else ''
        if before in ('.', '?.') or (after == ':' and before in ('{', ',')):
            continue
        used.add(text)
    return used


def bundle(folder, entry):
    """The modules of folder joined into one script, from entry and what it imports."""
    sources = {path.name: path.read_text() for path in folder.glob('*.js')}
    if entry not in sources:
        raise Failed(f'{folder}: no {entry}')
    imports = {}
    exports = {}
    declared = {}
    for name, text in sources.items():
        imports[name] = [(source, [n.strip() for n in names.split(',') if n.strip()])
                         for names, source in IMPORT.findall(text)]
        exports[name] = set(TOP_LEVEL.findall('\n'.join(line for line in text.splitlines()
                                                        if line.startswith('export '))))
        declared[name] = TOP_LEVEL.findall(text)
    order = []
    visiting = set()

    def visit(name):
        if name in order or name in visiting:
            return  # a cycle: the module is already on its way in, as a browser takes it
        visiting.add(name)
        for source, names in imports[name]:
            if source not in sources:
                raise Failed(f'{folder / name} imports {source}, which is not there')
            missing = [n for n in names if n not in exports[source]]
            if missing:
                raise Failed(f'{folder / name} imports {", ".join(missing)} from {source}, which exports none of them')
            visit(source)
        order.append(name)

    visit(entry)
    imported = {(source, n) for name in order for source, names in imports[name] for n in names}
    for name in order:
        for n in sorted(exports[name]):
            if (name, n) not in imported:
                raise Failed(f'{folder / name} exports {n}, which no module imports')
    unused = sorted(set(sources) - set(order))
    if unused:
        raise Failed(f'{folder}: {", ".join(unused)} is not imported from {entry}: a part left out of the script')
    owner = {}
    for name in order:
        for top in declared[name]:
            if top in owner:
                raise Failed(f'{top} is declared in both {folder / owner[top]} and {folder / name}')
            owner[top] = name
    for name in order:
        body = IMPORT.sub('', sources[name])
        found = tokens(body)
        imported = {n for _, names in imports[name] for n in names}
        mine = local_names(found) | set(declared[name])
        for use in sorted(used_names(found)):
            if use in owner and owner[use] != name and use not in imported and use not in mine:
                raise Failed(f'{folder / name} uses {use} of {owner[use]} without importing it')
            if use not in owner and use not in mine and use not in GLOBALS and not re.fullmatch(r'__[A-Z0-9_]+__', use):
                raise Failed(f'{folder / name} uses {use}, which no module declares (a browser\'s name goes in '
                             'GLOBALS in web/bundle.py)')
    return '\n'.join(EXPORT.sub('', IMPORT.sub('', sources[name])) for name in order)
