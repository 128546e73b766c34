#!/usr/bin/python3
"""Every property of written MSG files, read back with olefile, for the property-diff test.

    output_properties.py FILE.msg ...

Prints a JSON list, one message per file in the order given. A message is {"props": {key: value},
"recipients": [{key: value}, ...], "attachments": [{"props": {key: value}, "embedded": message or
null}, ...]}.

Keys: an ordinary property is "iiiitttt" (id and type in hex), a named one "GUID/n:LID/tttt" or
"GUID/s:NAME/tttt" (GUID as the 32 hex digits of its stored bytes), its name taken from the file's
own name-to-id map. 8-bit string types are given as Unicode ones (the writers store text as
Unicode). Values: integers in decimal, floats, GUIDs and currency as the hex of their bytes,
strings and binaries as the first 16 hex digits of the SHA-1 of their UTF-8 text or bytes,
multi-valued values as the SHA-1 of their items so written, joined by commas.
"""
import hashlib
import json
import struct
import sys


def digest(b):
    return hashlib.sha1(b).hexdigest()[:16]


def text_of(raw):
    t = raw.decode("utf-16-le", errors="replace")
    return t.split("\x00", 1)[0]


def norm_type(t):
    return {0x001E: 0x001F, 0x101E: 0x101F}.get(t, t)


FIXED = {0x0002: 2, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000A: 4, 0x000B: 2,
         0x0014: 8, 0x0040: 8, 0x0048: 16}


def fixed_value(t, raw):
    if t == 0x0002:
        return str(struct.unpack("<h", raw[:2])[0])
    if t in (0x0003, 0x000A):
        return str(struct.unpack("<i", raw[:4])[0])
    if t == 0x000B:
        return "1" if any(raw[:1]) else "0"
    if t in (0x0014, 0x0040):
        return str(struct.unpack("<Q", raw[:8])[0])
    return raw[:FIXED[t]].hex()


def scalar(t, raw):
    """The normal form of one value of type t given as its stored bytes."""
    if t in FIXED:
        return fixed_value(t, raw)
    if t == 0x001F:
        return digest(text_of(raw).encode("utf-8"))
    return digest(raw)


def multi(items):
    return digest(",".join(items).encode("utf-8"))


# ---------------------------------------------------------------------------- name-to-id maps

PS_MAPI = bytes.fromhex("2803020000000000c000000000000046")
PS_PUBLIC_STRINGS = bytes.fromhex("2903020000000000c000000000000046")


def name_map(guids, entries, strings):
    names = {}
    for i in range(0, len(entries) - 7, 8):
        value, index_word, prop_index = struct.unpack("<IHH", entries[i:i + 8])
        guid_index = index_word >> 1
        if guid_index == 1:
            guid = PS_MAPI
        elif guid_index == 2:
            guid = PS_PUBLIC_STRINGS
        else:
            at = 16 * (guid_index - 3)
            guid = guids[at:at + 16]
        if index_word & 1:
            size = struct.unpack("<I", strings[value:value + 4])[0]
            name = "s:" + strings[value + 4:value + 4 + size].decode("utf-16-le", errors="replace")
        else:
            name = "n:%d" % value
        names[0x8000 + prop_index] = guid.hex() + "/" + name
    return names


def key_of(names, prop_id, t):
    t = norm_type(t)
    if prop_id >= 0x8000:
        return "%s/%04x" % (names.get(prop_id, "unknown:%04x" % prop_id), t)
    return "%04x%04x" % (prop_id, t)


# ---------------------------------------------------------------------------------------- MSG

def msg_props(ole, storage, names, header):
    """The properties of one object: its property stream and its value streams."""
    stream = ole.openstream(storage + ["__properties_version1.0"]).read()
    out = {}
    for at in range(header, len(stream) - 15, 16):
        tag, _flags = struct.unpack("<II", stream[at:at + 8])
        prop_id, t = tag >> 16, tag & 0xFFFF
        inline = stream[at + 8:at + 16]
        if t == 0x000D:
            continue
        if t in FIXED and FIXED[t] <= 8:
            value = fixed_value(t, inline)
        elif t & 0x1000 and (t & 0x0FFF) not in FIXED:
            base = t & 0x0FFF
            name = "__substg1.0_%08X" % tag
            count = struct.unpack("<I", inline[:4])[0] // (8 if base == 0x0102 else 4)
            items = []
            for i in range(count):
                path = storage + ["%s-%08X" % (name, i)]
                raw = ole.openstream(path).read() if ole.exists("/".join(path)) else b""
                items.append(scalar(base, raw))
            value = multi(items)
        else:
            path = storage + ["__substg1.0_%08X" % tag]
            raw = ole.openstream(path).read() if ole.exists("/".join(path)) else b""
            if t & 0x1000:
                base = t & 0x0FFF
                size = FIXED[base]
                value = multi([scalar(base, raw[i:i + size]) for i in range(0, len(raw) - size + 1, size)])
            else:
                value = scalar(t, raw)
        out[key_of(names, prop_id, t)] = value
    return out


def children(ole, storage, prefix):
    found = set()
    for entry in ole.listdir(streams=True, storages=True):
        if len(entry) > len(storage) and entry[:len(storage)] == storage and entry[len(storage)].startswith(prefix):
            found.add(entry[len(storage)])
    return sorted(found)


def msg_message(ole, storage, names, top):
    out = {"props": msg_props(ole, storage, names, 32 if top else 24), "recipients": [], "attachments": []}
    for name in children(ole, storage, "__recip_version1.0_#"):
        out["recipients"].append(msg_props(ole, storage + [name], names, 8))
    for name in children(ole, storage, "__attach_version1.0_#"):
        a = storage + [name]
        entry = {"props": msg_props(ole, a, names, 8), "embedded": None}
        entry["props"].pop("37010102", None)
        inner = a + ["__substg1.0_3701000D"]
        if ole.exists("/".join(inner)):
            entry["embedded"] = msg_message(ole, inner, names, False)
        out["attachments"].append(entry)
    return out


def dump_msg(path):
    import olefile
    ole = olefile.OleFileIO(path)
    store = ["__nameid_version1.0"]

    def stream(name):
        p = store + [name]
        return ole.openstream(p).read() if ole.exists("/".join(p)) else b""

    names = name_map(stream("__substg1.0_00020102"), stream("__substg1.0_00030102"), stream("__substg1.0_00040102"))
    return msg_message(ole, [], names, True)


def main():
    json.dump([dump_msg(p) for p in sys.argv[1:]], sys.stdout)


main()
