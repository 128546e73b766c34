#!/usr/bin/env python3
"""Checks that the libraries of src/ include one way: each folder only what it sits on.

The build already fails on a wrong include (each library sees only the folders it links); this
check names the offending line when someone widens a library's links to make one compile.
Usage: check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

# What each folder may include besides itself. The store component and the platform sit at the
# bottom; the windows and the command line at the top.
BELOW = {
    "mapistore": set(),
    "platform": set(),
    "engine": {"mapistore"},
    "mailbox": {"mapistore", "platform"},
    "export": {"mapistore", "platform", "mailbox"},
    "saveflow": {"mapistore", "platform", "mailbox", "export"},
    "saveflow/ui": {"mapistore", "platform", "mailbox", "export", "saveflow"},
    "views": {"mapistore", "platform", "mailbox", "export", "saveflow", "saveflow/ui"},
    "app": {"mapistore", "platform", "mailbox", "export", "saveflow", "saveflow/ui", "views"},
    "cli": {"mapistore", "platform", "mailbox", "export", "saveflow"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative: str) -> str:
    """The layer a path below src/ belongs to: saveflow/ui is a layer of its own."""
    parts = relative.split("/")
    if parts[0] == "saveflow" and len(parts) > 2 and parts[1] == "ui":
        return "saveflow/ui"
    return parts[0]


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    problems = []
    files = [p for p in src.rglob("*") if p.suffix in (".h", ".cpp")]
    for path in files:
        relative = path.relative_to(src).as_posix()
        own = layer_of(relative)
        if own not in BELOW:
            problems.append(f"{relative}: folder {own} has no place in the layers")
            continue
        allowed = BELOW[own] | {own}
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = layer_of(m.group(1))
            if target in BELOW and target not in allowed:
                problems.append(f"{relative}:{number}: {own} includes {m.group(1)} from the layer above, {target}")
    for p in problems:
        print(p)
    print(f"{len(files)} files checked, {len(problems)} wrong includes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
