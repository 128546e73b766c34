#!/usr/bin/python3
"""Prints the folder tree of a written PST as JSON, read by libpff (pypff) and by libpst (readpst).

    tree_dump.py FILE.pst WORKDIR
    tree_dump.py --files DIR


{"pypff": {"Inbox\\Projects": {"class": "IPF.Note", "items": 2, "classes": [...]}, ...},
 "readpst": {"Inbox\\Projects": 2, ...}}

Paths are below the top of the personal folders (the store's IPM subtree, found through the
message store's entry id 0x35E0), their parts joined by a backslash. readpst lists only the folders
it writes a file in, with the number of files.

With --files, the .msg and .eml files below DIR: {"Inbox/Projects": {"classes": [...]}}, the class
of an MSG file read from its compound file with olefile (an EML file counts as IPM.Note).
"""
import json
import os
import struct
import subprocess
import sys

import pypff


def entry(item, tag):
    for rs in item.record_sets:
        for e in rs.entries:
            if e.entry_type == tag:
                return e
    return None


def text(item, tag):
    e = entry(item, tag)
    if e is None or e.data is None:
        return None
    try:
        return e.data_as_string
    except Exception:
        return None


def pypff_tree(path):
    f = pypff.file()
    f.open(path)
    eid = entry(f.get_message_store(), 0x35E0)
    top_id = struct.unpack("<I", eid.data[20:24])[0] if eid is not None and len(eid.data) == 24 else None
    out = {}

    def walk(folder, parts):
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            here = parts + [sub.name or ""]
            classes = []
            for j in range(sub.number_of_sub_messages):
                classes.append(text(sub.get_sub_message(j), 0x001A) or "")
            out["\\".join(here)] = {"class": text(sub, 0x3613), "items": sub.number_of_sub_messages,
                                    "classes": sorted(classes)}
            walk(sub, here)

    root = f.get_root_folder()
    for i in range(root.number_of_sub_folders):
        sub = root.get_sub_folder(i)
        if sub.identifier == top_id:
            walk(sub, [])
    f.close()
    return out


def readpst_tree(path, work):
    target = os.path.join(work, "readpst")
    os.makedirs(target, exist_ok=True)
    subprocess.run(["readpst", "-q", "-e", "-D", "-j", "0", "-o", target, path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    out = {}
    for dirpath, _, files in os.walk(target):
        parts = os.path.relpath(dirpath, target).split(os.sep)[1:]  # below <store name>
        if parts and files:
            out["\\".join(parts)] = len(files)
    return out


def file_tree(root):
    import olefile
    out = {}
    for dirpath, _, files in os.walk(root):
        classes = []
        for x in files:
            if x.endswith(".eml"):
                classes.append("IPM.Note")
            elif x.endswith(".msg"):
                with olefile.OleFileIO(os.path.join(dirpath, x)) as ole:
                    classes.append(ole.openstream("__substg1.0_001A001F").read().decode("utf-16-le").rstrip("\0"))
        out[os.path.relpath(dirpath, root)] = {"classes": sorted(classes)}
    return out


if __name__ == "__main__":
    if sys.argv[1] == "--files":
        print(json.dumps(file_tree(sys.argv[2])))
    else:
        print(json.dumps({"pypff": pypff_tree(sys.argv[1]), "readpst": readpst_tree(sys.argv[1], sys.argv[2])}))
