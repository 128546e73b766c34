#!/usr/bin/python3
"""Compares, over mailboxes, the fields a mail client uses as the source holds them with the EML files
of a conversion: Mailvert's (mailvert-cli convert --to eml --all-items) and, with --peer, readpst -e's
on the same sources; and the contacts, appointments and tasks written beside them (item_files.py). The source is read with pypff, the EML files with Python's email package (policy default);
every defect the parser reports is counted.

A source mail and an EML file are paired by their subject within one source; a field counts for a
conversion when the paired file carries it with the source's value (the same message identifiers,
the same number of Received fields, the same sender name or address, ...).

usage: eml_fidelity.py --cli MAILVERT_CLI --work DIR [--peer] [--check] SOURCE...
Prints the table. With --check, exit status 1 when Mailvert's column is below the source's count on
a row it covers fully, below readpst's on any row (with --peer), or a written file has defects."""
import argparse
import email
import email.parser
import email.policy
import email.utils
import os
import re
import subprocess
import sys

import pypff

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import item_files  # noqa: E402

# (key, label, how Mailvert's column must compare: "all" = equal to the source's count,
# "peer" = at least readpst's, None = reported only)
ROWS = [
    ("mails", "mails (IPM.Note)", "all"),
    ("html", "HTML body", "all"),
    ("rtf_html", "HTML recovered from RTF (of them)", "all"),
    ("both", "plain and HTML bodies", "all"),
    ("in_reply_to", "In-Reply-To", "all"),
    ("references", "References", "all"),
    ("reply_to", "Reply-To", "all"),
    ("received", "Received chain (transport headers)", "all"),
    ("from_name", "From name", "all"),
    ("from_address", "From with the source's address", "all"),
    ("read", "read state (read mails)", "all"),
    ("unread", "unread state (unread mails)", "all"),
    ("high", "high importance", "all"),
    ("rtf", "native RTF body kept", "all"),
    ("defects", "files with parser defects", None),
    # The other items (with --all-items): paired by name, read back with vobject (item_files.py).
    ("contacts", "contacts written (.vcf)", "all"),
    ("contact_email", "  with every e-mail address", "all"),
    ("events", "appointments and meetings written (.ics)", "all"),
    ("event_start", "  with the start", "all"),
    ("event_rrule", "  with the recurrence", "all"),
    ("tasks", "tasks written (.ics)", "all"),
    ("unparsed", ".vcf and .ics files that do not parse", None),
]
ITEM_ROWS = ("contacts", "contact_email", "events", "event_start", "event_rrule", "tasks", "unparsed")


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


def subject_key(s):
    s = re.sub(r"[\x00-\x1f\x7f]", "", s or "")
    return " ".join(s.split()).casefold()


def ids(s):
    return tuple(re.findall(r"<[^<>\s]+>", s or ""))


def address(s):
    s = (s or "").strip()
    if s.lower().startswith(("smtp:", "sip:")):
        s = s.split(":", 1)[1]
    s = s.strip("<> ")
    return s.casefold() if "@" in s and " " not in s else ""


def name(s):
    return " ".join((s or "").strip().strip("'\"").split()).casefold()


def source_mails(path):
    """Per IPM.Note mail (what the EML export writes): its subject key and the fields it holds."""
    mails = []
    f = pypff.file()
    f.open(path)
    parser = email.parser.HeaderParser(policy=email.policy.compat32)

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            try:
                m = folder.get_sub_message(i)
            except Exception:
                continue
            if type(m).__name__ != "message":
                continue
            es = entries(m)
            if text(es.get(0x001A)).lower() != "ipm.note":
                continue
            block = text(es.get(0x007D))
            hdr = parser.parsestr(block.replace("\r\n", "\n") + "\n\n") if block else None
            h = (lambda k: str(hdr.get(k) or "")) if hdr is not None else (lambda k: "")
            html = es.get(0x1013) is not None and bool(es[0x1013].data)
            plain = bool(text(es.get(0x1000)))
            try:
                rtf = m.rtf_body
            except Exception:
                rtf = None
            rtf_html = bool(rtf) and b"\\fromhtml1" in rtf[:4096]
            fields = {"mails": True}
            fields["html"] = html or rtf_html
            fields["rtf_html"] = rtf_html and not html
            fields["both"] = plain and (html or rtf_html)
            fields["rtf"] = bool(rtf) and not rtf_html and b"\\fromtext" not in rtf[:4096] and not html
            fields["in_reply_to"] = ids(text(es.get(0x1042)) or h("In-Reply-To"))
            fields["references"] = ids(text(es.get(0x1039)) or h("References"))
            fields["reply_to"] = bool(text(es.get(0x0050)) or h("Reply-To"))
            fields["received"] = len(hdr.get_all("Received") or []) if hdr is not None else 0
            header_from = email.utils.getaddresses([h("From")]) if h("From") else []
            names = {name(text(es.get(0x0042))), name(text(es.get(0x0C1A)))} | {name(n) for n, _ in header_from}
            names.discard("")
            fields["from_name"] = names
            addresses = {address(text(es.get(t))) for t in (0x5D02, 0x5D01, 0x0065, 0x0C1F)}
            addresses |= {address(a) for _, a in header_from}
            addresses.discard("")
            fields["from_address"] = addresses
            flags = integer(es.get(0x0E07))
            fields["read"] = flags is not None and bool(flags & 1)
            fields["unread"] = flags is not None and not flags & 1
            fields["high"] = integer(es.get(0x0017)) == 2
            mails.append((subject_key(text(es.get(0x0037))), fields))
        for j in range(folder.number_of_sub_folders):
            try:
                walk(folder.get_sub_folder(j))
            except Exception:
                pass

    walk(f.get_root_folder())
    f.close()
    return mails


def parts(msg):
    """The leaf parts of the message itself (not of messages attached to it)."""
    if msg.is_multipart():
        for p in msg.iter_parts():
            if p.get_content_type() == "message/rfc822":
                continue
            yield from parts(p)
    else:
        yield msg


def eml_files(root):
    """Per .eml file under `root`: its subject key and the fields it carries; and the defect count."""
    files, defective = [], 0
    for dirpath, _, names in os.walk(root):
        for fname in names:
            if not fname.lower().endswith(".eml"):
                continue
            with open(os.path.join(dirpath, fname), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            defects = list(msg.defects)
            for part in msg.walk():
                defects += part.defects
            for _, v in msg.items():
                defects += getattr(v, "defects", [])
            defective += bool(defects)
            leaves = list(parts(msg))
            types = [p.get_content_type() for p in leaves]
            fields = {"mails": True}
            fields["html"] = fields["rtf_html"] = "text/html" in types
            fields["both"] = "text/html" in types and "text/plain" in types
            fields["rtf"] = any(p.get_content_type() in ("text/rtf", "application/rtf") or
                                (p.get_filename() or "").lower().endswith(".rtf") for p in leaves)
            fields["in_reply_to"] = ids(str(msg["In-Reply-To"] or ""))
            fields["references"] = ids(str(msg["References"] or ""))
            try:
                fields["reply_to"] = any("@" in a.addr_spec for a in msg["Reply-To"].addresses)
            except Exception:
                fields["reply_to"] = False
            fields["received"] = len(msg.get_all("Received") or [])
            try:
                boxes = list(msg["From"].addresses)
                groups = [g.display_name for g in msg["From"].groups if g.display_name is not None]
            except Exception:
                boxes, groups = [], []
            fields["from_name"] = {name(a.display_name) for a in boxes} | {name(g) for g in groups}
            fields["from_address"] = {address(a.addr_spec) for a in boxes}
            status = str(msg["Status"] or "").upper()
            fields["read"] = "R" in status
            fields["unread"] = "R" not in status
            fields["high"] = str(msg["Importance"] or "").lower() == "high" or \
                str(msg["X-Priority"] or "").strip().startswith(("1", "2"))
            files.append((subject_key(str(msg["Subject"] or "")), fields))
    return files, defective


def carries(key, want, got):
    """Whether an EML file's value `got` carries the source's value `want` of field `key`."""
    if key in ("from_name", "from_address"):
        return bool(want & got)
    if key == "received":
        return got == want
    return got == want if isinstance(want, tuple) else bool(got)


def held(key, want):
    return bool(want)


def compare(sources, outputs):
    """Per row: the source mails holding the field, and those whose paired file carries it."""
    have = {k: 0 for k, _, _ in ROWS}
    kept = {k: 0 for k, _, _ in ROWS}
    groups = {}
    for subject, fields in outputs:
        groups.setdefault(subject, []).append(fields)
    for k, _, _ in ROWS:
        if k == "defects" or k in ITEM_ROWS:
            continue
        used = {s: [False] * len(v) for s, v in groups.items()}
        for subject, fields in sources:
            if not held(k, fields[k]):
                continue
            have[k] += 1
            candidates = groups.get(subject, [])
            for i, out in enumerate(candidates):
                if not used[subject][i] and carries(k, fields[k], out[k]):
                    used[subject][i] = True
                    kept[k] += 1
                    break
    return have, kept


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("sources", nargs="+")
    args = ap.parse_args()
    cols = ["source", "mailvert"] + (["readpst"] if args.peer else [])
    total = {c: {k: 0 for k, _, _ in ROWS} for c in cols}
    failures = []
    for i, src in enumerate(args.sources):
        mails = source_mails(src)
        items_work = os.path.join(args.work, "items-%d" % i)
        os.makedirs(items_work, exist_ok=True)
        items = item_files.source_rows(item_files.pff_items(src, items_work))
        out = os.path.join(args.work, "mailvert-%d" % i)
        subprocess.run([args.cli, "convert", src, "--to", "eml", "--all-items", "--out", out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        files, defective = eml_files(out)
        have, kept = compare(mails, files)
        item_have, item_kept = item_files.compare(items, item_files.output_rows(out), {})
        for k in ITEM_ROWS:
            have[k], kept[k] = item_have[k], item_kept[k]
        if kept["unparsed"]:
            failures.append("%s: %d .vcf or .ics files do not parse" % (os.path.basename(src), kept["unparsed"]))
        have["unparsed"] = 0
        for k in have:
            total["source"][k] += have[k]
            total["mailvert"][k] += kept[k]
        total["mailvert"]["defects"] += defective
        for k, _, rule in ROWS:
            if rule == "all" and kept[k] < have[k]:
                failures.append("%s: %s %d of %d" % (os.path.basename(src), k, kept[k], have[k]))
        if defective:
            failures.append("%s: %d files with defects" % (os.path.basename(src), defective))
        if args.peer:
            peer = os.path.join(args.work, "readpst-%d" % i)
            os.makedirs(peer, exist_ok=True)
            subprocess.run(["readpst", "-e", "-q", "-j", "0", "-o", peer, src], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            files, defective = eml_files(peer)
            _, kept = compare(mails, files)
            _, item_kept = item_files.compare(items, item_files.output_rows(peer), {})
            for k in ITEM_ROWS:
                kept[k] = item_kept[k]
            for k in kept:
                total["readpst"][k] += kept[k]
            total["readpst"]["defects"] += defective
    print("| field | " + " | ".join(cols) + " |")
    print("|---|" + "---|" * len(cols))
    for k, label, _ in ROWS:
        print("| %s | %s |" % (label, " | ".join(str(total[c][k]) for c in cols)))
    if args.peer:
        for k, label, _ in ROWS:
            worse = total["mailvert"][k] > total["readpst"][k] if k in ("defects", "unparsed") else \
                total["mailvert"][k] < total["readpst"][k]
            if worse:
                failures.append("below readpst: %s (%d, readpst %d)" % (label, total["mailvert"][k], total["readpst"][k]))
    for f in failures:
        print("FAIL " + f)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
