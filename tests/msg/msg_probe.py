#!/usr/bin/python3
"""Independent reader for the MSG writer's tests.

  msg_probe.py msg FILE   decodes an .msg file with olefile into JSON: the root class id, every
                          storage and stream, and per object (message, recipient, attachment,
                          embedded message) its property stream header and decoded properties,
                          plus the named-property map with its hash streams checked.
  msg_probe.py eml FILE   parses a MIME file with Python's email package into JSON: headers and
                          the tree of parts with their decoded content.

Nothing here shares code with the writer: it follows the published format descriptions.
"""
import email
import email.policy
import hashlib
import json
import struct
import sys
import zlib

import olefile

FIXED = {0x0002: 2, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000A: 4, 0x000B: 2,
         0x0014: 8, 0x0040: 8}
PS_MAPI = '00020328-0000-0000-c000-000000000046'
PS_PUBLIC_STRINGS = '00020329-0000-0000-c000-000000000046'


def guid_text(b):
    d1, d2, d3 = struct.unpack_from('<IHH', b)
    return '%08x-%04x-%04x-%s-%s' % (d1, d2, d3, b[8:10].hex(), b[10:16].hex())


def blob(data):
    out = {'size': len(data), 'sha256': hashlib.sha256(data).hexdigest()}
    if len(data) <= 512:
        out['hex'] = data.hex()
    return out


class Reader:
    def __init__(self, path):
        self.ole = olefile.OleFileIO(path)
        self.problems = []
        self.paths = ['/'.join(e) for e in self.ole.listdir(streams=True, storages=True)]

    def read(self, path):
        return self.ole.openstream(path).read()

    def children(self, storage):
        prefix = storage + '/' if storage else ''
        depth = storage.count('/') + 1 if storage else 0
        return [p for p in self.paths if p.startswith(prefix) and p.count('/') == depth]

    def decode_object(self, storage, header_len):
        base = storage + '/' if storage else ''
        data = self.read(base + '__properties_version1.0')
        obj = {'storage': storage, 'header': data[:header_len].hex(), 'props': {}, 'named': []}
        if header_len >= 24:
            _, nr, na, cr, ca = struct.unpack_from('<QIIII', data)
            obj.update(next_recipient_id=nr, next_attachment_id=na, recipient_count=cr, attachment_count=ca)
        if (len(data) - header_len) % 16:
            self.problems.append('%s: property stream length %d' % (storage, len(data)))
        used = set()
        for off in range(header_len, len(data) - 15, 16):
            tag, flags = struct.unpack_from('<II', data, off)
            ptype = tag & 0xFFFF
            key = '%08X' % tag
            entry = {'flags': flags}
            if ptype in FIXED:
                raw = data[off + 8:off + 16]
                if ptype == 0x0002:
                    entry['value'] = struct.unpack_from('<h', raw)[0]
                elif ptype in (0x0003, 0x000A):
                    entry['value'] = struct.unpack_from('<i', raw)[0]
                elif ptype == 0x000B:
                    entry['value'] = bool(struct.unpack_from('<H', raw)[0])
                elif ptype == 0x0004:
                    entry['value'] = struct.unpack_from('<f', raw)[0]
                elif ptype in (0x0005, 0x0007):
                    entry['value'] = struct.unpack_from('<d', raw)[0]
                else:  # 64-bit values as text: JSON readers keep doubles only
                    entry['value'] = str(struct.unpack_from('<q', raw)[0])
            else:
                size, reserved = struct.unpack_from('<II', data, off + 8)
                entry['size'] = size
                name = base + '__substg1.0_' + key
                used.add(name)
                if ptype == 0x000D:
                    if size != 0xFFFFFFFF:
                        self.problems.append('%s: object entry size %x' % (key, size))
                    if name not in self.paths or self.ole.get_type(name) != olefile.STGTY_STORAGE:
                        self.problems.append('%s: no storage for object' % name)
                    entry['value'] = 'object'
                elif ptype & 0x1000:
                    entry['value'] = self.decode_multi(name, ptype, size, used)
                else:
                    if name not in self.paths:
                        self.problems.append('%s: value stream missing' % name)
                        continue
                    raw = self.read(name)
                    if ptype == 0x001F:
                        if size != len(raw) + 2:
                            self.problems.append('%s: size %d for a stream of %d' % (name, size, len(raw)))
                        entry['value'] = raw.decode('utf-16-le')
                    elif ptype == 0x001E:
                        self.problems.append('%s: 8-bit string in a Unicode file' % name)
                        entry['value'] = raw.decode('latin-1')
                    else:
                        if size != len(raw):
                            self.problems.append('%s: size %d for a stream of %d' % (name, size, len(raw)))
                        entry['value'] = guid_text(raw) if ptype == 0x0048 else blob(raw)
            obj['props'][key] = entry
        for p in self.children(storage):
            leaf = p.split('/')[-1]
            if leaf.startswith('__substg1.0_') and p not in used:
                self.problems.append('%s: stream without a property entry' % p)
        return obj

    def decode_multi(self, name, ptype, size, used):
        raw = self.read(name)
        if size != len(raw):
            self.problems.append('%s: size %d for a stream of %d' % (name, size, len(raw)))
        base = ptype & ~0x1000
        if base in (0x001F, 0x0102):
            step = 4 if base == 0x001F else 8
            values = []
            for i in range(len(raw) // step):
                length = struct.unpack_from('<I', raw, i * step)[0]
                vname = '%s-%08X' % (name, i)
                used.add(vname)
                v = self.read(vname)
                if len(v) != length:
                    self.problems.append('%s: length %d for a stream of %d' % (vname, length, len(v)))
                if base == 0x001F:
                    if not v.endswith(b'\0\0'):
                        self.problems.append('%s: string without terminator' % vname)
                    values.append(v.decode('utf-16-le').rstrip('\0'))
                else:
                    values.append(v.hex())
            return values
        width = {0x0002: 2, 0x0003: 4, 0x0014: 8, 0x0040: 8, 0x0048: 16}[base]
        fmt = {2: '<h', 4: '<i', 8: '<q'}.get(width)
        out = []
        for i in range(0, len(raw), width):
            if width == 16:
                out.append(guid_text(raw[i:i + 16]))
            elif width == 8:
                out.append(str(struct.unpack_from(fmt, raw, i)[0]))
            else:
                out.append(struct.unpack_from(fmt, raw, i)[0])
        return out

    def walk_message(self, storage, embedded):
        obj = self.decode_object(storage, 24 if embedded else 32)
        base = storage + '/' if storage else ''
        obj['recipients'] = []
        obj['attachments'] = []
        for p in sorted(self.children(storage)):
            leaf = p.split('/')[-1]
            if leaf.startswith('__recip_version1.0_#'):
                obj['recipients'].append(self.decode_object(p, 8))
            elif leaf.startswith('__attach_version1.0_#'):
                att = self.decode_object(p, 8)
                sub = p + '/__substg1.0_3701000D'
                if sub in self.paths:
                    att['embedded'] = self.walk_message(sub, True)
                    if self.ole.getclsid(sub):
                        att['embedded']['clsid'] = self.ole.getclsid(sub)
                obj['attachments'].append(att)
        if not embedded:
            obj['has_nameid'] = '__nameid_version1.0' in self.paths
        elif base + '__nameid_version1.0' in self.paths:
            self.problems.append('%s: embedded message with its own named-property map' % storage)
        return obj

    def named_map(self):
        root = '__nameid_version1.0/'
        guids_raw = self.read(root + '__substg1.0_00020102')
        entries_raw = self.read(root + '__substg1.0_00030102')
        strings_raw = self.read(root + '__substg1.0_00040102')
        guids = [guid_text(guids_raw[i:i + 16]) for i in range(0, len(guids_raw), 16)]
        hashed = {}
        for p in self.children('__nameid_version1.0'):
            leaf = p.split('/')[-1]
            sid = int(leaf[12:16], 16)
            if sid >= 0x1000:
                d = self.read(p)
                for i in range(0, len(d), 8):
                    hashed[struct.unpack_from('<II', d, i)] = sid
        out = {}
        for i in range(len(entries_raw) // 8):
            first, info = struct.unpack_from('<II', entries_raw, i * 8)
            index, guid_index, kind = info >> 16, (info >> 1) & 0x7FFF, info & 1
            if index != i:
                self.problems.append('named entry %d has index %d' % (i, index))
            guid = {1: PS_MAPI, 2: PS_PUBLIC_STRINGS}.get(guid_index)
            if guid is None:
                guid = guids[guid_index - 3] if 0 <= guid_index - 3 < len(guids) else '?'
            e = {'guid': guid}
            if kind:
                if first % 4:
                    self.problems.append('named entry %d: string offset %d not aligned' % (i, first))
                length = struct.unpack_from('<I', strings_raw, first)[0]
                name_raw = strings_raw[first + 4:first + 4 + length]
                e['name'] = name_raw.decode('utf-16-le')
                key = zlib.crc32(name_raw, 0xFFFFFFFF) ^ 0xFFFFFFFF  # CRC-32, initial 0, no final xor
            else:
                e['lid'] = first
                key = first
            bucket = 0x1000 + ((key ^ ((guid_index << 1) | kind)) % 0x1F)
            if hashed.get((key, info)) != bucket:
                self.problems.append('named entry %d: not in hash stream %04X' % (i, bucket))
            out['%04X' % (0x8000 + i)] = e
        return out


def resolve_named(obj, names):
    for key in list(obj['props']):
        if int(key[:4], 16) >= 0x8000:
            e = dict(names.get(key[:4], {'guid': '?'}))
            e['type'] = key[4:]
            e['value'] = obj['props'].pop(key)['value']
            obj['named'].append(e)
    for r in obj.get('recipients', []):
        resolve_named(r, names)
    for a in obj.get('attachments', []):
        resolve_named(a, names)
        if 'embedded' in a:
            resolve_named(a['embedded'], names)


def probe_msg(path):
    r = Reader(path)
    msg = r.walk_message('', False)
    names = r.named_map() if msg['has_nameid'] else {}
    resolve_named(msg, names)
    entries = []
    for p in r.paths:
        t = r.ole.get_type(p)
        entries.append({'path': p, 'type': 'storage' if t == olefile.STGTY_STORAGE else 'stream',
                        'size': r.ole.get_size(p) if t == olefile.STGTY_STREAM else 0})
    return {'clsid': r.ole.root.clsid, 'entries': entries, 'message': msg, 'named_map': names,
            'problems': r.problems}


def part_json(part):
    out = {'content_type': part.get_content_type(), 'headers': {}}
    for k, v in part.items():
        out['headers'].setdefault(k.lower(), str(v))
    out['filename'] = part.get_filename()
    out['charset'] = part.get_content_charset()
    out['content_id'] = part.get('Content-ID')
    out['disposition'] = part.get_content_disposition()
    if out['content_type'] == 'message/rfc822':
        inner = part.get_payload()
        inner = inner[0] if isinstance(inner, list) else inner
        out['message'] = part_json(inner)
    elif part.is_multipart():
        out['parts'] = [part_json(p) for p in part.iter_parts()]
    else:
        data = part.get_payload(decode=True) or b''
        out['data'] = blob(data)
        if part.get_content_maintype() == 'text':
            out['text'] = data.decode(out['charset'] or 'us-ascii', errors='replace')
            # msgconvert prints a mail whose headers hold non-ASCII text as Perl wide characters,
            # which encodes its 8-bit body parts twice; this undoes that where it applies.
            try:
                out['text_once_decoded'] = out['text'].encode('latin-1').decode('utf-8')
            except UnicodeError:
                pass
    return out


def probe_eml(path):
    with open(path, 'rb') as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    return part_json(m)


if __name__ == '__main__':
    mode, path = sys.argv[1], sys.argv[2]
    result = probe_msg(path) if mode == 'msg' else probe_eml(path)
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1)
