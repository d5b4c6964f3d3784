#!/usr/bin/env python3
"""Checks that every #include of the sources points down the layers, and prints each one that
does not with the rule it breaks.

The layers, from the top: the programs (tools/cli, tools/scanner, tools/monitor, ..., each over
tools/common); inside library/ frame -> inventory -> transactions -> transport; simulation/ (the
simulated instruments), which the library and the programs both use; platform/ under all of
them. The public header (include/) may be included by everyone and includes nothing of ours.
The programs, their tests, the public-API tests, the examples and the Python package see the
library only through that header: they include no library/ internals, never. simulation/
includes only itself and platform/. A program's model (tools/*/model/) knows nothing of its
toolkit: no Qt header, nothing of its ui/. The library's own tests, benchmarks and fuzz targets
may include anything below them.

    include_layers.py [ROOT]            check, exit 1 on a wrong include
    include_layers.py --graph [ROOT]    print the arrows between folders as a Graphviz graph
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

# library/ layers from the top: a layer includes only itself and those after it.
LIBRARY_LAYERS = ["frame", "inventory", "transactions", "transport"]

# Folders whose sources see the library only through the public header.
HEADER_ONLY_CONSUMERS = ("tools/", "tests/cli/", "tests/scanner/", "tests/monitor/",
                         "tests/common/", "tests/public_api/", "examples/", "python/")


def component(path):
    """The layer a file belongs to: 'include', 'platform', 'simulation', 'library/<layer>',
    'tools/<program>', or its top folder for everything else (tests, bench, fuzz, examples,
    python)."""
    parts = path.split("/")
    if parts[0] in ("library", "tools") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


# A toolkit header, as the programs' views include them: <QWidget>, <QtCharts/QChart>.
TOOLKIT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")


def is_model(path):
    return path.startswith("tools/") and path.split("/")[2:3] == ["model"]


def violation(includer, included):
    """Why `includer` may not include `included` (both relative to the root), or None."""
    source, target = component(includer), component(included)
    if is_model(includer) and included.startswith(source + "/ui/"):
        return "a program's model knows nothing of its views"
    if target == "include":
        return None
    if source == "include":
        return "the public header includes nothing of the library"
    if source == "platform":
        return None if target == "platform" else "platform/ is under all and includes only itself"
    if source == "simulation":
        if target in ("simulation", "platform"):
            return None
        return "simulation/ is over platform/ only and includes only itself and platform/"
    if source.startswith("library/"):
        if target in ("platform", "simulation"):
            return None
        layer = LIBRARY_LAYERS.index(source.split("/")[1])
        if target.startswith("library/") and LIBRARY_LAYERS.index(target.split("/")[1]) >= layer:
            return None
        return "library/ includes point down: %s" % " -> ".join(LIBRARY_LAYERS)
    if source.startswith("tools/"):
        if target in (source, "tools/common", "simulation", "platform"):
            return None
        if target.startswith("library/"):
            return "the programs see the library only through the public header"
        return "a program includes only its own folder, tools/common, simulation/ and platform/"
    if includer.startswith(HEADER_ONLY_CONSUMERS) and target.startswith("library/"):
        return "tests of the programs and of the public interface include no library/ internals"
    return None


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith((".", "build")) and d != "__pycache__")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, includer, text):
    """The file an include names, relative to the root, or None for a system or generated one."""
    candidates = ["include/" + text] if text.startswith("tarvek/") else []
    candidates += [text, os.path.normpath(os.path.join(os.path.dirname(includer), text))]
    for candidate in candidates:
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def all_includes(root):
    """Every include: (including file, line number, its text, the file of ours or None)."""
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as file:
            for number, line in enumerate(file, 1):
                match = INCLUDE.match(line)
                if match:
                    yield path, number, match.group(1), resolve(root, path, match.group(1))


def includes(root):
    """Every include of ours: (including file, line number, included file)."""
    for path, number, _, included in all_includes(root):
        if included is not None:
            yield path, number, included


def check(root, out=sys.stdout):
    """Prints every wrong include; returns how many there are."""
    faults = 0
    for path, number, text, included in all_includes(root):
        if included is None:
            if is_model(path) and TOOLKIT_HEADER.match(text):
                print("%s:%d: includes %s: a program's model is free of the toolkit"
                      % (path, number, text), file=out)
                faults += 1
            continue
        reason = violation(path, included)
        if reason is None:
            continue
        print("%s:%d: includes %s: %s" % (path, number, included, reason), file=out)
        faults += 1
    return faults


def graph(root, out=sys.stdout):
    arrows = sorted({(component(path), component(included))
                     for path, _, included in includes(root)
                     if component(path) != component(included)})
    print("digraph includes {", file=out)
    for source, target in arrows:
        print('    "%s" -> "%s";' % (source, target), file=out)
    print("}", file=out)


def main(arguments):
    draw = "--graph" in arguments
    arguments = [a for a in arguments if a != "--graph"]
    root = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", "..")
    if draw:
        graph(root)
        return 0
    faults = check(root)
    if faults:
        print("%d include(s) against the layers" % faults, file=sys.stderr)
        return 1
    print("every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
