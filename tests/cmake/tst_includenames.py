#!/usr/bin/env python3
"""Fails when one #include name can be found in two include folders of one target.

Usage: tst_includenames.py BUILD_DIR/compile_commands.json SOURCE_DIR [--all]

The folders of a compile command are, in the compiler's search order, the source file's own
folder (for quoted includes), its -iquote, -I and -isystem folders and the compiler's own
system folders. A name is a header's path relative to a folder, at any depth. Every name that
two folders of a target supply is listed with the folders in the order the compiler tries
them; the check fails when one of them is ours (in the source or build tree), since then the -I
order alone decides which header a line means, or one of ours hides a system header. Names
only system folders share (the C++ library's wrappers of the C headers) are listed with --all.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict

HEADER_EXTENSIONS = {'.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp', '.tcc'}


def compiler_folders(compiler):
    err = subprocess.run([compiler, '-xc++', '-E', '-v', '-'], input='', capture_output=True,
                         text=True).stderr.splitlines()
    folders, inside = [], False
    for line in err:
        if line.startswith('#include <...> search starts here:'):
            inside = True
        elif line.startswith('End of search list.'):
            break
        elif inside:
            folders.append(os.path.realpath(line.strip()))
    return folders


def header_names(folder):
    """Paths of the headers under folder, relative to it; build trees below it are skipped."""
    names = set()
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith('.') and d != 'CMakeFiles'
                   and not os.path.exists(os.path.join(root, d, 'CMakeCache.txt'))]
        rel = os.path.relpath(root, folder)
        for f in files:
            ext = os.path.splitext(f)[1]
            path = os.path.join(root, f)
            # Qt's class headers (QString) have no extension; programs do not count.
            if ext in HEADER_EXTENSIONS or (not ext and not f.startswith('.') and not os.access(path, os.X_OK)):
                names.add(f if rel == '.' else os.path.join(rel, f))
    return names


def search_folders(args, directory, source):
    found = {'-iquote': [], '-I': [], '-isystem': []}
    i = 0
    while i < len(args):
        for flag in ('-iquote', '-isystem', '-I'):
            if args[i].startswith(flag):
                value = args[i][len(flag):]
                if not value:
                    i += 1
                    value = args[i]
                found[flag].append(os.path.realpath(os.path.join(directory, value)))
                break
        i += 1
    own = os.path.dirname(os.path.realpath(os.path.join(directory, source)))
    return [own] + found['-iquote'] + found['-I'] + found['-isystem']


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    database, source_dir = sys.argv[1], os.path.realpath(sys.argv[2])
    build_dir = os.path.dirname(os.path.realpath(database))
    show_all = '--all' in sys.argv[3:]

    def ours(folder):
        return any(folder == top or folder.startswith(top + os.sep) for top in (source_dir, build_dir))

    system = None
    per_target = defaultdict(set)
    for command in json.load(open(database)):
        args = command['arguments'] if 'arguments' in command else shlex.split(command['command'])
        if system is None:
            system = compiler_folders(args[0] if 'ccache' not in os.path.basename(args[0]) else args[1])
        output = args[args.index('-o') + 1] if '-o' in args else command['file']
        m = re.search(r'CMakeFiles/([^/]+)\.dir/', output)
        folders = []
        for f in search_folders(args, command['directory'], command['file']) + system:
            if f not in folders and os.path.isdir(f):
                folders.append(f)
        per_target[m.group(1) if m else output].add(tuple(folders))

    if not per_target:
        print('no compile commands in', database)
        return 1
    # Names that more than one folder of the whole build supplies, then per target.
    supplied = defaultdict(set)
    for f in {f for variants in per_target.values() for folders in variants for f in folders}:
        for name in header_names(f):
            supplied[name].add(f)
    candidates = {name: fs for name, fs in supplied.items() if len(fs) > 1}
    shared = defaultdict(list)  # (name, folders in search order) -> targets
    for target, variants in sorted(per_target.items()):
        for folders in variants:
            for name, all_fs in candidates.items():
                fs = tuple(f for f in folders if f in all_fs)
                if len(fs) > 1 and (show_all or any(ours(f) for f in fs)) and target not in shared[(name, fs)]:
                    shared[(name, fs)].append(target)

    failed = False
    for (name, fs), targets in sorted(shared.items()):
        failed = failed or any(ours(f) for f in fs)
        print(f'{name}: {" | ".join(fs)}')
        print(f'    in {len(targets)} target(s): {" ".join(targets[:6])}{" ..." if len(targets) > 6 else ""}')
    print(f'{len(per_target)} targets checked, {len(shared)} names found in two include folders')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
