#!/usr/bin/env python3
"""Checks that the sources keep their layers.

Three rules, over every .h and .cpp of the source folders:

1. A file of the core library includes no Qt header outside Qt Core (no Gui,
   Widgets, Quick, Multimedia...): the core runs in tests and in kavio-get
   without a display. The remote (remote/) may add Qt's network modules,
   nothing else: it runs in a Kavio without a display. Qt's include root is on the compiler's path, so the
   build alone would not refuse such an include.
2. Includes between folders run downward only: a folder includes its own
   headers and those of lower layers, never those of its own layer's other
   folders or of a higher one.
3. What to fetch knows nothing of how it arrives: resolve/ includes neither
   libcurl nor the folders of the transfer and the streams, and reaches the
   network only through the context the download gives it.

    check-layers.py SOURCE_ROOT QTCORE_INCLUDE_DIR

Prints each violation as file:line: reason and exits 1 when there is any.
"""

import os
import re
import sys

# Layer of each folder, lowest first. A file may include a header of a folder
# whose layer is lower than its own, or of its own folder.
LAYERS = {
    "core": 0,
    "sites": 1,
    "settings": 1,
    "tools": 1,
    "transfer": 2,
    "converter": 2,
    "player": 2,
    "history": 2,
    "streams": 3,
    "tools/install": 3,
    "resolve": 4,
    "session": 5,
    "downloads": 6,
    "cli": 7,
    "remote": 7,
    "platform": 7,
    "downloads/forms": 8,
    "settings/forms": 8,
    "converter/forms": 8,
    "history/forms": 8,
    "player/forms": 8,
    "app": 9,
}

# Folders whose files go into the core library (Qt Core and libcurl only).
CORE_FOLDERS = {
    "core", "sites", "settings", "transfer", "streams", "resolve", "session", "converter", "player", "history",
    "downloads", "cli", "tools", "tools/install",
}

# Folders beside the core's that may use Qt's network modules (and Qt Core),
# never Gui or Widgets: the remote runs in a Kavio without a display.
NETWORK_FOLDERS = {"remote"}
NETWORK_MODULES = {"QtCore", "QtNetwork", "QtHttpServer", "QtWebSockets"}

# Headers a folder may not include although they lie below it: the folder's
# own prefix of the header's path (a folder, or "<" and a library's folder).
FORBIDDEN = {
    "resolve": ("transfer/", "streams/", "<curl/"),
    # The remote is a front end of the download session, never of the engine
    # around it.
    "remote": ("transfer/", "streams/", "resolve/", "<curl/"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    """The layered folder of a source file, or of a project include written
    from the repository root ("session/x.h"); None for any other."""
    parts = path.split("/")
    if len(parts) >= 3 and "/".join(parts[:2]) in LAYERS:
        return "/".join(parts[:2])
    if len(parts) >= 2 and parts[0] in LAYERS:
        return parts[0]
    return None


def qt_modules(qtcore_dir):
    """Class headers of every Qt module beside Qt Core: name -> module."""
    root = os.path.dirname(os.path.normpath(qtcore_dir))
    found = {}
    for module in sorted(os.listdir(root)):
        path = os.path.join(root, module)
        if module == "QtCore" or not module.startswith("Qt") or not os.path.isdir(path):
            continue
        for name in os.listdir(path):
            if name.startswith("Q") and "." not in name:
                found.setdefault(name, module)
    core = {n for n in os.listdir(qtcore_dir) if "." not in n}
    return {name: module for name, module in found.items() if name not in core}


def check_file(relative_path, text, other_qt):
    folder = folder_of(relative_path)
    if folder is None:
        return []
    problems = []
    in_core = folder in CORE_FOLDERS
    allowed = NETWORK_MODULES if folder in NETWORK_FOLDERS else {"QtCore"}
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quote, header = match.groups()
        where = f"{relative_path}:{number}"
        written = ("<" if quote == "<" else "") + header
        for prefix in FORBIDDEN.get(folder, ()):
            if written.startswith(prefix):
                problems.append(f"{where}: {folder} may not include {quote}{header}{'>' if quote == '<' else quote}")
        if quote == "<" and (in_core or folder in NETWORK_FOLDERS):
            module = header.split("/")[0] if "/" in header else other_qt.get(header)
            if module and module.startswith("Qt") and module not in allowed:
                problems.append(f"{where}: core file includes <{header}> of {module}")
        if quote == '"':
            target = folder_of(header)
            if target is None or target == folder:
                continue
            if LAYERS[target] >= LAYERS[folder]:
                problems.append(f"{where}: {folder} (layer {LAYERS[folder]}) includes "
                                f"\"{header}\" of {target} (layer {LAYERS[target]})")
    return problems


def check_tree(source_root, qtcore_dir):
    other_qt = qt_modules(qtcore_dir)
    problems = []
    for folder in sorted({f.split("/")[0] for f in LAYERS}):
        base = os.path.join(source_root, folder)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, source_root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as handle:
                    problems += check_file(relative, handle.read(), other_qt)
    return problems


def main(argv):
    if len(argv) != 3:
        print("usage: check-layers.py SOURCE_ROOT QTCORE_INCLUDE_DIR", file=sys.stderr)
        return 2
    problems = check_tree(argv[1], argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
