#!/usr/bin/python3
"""How much of each message a conversion keeps: every fixture PST converted to PST and to MSG by the
given mailvert-cli, then counted by independent readers (pypff for PST, olefile for MSG).

    measure_fidelity.py MAILVERT_CLI FIXTURE.pst...

Prints per output format: messages, properties per message (source, written), and how many of the
source's unread messages, HTML bodies, compressed RTF bodies and named properties the output keeps.
Embedded messages, recipients and attachments are not counted here; the property-diff test
compares those property by property.
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

import olefile
import pypff


def pst_messages(path):
    f = pypff.file()
    f.open(path)
    out = []

    def walk(folder):
        for m in folder.sub_messages:
            try:
                entries = {e.entry_type: (e.value_type, e.data) for e in m.record_sets[0].entries}
            except (IOError, OSError):
                continue
            out.append(entries)
        for sub in folder.sub_folders:
            walk(sub)

    walk(f.root_folder)
    return out


def msg_message(path):
    ole = olefile.OleFileIO(path)
    stream = ole.openstream("__properties_version1.0").read()
    entries = {}
    for at in range(32, len(stream) - 15, 16):
        tag = struct.unpack("<I", stream[at:at + 4])[0]
        entries[tag >> 16] = (tag & 0xFFFF, stream[at + 8:at + 16])
    return entries


def is_mail(entries):
    cls = entries.get(0x001A)
    if not cls or cls[1] is None:
        return False
    t, raw = cls
    text = raw.decode("utf-16-le" if t == 0x001F else "latin-1", errors="replace").split("\x00")[0]
    return text.upper().startswith("IPM.NOTE") or text.upper() == "IPM"


def figures(messages):
    n = len(messages)
    props = sum(len(m) for m in messages)
    unread = sum(1 for m in messages if 0x0E07 in m and m[0x0E07][1] and not (m[0x0E07][1][0] & 1))
    html = sum(1 for m in messages if 0x1013 in m)
    rtf = sum(1 for m in messages if 0x1009 in m)
    named = sum(sum(1 for k in m if k >= 0x8000) for m in messages)
    return n, props, unread, html, rtf, named


def main():
    cli, fixtures = sys.argv[1], sys.argv[2:]
    totals = {k: [0] * 6 for k in ("source", "pst", "msg")}
    with tempfile.TemporaryDirectory() as work:
        for i, fixture in enumerate(fixtures):
            try:
                source = [m for m in pst_messages(fixture) if is_mail(m)]
            except (IOError, OSError):
                continue
            out = os.path.join(work, str(i))
            subprocess.run([cli, "convert", fixture, "--to", "pst", "--out", out + "p"], capture_output=True)
            subprocess.run([cli, "convert", fixture, "--to", "msg", "--out", out + "m"], capture_output=True)
            written = []
            for p in glob.glob(out + "p/*.pst"):
                written += pst_messages(p)
            msgs = [msg_message(p) for p in glob.glob(out + "m/**/*.msg", recursive=True)]
            for key, items in (("source", source), ("pst", written), ("msg", msgs)):
                for j, v in enumerate(figures(items)):
                    totals[key][j] += v
    print("%-7s %9s %12s %7s %5s %5s %7s" % ("", "messages", "props/mail", "unread", "html", "rtf", "named"))
    for key in ("source", "pst", "msg"):
        n, props, unread, html, rtf, named = totals[key]
        print("%-7s %9d %12.1f %7d %5d %5d %7d" % (key, n, props / n if n else 0, unread, html, rtf, named))


main()
