#!/usr/bin/env python3
"""Reads a compound file with olefile (every defect it knows is an error) and checks what olefile
takes on trust: each storage's children form a binary search tree in the format's name order
(shorter first, then by upper-case code units) that is a valid red-black tree (black root, no red
node with a red child, the same number of black nodes on every path). olefile itself finds a
sector that two streams share.

  cfb_check.py FILE   prints JSON: {"clsid": {path: hex}, "streams": {path: [size, sha256]},
                      "storages": [path, ...], "problems": [text, ...]}
"""
import hashlib
import json
import sys

import olefile

RED, BLACK = 0, 1  # a directory entry's colour flag


def order_key(name):
    return (len(name.encode("utf-16-le")) // 2, name.upper())


def check_tree(ole, sid, problems, where):
    """Walks the sibling tree from `sid`; returns the black height and the names in order."""
    if sid == olefile.NOSTREAM:
        return 1, []
    entry = ole.direntries[sid]
    if entry is None:
        problems.append("%s: entry %d is not read" % (where, sid))
        return 1, []
    left_height, left_names = check_tree(ole, entry.sid_left, problems, where)
    right_height, right_names = check_tree(ole, entry.sid_right, problems, where)
    if left_height != right_height:
        problems.append("%s: black heights %d and %d below %r" % (where, left_height, right_height, entry.name))
    if entry.color == RED:
        for child in (entry.sid_left, entry.sid_right):
            if child != olefile.NOSTREAM and ole.direntries[child].color == RED:
                problems.append("%s: red %r has a red child" % (where, entry.name))
    return left_height + (entry.color == BLACK), left_names + [entry.name] + right_names


def main(path):
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    problems = []
    out = {"clsid": {}, "streams": {}, "storages": [], "problems": problems}

    def walk(entry, prefix):
        if entry.sid_child != olefile.NOSTREAM:
            top = ole.direntries[entry.sid_child]
            if top.color != BLACK:
                problems.append("%s: the tree's root %r is red" % (prefix or "/", top.name))
        _, names = check_tree(ole, entry.sid_child, problems, prefix or "/")
        keys = [order_key(n) for n in names]
        if any(a >= b for a, b in zip(keys, keys[1:])):
            problems.append("%s: children out of order" % (prefix or "/"))
        for kid in entry.kids:
            p = prefix + "/" + kid.name if prefix else kid.name
            if kid.entry_type == olefile.STGTY_STORAGE:
                out["storages"].append(p)
                if kid.clsid:
                    out["clsid"][p] = kid.clsid
                walk(kid, p)
            else:
                data = ole.openstream(p.split("/")).read()
                if len(data) != kid.size:
                    problems.append("%s: %d bytes read, %d stored" % (p, len(data), kid.size))
                out["streams"][p] = [len(data), hashlib.sha256(data).hexdigest()]

    if ole.root.clsid:
        out["clsid"][""] = ole.root.clsid
    walk(ole.root, "")
    ole.close()
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main(sys.argv[1])
