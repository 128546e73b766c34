#!/usr/bin/env python3
"""Writes the compressed RTF bodies of PST files (read with pypff) and MSG files (read with olefile)
into OUT/<file name>/, one set of files per message: N.lzfu (the property value as stored), N.rtf (the RTF as
libpff decompresses it; PST only), N.html and N.txt (the HTML and plain bodies when the message has
them). Usage: rtf_bodies.py OUT FILE... Prints one line per file: its name and the number of
messages written."""
import os
import sys


def write(out, name, data):
    if data:
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


def from_pst(path, out):
    import pypff
    store = pypff.file()
    store.open(path)
    count = 0

    def walk(folder):
        nonlocal count
        try:
            messages = list(folder.sub_messages)
        except Exception:
            messages = []
        for m in messages:
            raw = None
            try:
                for r in range(m.get_number_of_record_sets()):
                    for e in m.get_record_set(r).entries:
                        if e.entry_type == 0x1009 and e.value_type == 0x0102:
                            raw = e.data
            except Exception:
                continue
            if not raw:
                continue
            count += 1
            write(out, '%d.lzfu' % count, raw)
            for name, getter in (('rtf', 'get_rtf_body'), ('html', 'get_html_body'), ('txt', 'get_plain_text_body')):
                try:
                    write(out, '%d.%s' % (count, name), getattr(m, getter)())
                except Exception:
                    pass
        try:
            subs = list(folder.sub_folders)
        except Exception:
            subs = []
        for s in subs:
            walk(s)

    walk(store.get_root_folder())
    return count


def from_msg(path, out):
    import olefile
    ole = olefile.OleFileIO(path)

    def stream(name):
        return ole.openstream(name).read() if ole.exists(name) else None

    raw = stream('__substg1.0_10090102')
    if not raw:
        return 0
    write(out, '1.lzfu', raw)
    html = stream('__substg1.0_10130102')
    write(out, '1.html', html)
    text = stream('__substg1.0_1000001F')
    if text:
        write(out, '1.txt', text.decode('utf-16-le', 'replace').encode('utf-8'))
    return 1


def main():
    root = sys.argv[1]
    for path in sys.argv[2:]:
        out = os.path.join(root, os.path.basename(path))
        os.makedirs(out, exist_ok=True)
        try:
            count = from_msg(path, out) if path.lower().endswith('.msg') else from_pst(path, out)
        except Exception as e:
            print('%s failed: %s' % (os.path.basename(path), e), file=sys.stderr)
            count = 0
        print(os.path.basename(path), count)


if __name__ == '__main__':
    main()
