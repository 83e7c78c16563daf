#!/usr/bin/env python3
"""Every "Class::member" label in the program's sources (log lines, failure reasons) names a
member function that the class declares in our sources, so a log line leads to the code that
wrote it. Classes and their members are read from every class body of our headers and
sources; the labels from the string literals of the program's sources (not the tests').

Usage: tst_loglabels.py <source root>"""
import os
import re
import sys

SKIP_DIRS = {'.git', '.deps', 'tests', 'bench', 'testsupport'}
LABEL = re.compile(r'"([A-Z][A-Za-z0-9]*)::(~?[A-Za-z_][A-Za-z0-9_]*)')
CLASS = re.compile(r'\b(?:class|struct)\s+(?:[A-Z_]+_EXPORT\s+)?([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{()]*)?\{')
MEMBER = re.compile(r'(~?\b[A-Za-z_]\w*)\s*\(')


def strip_comments(text):
    """Comments become blanks; string literals stay (labels live in them)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:end])
            i = end
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def body_end(text, start):
    """Index past the brace that closes the one at start (strings already kept whole)."""
    depth, i, n = 0, start, len(text)
    while i < n:
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            continue
        if c == '{':
            depth += 1
        elif c == '}':
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return n


def sources(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if not (rel == '.' and (d in SKIP_DIRS or d.startswith('build')))]
        for name in files:
            if name.endswith(('.h', '.cpp', '.h.in')):
                yield os.path.join(folder, name)


def main():
    root = sys.argv[1]
    members = {}  # class name -> every name called or declared with "(" in its bodies
    texts = {}
    scan_roots = [root, os.path.join(root, 'tests'), os.path.join(root, 'testsupport'), os.path.join(root, 'bench')]
    seen = set()
    for scan in scan_roots:
        for path in sources(scan):
            if path in seen:
                continue
            seen.add(path)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = strip_comments(f.read())
            if scan == root:
                texts[path] = text
            for m in CLASS.finditer(text):
                end = body_end(text, m.end() - 1)
                names = members.setdefault(m.group(1), set())
                names.update(x.group(1) for x in MEMBER.finditer(text, m.end(), end))
                names.add(m.group(1))

    stale = []
    for path, text in sorted(texts.items()):
        for m in LABEL.finditer(text):
            cls, member = m.group(1), m.group(2)
            if member not in members.get(cls, ()):
                line = text.count('\n', 0, m.start()) + 1
                stale.append('%s:%d: "%s::%s"' % (os.path.relpath(path, root), line, cls, member))
    for s in stale:
        print(s)
    print('%d labels name no member function of their class' % len(stale) if stale
          else 'every label names a member function of its class')
    return 1 if stale else 0


if __name__ == '__main__':
    sys.exit(main())
