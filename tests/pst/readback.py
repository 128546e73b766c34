#!/usr/bin/env python3
"""Reads a PST/OST back with independent readers and prints what they see as JSON.

  readback.py pypff FILE        folder tree, messages and attachments as libpff (pypff) reads them
  readback.py eml DIR           every .eml file below DIR (readpst -D -e output), parsed by Python's email
  readback.py pffexport DIR     the folders, recipients and attachments of a pffexport -m all tree
"""
import email
import email.policy
import hashlib
import json
import os
import re
import sys


def utf16(b):
    return b.decode('utf-16-le', 'replace') if b is not None else None


def props_of(item):
    """Property values of the first record set: tag (hex) -> value."""
    out = {}
    if item.number_of_record_sets == 0:
        return out
    rs = item.get_record_set(0)
    for i in range(rs.number_of_entries):
        e = rs.get_entry(i)
        tag = '%04x%04x' % (e.entry_type, e.value_type)
        d = e.data
        if e.value_type == 0x1F:
            v = utf16(d) if d is not None else ''
        elif e.value_type == 0x03:
            v = int.from_bytes(d[:4], 'little', signed=True) if d else 0
        elif e.value_type == 0x0B:
            v = bool(d[0]) if d else False
        elif e.value_type == 0x40:
            v = int.from_bytes(d, 'little') if d else 0
        else:
            v = d.hex() if d is not None else ''
        out[tag] = v
    return out


def message_json(m):
    p = props_of(m)
    msg = {
        'subject': m.subject,
        'class': p.get('001a001f'),
        'sender': m.sender_name,
        'body': m.plain_text_body.decode('utf-8', 'replace') if m.plain_text_body else None,
        'html': m.html_body.decode('utf-8', 'replace') if m.html_body else None,
        'flags': p.get('0e070003'),
        'size': p.get('0e080003'),
        'delivery': p.get('0e060040'),
        'props': p,
        'attachments': [],
    }
    for i in range(m.number_of_attachments):
        a = m.get_attachment(i)
        ap = props_of(a)
        data = a.read_buffer(a.size) if a.size else b''
        msg['attachments'].append({
            'name': ap.get('3707001f') or ap.get('3704001f'),
            'size': a.size,
            'sha256': hashlib.sha256(data).hexdigest(),
            'method': ap.get('37050003'),
            'content_id': ap.get('3712001f'),
            'mime': ap.get('370e001f'),
        })
    return msg


def folder_json(f, path):
    out = {'path': path, 'name': f.name or '', 'messages': [], 'folders': []}
    for i in range(f.number_of_sub_messages):
        out['messages'].append(message_json(f.get_sub_message(i)))
    for i in range(f.number_of_sub_folders):
        s = f.get_sub_folder(i)
        out['folders'].append(folder_json(s, path + '/' + (s.name or '')))
    return out


def cmd_pypff(path):
    import pypff
    f = pypff.file()
    f.open(path)
    return folder_json(f.get_root_folder(), '')


def attachment_json(part):
    data = part.get_payload(decode=True) or b''
    return {
        'filename': part.get_filename(),
        'content_type': part.get_content_type(),
        'content_id': part.get('Content-ID'),
        'size': len(data),
        'sha256': hashlib.sha256(data).hexdigest(),
    }


def collect(part, out):
    ctype = part.get_content_type()
    if ctype == 'message/rfc822':
        out['attachments'].append({'embedded': eml_json(part.get_payload(0))})
        return
    if part.is_multipart():
        for p in part.get_payload():
            collect(p, out)
        return
    disp = part.get_content_disposition()
    if disp is None and ctype == 'text/plain' and out['text'] is None:
        out['text'] = part.get_content()
    elif disp is None and ctype == 'text/html' and out['html'] is None:
        out['html'] = part.get_content()
    else:
        out['attachments'].append(attachment_json(part))


def eml_json(m):
    def header(name):
        v = m[name]
        return str(v) if v is not None else None
    out = {'subject': header('Subject'), 'from': header('From'), 'to': header('To'), 'cc': header('Cc'),
           'text': None, 'html': None, 'attachments': []}
    collect(m, out)
    return out


def cmd_eml(root):
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith('.eml'):
                continue
            full = os.path.join(dirpath, name)
            with open(full, 'rb') as fh:
                raw = fh.read()
            # readpst starts embedded messages with an mbox "From " line; drop it
            raw = re.sub(rb'(Content-Type: message/rfc822\r?\n(?:[^\r\n]+\r?\n)*\r?\n)>?From [^\n]*\n', rb'\1', raw)
            m = email.message_from_bytes(raw, policy=email.policy.default)
            out[os.path.relpath(full, root)] = eml_json(m)
    return out


def cmd_pffexport(root):
    out = {}
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        entry = {}
        if 'Recipients.txt' in files:
            with open(os.path.join(dirpath, 'Recipients.txt'), encoding='utf-8', errors='replace') as fh:
                entry['recipients'] = fh.read()
        if 'OutlookHeaders.txt' in files:
            with open(os.path.join(dirpath, 'OutlookHeaders.txt'), encoding='utf-8', errors='replace') as fh:
                entry['headers'] = fh.read()
        for body in ('Message.txt', 'Message.html'):
            if body in files:
                with open(os.path.join(dirpath, body), 'rb') as fh:
                    entry[body] = fh.read().decode('utf-8', 'replace')
        if os.path.basename(dirpath) == 'Attachments':
            entry['files'] = {}
            for name in files:
                with open(os.path.join(dirpath, name), 'rb') as fh:
                    entry['files'][name] = hashlib.sha256(fh.read()).hexdigest()
        out[rel] = entry
    return out


def main():
    cmd, arg = sys.argv[1], sys.argv[2]
    result = {'pypff': cmd_pypff, 'eml': cmd_eml, 'pffexport': cmd_pffexport}[cmd](arg)
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1)


if __name__ == '__main__':
    main()
