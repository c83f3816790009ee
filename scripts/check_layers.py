#!/usr/bin/env python3
"""Checks that includes run down the layers of scripts/layers.conf and that no upper layer uses the software
device's internals. Usage: check_layers.py [ROOT] (default: the tree this script is in). Exit 0 when clean, 1 with
one line per offence, 2 when the layer file cannot be read."""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    layers, internals = [], []  # layers: (index, open, [folders]); internals: (folder, layer, namespace, headers)
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            words = raw.split('#', 1)[0].split()
            if not words:
                continue
            if words[0] == 'internal':
                if len(words) < 4:
                    raise ValueError(f'{path}:{number}: "internal FOLDER LAYER NAMESPACE HEADER..." expected')
                internals.append((words[1], words[2], words[3], set(words[4:])))
                continue
            is_open = words[0] == 'open'
            folders = words[1:] if is_open else words
            if not folders:
                raise ValueError(f'{path}:{number}: a layer names at least one folder')
            layers.append((len(layers), is_open, folders))
    return layers, internals


def folder_of(path, folders):
    """The longest listed folder that holds path, or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def check(root, conf):
    layers, internals = read_layers(conf)
    layer_of = {}
    open_layers = set()
    for index, is_open, folders in layers:
        for folder in folders:
            layer_of[folder] = index
        if is_open:
            open_layers.add(index)
    offences = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith('.') and not d.startswith('build') and d != 'out']
        for name in files:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(top, name)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            own = folder_of(rel, layer_of)
            if own is None:
                continue
            own_layer = layer_of[own]
            with open(full, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = folder_of(m.group(1), layer_of)
                if target is None or target == own:
                    continue
                target_layer = layer_of[target]
                if target_layer > own_layer or (target_layer == own_layer and own_layer not in open_layers):
                    offences.append(f'{rel}:{number}: {own} includes {m.group(1)} from the layer of {target}, '
                                    f'which is not below it')
            if own_layer in open_layers:
                continue
            for folder, from_layer, namespace, headers in internals:
                if from_layer not in layer_of or own_layer < layer_of[from_layer]:
                    continue
                for number, line in enumerate(text.splitlines(), 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1).startswith(folder + '/') and m.group(1)[len(folder) + 1:] in headers:
                        offences.append(f'{rel}:{number}: {own} includes {m.group(1)}, an internal header of {folder}')
                    elif re.search(r'\b' + re.escape(namespace) + r'::', line.split('//', 1)[0]):
                        offences.append(f'{rel}:{number}: {own} uses {namespace}::, the internals of {folder}')
    return sorted(offences)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.dirname(here)
    conf = os.path.join(root, 'scripts', 'layers.conf')
    if not os.path.exists(conf):
        conf = os.path.join(here, 'layers.conf')
    try:
        offences = check(root, conf)
    except (OSError, ValueError) as e:
        print(f'check_layers: {e}', file=sys.stderr)
        return 2
    for line in offences:
        print(line)
    if offences:
        print(f'check_layers: {len(offences)} offence(s) against the layer order of {conf}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
