#!/usr/bin/python3
"""Every item's property sets as pypff reads them, for the property-set test.

Prints JSON: {"Folder/Sub": [{"props": [...], "named": n, "attachments": [[...], ...]}, ...]}.
A property is "IIIITTTT:H": its id and type in hex and the first 16 hex digits of the SHA-1 of
its value bytes. Named properties (ids from 0x8000) are only counted: pypff does not resolve them.
Attachment data (0x3701) is left out, as the reader leaves it out.
"""
import hashlib
import json
import sys

import pypff


def entries(record_set, skip=()):
    props, named = [], 0
    for e in record_set.entries:
        if e.entry_type in skip:
            continue
        if e.entry_type >= 0x8000:
            named += 1
            continue
        digest = hashlib.sha1(e.data or b"").hexdigest()[:16]
        props.append("%04x%04x:%s" % (e.entry_type, e.value_type, digest))
    return sorted(props), named


def item(message):
    props, named = entries(message.record_sets[0])
    attachments = []
    for i in range(message.number_of_attachments):
        try:
            a = message.get_attachment(i)
            attachments.append(entries(a.record_sets[0], skip=(0x3701,))[0])
        except (IOError, OSError):
            attachments.append(None)
    return {"props": props, "named": named, "attachments": attachments}


def walk(folder, path, out):
    items = []
    for m in folder.sub_messages:
        try:
            items.append(item(m))
        except (IOError, OSError):
            pass
    if path in out:
        out[path] = None  # same-named siblings: not comparable by path
    else:
        out[path] = items
    for sub in folder.sub_folders:
        name = sub.name or ""
        walk(sub, path + "/" + name if path else name, out)


def main():
    f = pypff.file()
    f.open(sys.argv[1])
    out = {}
    for sub in f.root_folder.sub_folders:
        walk(sub, sub.name or "", out)
    json.dump(out, sys.stdout)


main()
