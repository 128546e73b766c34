#!/usr/bin/env python3
"""Prints a PST/OST as libpff (pypff) reads it, as JSON: the folder tree with each folder's
properties, its messages with their properties and their attachments (size, SHA-256, properties).

  dump_store.py FILE

Property values are keyed by tag ("0037001f"): strings decoded from UTF-16, integers, booleans,
times as FILETIME ticks, multi-valued strings as lists, everything else as hex.
"""
import hashlib
import json
import sys

import pypff


def mv_strings(d):
    count = int.from_bytes(d[0:4], 'little')
    offsets = [int.from_bytes(d[4 + 4 * i:8 + 4 * i], 'little') for i in range(count)] + [len(d)]
    return [d[offsets[i]:offsets[i + 1]].decode('utf-16-le') for i in range(count)]


def props_of(item):
    out = {}
    if item.number_of_record_sets == 0:
        return out
    rs = item.get_record_set(0)
    for i in range(rs.number_of_entries):
        e = rs.get_entry(i)
        tag = '%04x%04x' % (e.entry_type, e.value_type)
        d = e.data or b''
        if e.value_type == 0x1F:
            v = d.decode('utf-16-le', 'replace')
        elif e.value_type in (0x02, 0x03):
            v = int.from_bytes(d, 'little', signed=True) if d else 0
        elif e.value_type == 0x0B:
            v = bool(d[0]) if d else False
        elif e.value_type in (0x14, 0x40):
            v = int.from_bytes(d, 'little') if d else 0
        elif e.value_type == 0x101F and d:
            v = mv_strings(d)
        else:
            v = d.hex()
        out[tag] = v
    return out


def message_json(m):
    out = {'subject': m.subject, 'props': props_of(m), 'attachments': []}
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        data = a.read_buffer(a.size) if a.size else b''
        out['attachments'].append({'size': a.size, 'sha256': hashlib.sha256(data).hexdigest(), 'props': props_of(a)})
    return out


def folder_json(f):
    out = {'name': f.name or '', 'props': props_of(f), 'messages': [], 'folders': []}
    for i in range(f.number_of_sub_messages):
        out['messages'].append(message_json(f.get_sub_message(i)))
    for i in range(f.number_of_sub_folders):
        out['folders'].append(folder_json(f.get_sub_folder(i)))
    return out


def main():
    f = pypff.file()
    f.open(sys.argv[1])
    json.dump(folder_json(f.get_root_folder()), sys.stdout, ensure_ascii=False)


if __name__ == '__main__':
    main()
