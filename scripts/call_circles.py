#!/usr/bin/env python3
"""Lists the circles of calls between the library's source files: groups of files in which each file calls into
every other one, directly or through the others. A file calls another when its object file needs a symbol that
the other's object file defines (functions, variables, vtables), so calls through a hook or an interface
registered at run time do not count, and neither do inline functions of headers.

The object files must be one per source: configure a build folder with -DKORVANE_UNITY_BATCH=0 (the batches of
the normal build merge eight sources into one object) and build the libraries, for instance
    cmake -S . -B build-calls -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_UNITY_BATCH=0 -DKORVANE_BENCH=OFF
    cmake --build build-calls --target kv_codec
then run  scripts/call_circles.py build-calls  (add --edges to see which calls hold each circle together).
With --includes instead of a build folder it lists the circles of includes between units (a unit: a header and
the sources of the same name beside it) of the library folders, read from the tree itself.
Exit 0 with one line per circle, largest first; 2 when no object file was found."""
import argparse
import collections
import os
import re
import subprocess
import sys

# The static libraries of the codec library's layers; tests, tools and programs are left out.
LIBRARY_PREFIX = 'kv_'
STRONG_DEFINITIONS = set('TDBR')  # weak and common symbols are copies every user holds


def object_files(build):
    for root, _, files in os.walk(build):
        if f'/CMakeFiles/{LIBRARY_PREFIX}' not in root + '/':
            continue
        for name in files:
            if name.endswith('.o'):
                yield os.path.join(root, name)


def source_of(build, obj):
    """The source path of an object file, relative to the tree: its target's folder, then its path below the
    target's object folder."""
    folder, rest = os.path.relpath(obj, build).split('CMakeFiles/', 1)
    return os.path.normpath(os.path.join(folder, rest.split('.dir/', 1)[1][:-len('.o')]))


def read_symbols(build):
    defined, needed = {}, {}
    for obj in object_files(build):
        source = source_of(build, obj)
        out = subprocess.run(['nm', obj], capture_output=True, text=True, check=True).stdout
        wants = set()
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == 'U':
                wants.add(parts[1])
            elif len(parts) == 3 and parts[1] in STRONG_DEFINITIONS:
                defined.setdefault(parts[2], source)
        needed[source] = wants
    return defined, needed


def call_edges(defined, needed):
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for source, wants in needed.items():
        for symbol in wants:
            owner = defined.get(symbol)
            if owner and owner != source:
                edges[source][owner].append(symbol)
    return edges


def circles(nodes, edges):
    """Strongly connected components of more than one file (Tarjan's algorithm, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges[succ]))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return sorted(found, key=lambda g: (-len(g), g))


LIBRARY_FOLDERS = ('lists', 'runtime', 'video', 'display', 'overlay', 'analytics', 'codec', 'platform')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def include_edges(root):
    """Unit -> units whose headers it includes; a unit is a path without its suffix."""
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    nodes = set()
    for folder in LIBRARY_FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(base, name), root)
                unit = os.path.splitext(path)[0]
                nodes.add(unit)
                with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m and os.path.exists(os.path.join(root, m.group(1))):
                            target = os.path.splitext(m.group(1))[0]
                            if target != unit:
                                edges[unit][target].append(path)
    return nodes, edges


def demangle(symbols):
    out = subprocess.run(['c++filt'], input='\n'.join(symbols), capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('build', nargs='?', help='a build folder configured with -DKORVANE_UNITY_BATCH=0')
    parser.add_argument('--edges', action='store_true', help='print the calls between the files of each circle')
    parser.add_argument('--includes', action='store_true',
                        help='list the circles of includes between the units of the tree instead')
    args = parser.parse_args()
    if args.includes:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        nodes, edges = include_edges(root)
        for group in circles(nodes, edges):
            print(f'{len(group)} units: {" ".join(group)}')
            if args.edges:
                members = set(group)
                for unit in group:
                    for target, paths in sorted(edges[unit].items()):
                        if target in members:
                            print(f'    {unit} -> {target} ({", ".join(sorted(set(paths)))})')
        return 0
    if not args.build:
        parser.error('a build folder is needed (or --includes)')
    defined, needed = read_symbols(args.build)
    if not needed:
        print(f'{args.build}: no object files of the libraries (build them first)', file=sys.stderr)
        return 2
    edges = call_edges(defined, needed)
    for group in circles(needed.keys(), edges):
        print(f'{len(group)} files: {" ".join(group)}')
        if not args.edges:
            continue
        members = set(group)
        for source in group:
            for target, symbols in sorted(edges[source].items()):
                if target in members:
                    names = demangle(sorted(symbols)[:3])
                    more = f' (+{len(symbols) - 3})' if len(symbols) > 3 else ''
                    print(f'    {source} -> {target}: {"; ".join(n[:90] for n in names)}{more}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
