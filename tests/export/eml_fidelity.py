#!/usr/bin/python3
"""Counts, over mailboxes, the mails whose source holds a field a mail client uses, and the mails of an
EML conversion that carry it: Mailvert's (mailvert-cli convert --to eml) and, with --peer, readpst -e's
on the same sources. The source is read with pypff, the EML files with Python's email package
(policy default); every defect the parser reports is counted.

usage: eml_fidelity.py --cli MAILVERT_CLI --work DIR [--peer] [--check] SOURCE.pst...
Prints the table. With --check, exit status 1 when Mailvert's column is below the source's count
on a row Mailvert covers, or a written file has defects."""
import argparse
import email
import email.policy
import os
import subprocess
import sys

import pypff

ROWS = [
    ("mails", "mails"),
    ("html", "HTML body"),
    ("rtf_html", "HTML inside RTF (of them)"),
    ("both", "plain and HTML bodies"),
    ("in_reply_to", "In-Reply-To"),
    ("references", "References"),
    ("reply_to", "Reply-To"),
    ("received", "Received (transport headers)"),
    ("from_address", "From with an address"),
    ("read", "read state (read mails)"),
    ("high", "high importance"),
    ("rtf", "native RTF body kept"),
    ("defects", "files with parser defects"),
]
# Rows on which the conversion must reach the source's count.
CHECKED = ("html", "both")


def entries(msg):
    out = {}
    try:
        for rs in msg.record_sets:
            for e in rs.entries:
                out.setdefault(e.entry_type, e)
    except Exception:
        pass
    return out


def text(e):
    if e is None:
        return ""
    try:
        return (e.data_as_string or "").strip()
    except Exception:
        return ""


def integer(e):
    if e is None or not e.data or len(e.data) < 4:
        return None
    return int.from_bytes(e.data[:4], "little", signed=True)


def source_counts(path):
    counts = {k: 0 for k, _ in ROWS}
    f = pypff.file()
    f.open(path)

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            try:
                m = folder.get_sub_message(i)
            except Exception:
                continue
            if not isinstance(m, pypff.message) or type(m).__name__ != "message":
                continue
            es = entries(m)
            # The mails the EML export writes: class IPM.Note (other items are not written as EML).
            if text(es.get(0x001A)).lower() != "ipm.note":
                continue
            counts["mails"] += 1
            html = es.get(0x1013) is not None and bool(es[0x1013].data)
            plain = bool(text(es.get(0x1000)))
            rtf = None
            try:
                rtf = m.rtf_body
            except Exception:
                rtf = None
            rtf_html = bool(rtf) and b"\\fromhtml1" in rtf[:4096]
            if html or rtf_html:
                counts["html"] += 1
            if rtf_html and not html:
                counts["rtf_html"] += 1
            if plain and (html or rtf_html):
                counts["both"] += 1
            if rtf and not rtf_html and b"\\fromtext" not in rtf[:4096] and not html:
                counts["rtf"] += 1
            counts["in_reply_to"] += bool(text(es.get(0x1042)))
            counts["references"] += bool(text(es.get(0x1039)))
            counts["reply_to"] += bool(text(es.get(0x0050)))
            counts["received"] += "received:" in text(es.get(0x007D)).lower()
            counts["from_address"] += bool(text(es.get(0x0042)) or text(es.get(0x0C1A)) or text(es.get(0x0065)))
            flags = integer(es.get(0x0E07))
            counts["read"] += bool(flags is not None and flags & 1)
            counts["high"] += integer(es.get(0x0017)) == 2
        for j in range(folder.number_of_sub_folders):
            try:
                walk(folder.get_sub_folder(j))
            except Exception:
                pass

    walk(f.get_root_folder())
    f.close()
    return counts


def parts(msg):
    """The leaf content types of the message itself (not of messages attached to it)."""
    if msg.is_multipart():
        for p in msg.iter_parts():
            if p.get_content_type() == "message/rfc822":
                continue
            yield from parts(p)
    else:
        yield msg.get_content_type()


def eml_counts(root):
    counts = {k: 0 for k, _ in ROWS}
    for dirpath, _, files in os.walk(root):
        for name in files:
            if not name.lower().endswith(".eml"):
                continue
            with open(os.path.join(dirpath, name), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            defects = list(msg.defects)
            for part in msg.walk():
                defects += part.defects
            for _, v in msg.items():
                defects += getattr(v, "defects", [])
            counts["mails"] += 1
            counts["defects"] += bool(defects)
            types = list(parts(msg))
            counts["html"] += "text/html" in types
            counts["both"] += "text/html" in types and "text/plain" in types
            counts["rtf"] += "text/rtf" in types or any(
                p.get_filename() and p.get_filename().lower().endswith(".rtf") for p in msg.walk())
            counts["in_reply_to"] += msg["In-Reply-To"] is not None
            counts["references"] += msg["References"] is not None
            counts["reply_to"] += msg["Reply-To"] is not None
            counts["received"] += msg["Received"] is not None
            try:
                counts["from_address"] += any(a.addr_spec and "@" in a.addr_spec for a in msg["From"].addresses)
            except Exception:
                pass
            status = (msg["Status"] or "").upper()
            counts["read"] += "R" in status
            counts["high"] += (msg["Importance"] or "").lower() == "high" or (msg["X-Priority"] or "").startswith("1")
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("sources", nargs="+")
    args = ap.parse_args()
    total = {c: {k: 0 for k, _ in ROWS} for c in ("source", "mailvert", "readpst")}
    failures = []
    for i, src in enumerate(args.sources):
        s = source_counts(src)
        out = os.path.join(args.work, "mailvert-%d" % i)
        subprocess.run([args.cli, "convert", src, "--to", "eml", "--out", out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        m = eml_counts(out)
        for k in s:
            total["source"][k] += s[k]
            total["mailvert"][k] += m[k]
        for k in CHECKED:
            if m[k] < s[k]:
                failures.append("%s: %s %d of %d" % (os.path.basename(src), k, m[k], s[k]))
        if m["defects"]:
            failures.append("%s: %d files with defects" % (os.path.basename(src), m["defects"]))
        if args.peer:
            peer = os.path.join(args.work, "readpst-%d" % i)
            os.makedirs(peer, exist_ok=True)
            subprocess.run(["readpst", "-e", "-q", "-o", peer, src], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            p = eml_counts(peer)
            for k in p:
                total["readpst"][k] += p[k]
    cols = ["source", "mailvert"] + (["readpst"] if args.peer else [])
    print("| field | " + " | ".join(cols) + " |")
    print("|---|" + "---|" * len(cols))
    for k, label in ROWS:
        print("| %s | %s |" % (label, " | ".join(str(total[c][k]) for c in cols)))
    for f in failures:
        print("FAIL " + f)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
