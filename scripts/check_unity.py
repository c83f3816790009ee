#!/usr/bin/python3
"""Refuses a using-directive at file scope in a source that the build compiles inside a unity batch.

A batch includes up to eight sources one after the other, so a directive at file scope would reach every source
after it in the batch, and which names clash would depend on the order of the source lists. The batched sources
are the ones the batch files of a configured build folder include.

    check_unity.py BUILD_DIR          checks every batched source of BUILD_DIR
    check_unity.py --files FILE...    checks the files given
Prints one line per offence and exits 1 when there is any.
"""
import os
import re
import sys

_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|'
                    r'[{};]|\busing\s+namespace\b|\b(?:inline\s+)?namespace\b[^{;=]*\{|\bextern\s+"C\+*"\s*\{',
                    re.S)


def offences(text):
    """The lines of the using-directives in TEXT that are not inside a named namespace, a class or a function.

    An unnamed namespace, an inline namespace and an extern "C" block do not count: names made visible in them
    are visible in the enclosing namespace as well."""
    found = []
    scopes = []  # True for a scope that keeps a directive to itself
    for m in _TOKEN.finditer(text):
        tok = m.group(0)
        if tok.startswith(('//', '/*', '"', "'", 'R"')):
            continue
        if tok == '{':
            scopes.append(True)
        elif tok == '}':
            if scopes:
                scopes.pop()
        elif tok.startswith('using'):
            if not any(scopes):
                found.append(text.count('\n', 0, m.start()) + 1)
        elif tok.startswith('extern'):
            scopes.append(False)
        elif 'namespace' in tok:
            name = tok[tok.index('namespace') + len('namespace'):-1].strip()
            scopes.append(bool(name) and not tok.startswith('inline'))
    return found


def batched_sources(build_dir):
    """The sources that the batch files of BUILD_DIR include; batch files the build no longer names are left out."""
    ninja = os.path.join(build_dir, 'build.ninja')
    named = open(ninja, encoding='utf-8', errors='replace').read() if os.path.exists(ninja) else None
    sources = set()
    for folder, _, files in os.walk(build_dir):
        if os.path.basename(folder) != 'unity':
            continue
        for name in files:
            batch = os.path.join(folder, name)
            if not name.endswith('.cpp'):
                continue
            if named is not None and os.path.relpath(batch, build_dir) not in named and batch not in named:
                continue
            with open(batch, encoding='utf-8') as f:
                for inc in _INCLUDE.findall(f.read()):
                    sources.add(os.path.normpath(os.path.join(folder, inc)))
    return sorted(sources)


def main(argv):
    if len(argv) >= 2 and argv[0] == '--files':
        files = argv[1:]
    elif len(argv) == 1 and os.path.isdir(argv[0]):
        files = batched_sources(argv[0])
        if not files:
            print(f'check_unity: no unity batches under {argv[0]}', file=sys.stderr)
            return 2
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bad = 0
    for path in files:
        with open(path, encoding='utf-8', errors='replace') as f:
            for line in offences(f.read()):
                print(f'{path}:{line}: using-directive at file scope in a source compiled in a unity batch; '
                      'move it into the file\'s own named namespace or a function, or qualify the names')
                bad += 1
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
