#!/usr/bin/python3
"""Checks a conversion made by `mailvert-cli convert --json` against its source mailbox.

The source is read by libpff's own tools (pffexport for headers, recipients, bodies and attachment
bytes; pypff for message classes); the output by readers that share no code with the converter:
Python's email package for EML, msgconvert (Email::Outlook::Message) for MSG, readpst (libpst) and
pstcheck for PST. Every e-mail the source holds in the converted folders must be in the output with
its subject, sender, recipients, body text and attachment bytes.

usage: e2e_check.py [--reference SAME.pst] SOURCE.pst WORKDIR REPORT.json...
(one report per conversion of SOURCE, any of the three formats). With --reference, what the source
holds is read from SAME.pst instead: the same mailbox written in a layout libpff reads whole (libpff
20180714 returns nothing of a value below a compressed XBLOCK of a 4K store). Prints one line per
problem; exit status 0 when there is none, 1 otherwise.
"""
import email
import email.policy
import hashlib
import html
import json
import mailbox
import os
import re
import subprocess
import sys
from email.utils import getaddresses

import pypff

HERE = os.path.dirname(os.path.abspath(__file__))
PSTCHECK = os.path.join(HERE, "..", "..", "..", "shared", "tools", "pstcheck", "pstcheck.py")

problems = []
notes = []


def problem(text):
    problems.append(text)


def norm_text(s):
    return " ".join((s or "").split())


def html_to_text(s):
    s = re.sub(r"(?is)<(script|style|head)\b.*?</\1\s*>", " ", s or "")
    s = re.sub(r"(?s)<!--.*?-->", " ", s)
    s = re.sub(r"(?s)<[^>]*>", " ", s)
    return norm_text(html.unescape(s)).replace("\u00a0", " ")


def sha(data):
    return hashlib.sha256(data).hexdigest()[:16]


# ----------------------------------------------------------------------------------------- source

def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    for enc in ("utf-8", "cp1252"):
        try:
            return data.decode(enc)
        except UnicodeDecodeError:
            pass
    return data.decode("latin-1")


def parse_fields(path):
    fields = {}
    if not os.path.exists(path):
        return fields
    for line in read_text(path).splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            fields.setdefault(k.strip(), v.strip())
    return fields


def parse_recipients(path):
    out = []
    if not os.path.exists(path):
        return out
    block = {}
    for line in read_text(path).splitlines() + [""]:
        if not line.strip():
            if block:
                out.append(block)
            block = {}
            continue
        if ":" in line:
            k, v = line.split(":", 1)
            block[k.strip()] = v.strip()
    return [{"name": r.get("Display name", ""), "address": r.get("Email address", ""),
             "type": r.get("Recipient type", "To")} for r in out]


def message_class(msg):
    for rs in msg.record_sets:
        for e in rs.entries:
            if e.entry_type == 0x001A:
                try:
                    return e.data_as_string or ""
                except Exception:
                    return ""
    return ""


def is_mail_class(cls):
    c = (cls or "").lower()
    return c == "" or c == "ipm.note" or c.startswith("ipm.note.") or c.startswith("report.")


def msg_class(path):
    import olefile
    with olefile.OleFileIO(path) as ole:
        return ole.openstream("__substg1.0_001A001F").read().decode("utf-16-le").rstrip("\0")


def entry_string(msg, entry_type):
    for rs in msg.record_sets:
        for e in rs.entries:
            if e.entry_type == entry_type:
                try:
                    return e.data_as_string or ""
                except Exception:
                    return ""
    return ""


def strip_subject_prefix(s):
    # A stored subject may begin with 0x01 and one character that gives the prefix length.
    return s[2:] if s.startswith("\x01") and len(s) >= 2 else s


def source_messages(pst, export_dir):
    """{folder path: [item dict in the mailbox's order]}: the e-mails libpff reads in full, every other
    item (contact, appointment, ...) by its class and subject, marked "other"."""
    f = pypff.file()
    f.open(pst)
    out = {}

    def walk(folder, path, export_path):
        items = []
        for i in range(folder.number_of_sub_messages):
            d = os.path.join(export_path, "Message%05d" % (i + 1))
            m = folder.get_sub_message(i)
            if not os.path.isdir(d):  # not an e-mail for libpff (contact, appointment, ...)
                items.append({"where": "%s/item %d" % (path, i + 1), "class": message_class(m),
                              "subject": strip_subject_prefix(entry_string(m, 0x0037) or "").strip(), "other": True})
                continue
            hdr = parse_fields(os.path.join(d, "OutlookHeaders.txt"))
            body_plain = os.path.join(d, "Message.txt")
            body_html = os.path.join(d, "Message.html")
            atts, embedded = [], 0
            ad = os.path.join(d, "Attachments")
            if os.path.isdir(ad):
                for name in sorted(os.listdir(ad)):
                    p = os.path.join(ad, name)
                    if os.path.isdir(p):
                        embedded += 1
                    else:
                        with open(p, "rb") as fh:
                            atts.append(sha(fh.read()))
            items.append({
                "where": "%s/%s" % (path, os.path.basename(d)),
                "class": message_class(m),
                "subject": strip_subject_prefix(entry_string(m, 0x0037) or "").strip(),
                "sender_name": entry_string(m, 0x0042).strip() or hdr.get("Sent representing name", ""),
                "sender_address": entry_string(m, 0x0065).strip(),
                "recipients": parse_recipients(os.path.join(d, "Recipients.txt")),
                "plain": read_text(body_plain).strip() if os.path.exists(body_plain) else "",
                "html": read_text(body_html).strip() if os.path.exists(body_html) else "",
                "rtf_only": not os.path.exists(body_plain) and not os.path.exists(body_html)
                            and os.path.exists(os.path.join(d, "Message.rtf")),
                "attachments": sorted(atts),
                "embedded": embedded,
            })
        if path:
            out[path] = items
        for j in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(j)
            name = sub.name or ""
            walk(sub, path + "/" + name if path else name, os.path.join(export_path, name))

    walk(f.get_root_folder(), "", export_dir)
    f.close()
    return out


# ----------------------------------------------------------------------------------------- output

def parse_eml_file(path):
    with open(path, "rb") as f:
        return parse_own(email.message_from_binary_file(f, policy=email.policy.default))


def parse_own(msg):
    """Fields of `msg`, not counting what is inside its embedded messages."""
    fields = {"subject": str(msg.get("Subject", "") or "")}
    def addresses(h):
        out = []
        for value in msg.get_all(h, []):
            groups = getattr(value, "groups", None)
            if groups is None:
                out += [(n, a.lower()) for n, a in getaddresses([str(value)])]
                continue
            for g in groups:
                if g.display_name is not None:
                    out.append((g.display_name, ""))  # a name without address: an empty group
                out += [(a.display_name, a.addr_spec.lower()) for a in g.addresses]
        return out
    for h in ("From", "To", "Cc", "Bcc"):
        fields[h.lower()] = addresses(h)
    plain, htm, atts, embedded = "", "", [], 0

    def visit(part):
        nonlocal plain, htm, embedded
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            embedded += 1
            return
        if part.is_multipart() or part.get_content_maintype() == "multipart":
            if part.is_multipart():  # a multipart without parts holds nothing
                for sub in part.iter_parts():
                    visit(sub)
            return
        disp = part.get_content_disposition()
        fname = part.get_filename()
        if ctype in ("text/rtf", "application/rtf") and (
                (not fname and disp != "attachment") or (fname or "").lower() == "rtf-body.rtf"):
            # The RTF body: a body part of its own (ours, msgconvert's) or readpst's "rtf-body.rtf".
            return
        if disp == "attachment" or fname or ctype not in ("text/plain", "text/html"):
            atts.append(sha(part.get_payload(decode=True) or b""))
        elif ctype == "text/plain" and not plain:
            plain = part.get_content()
        elif ctype == "text/html" and not htm:
            htm = part.get_content()

    visit(msg)
    fields.update(plain=plain, html=htm, attachments=sorted(atts), embedded=embedded)
    return fields


def as_output(rec):
    """A message read with pffexport, in the shape parse_own gives."""
    lists = {"to": [], "cc": [], "bcc": []}
    for r in rec["recipients"]:
        lists[{"cc": "cc", "bcc": "bcc"}.get(r["type"].lower(), "to")].append((r["name"], r["address"].lower()))
    return {"subject": rec["subject"], "from": [(rec["sender_name"], rec["sender_address"].lower())],
            "to": lists["to"], "cc": lists["cc"], "bcc": lists["bcc"], "plain": rec["plain"], "html": rec["html"],
            "attachments": rec["attachments"], "embedded": rec["embedded"]}


CODEPAGES = {65001: "utf-8", 28591: "latin-1", 1252: "cp1252", 20127: "ascii"}


def parse_msg_file(path):
    """The fields of an .msg file read straight from its compound file ([MS-OXMSG])."""
    import olefile
    ole = olefile.OleFileIO(path)

    def props(prefix):
        data = ole.openstream(prefix + "__properties_version1.0").read()
        header = 32 if prefix == "" else (24 if prefix.startswith("__substg") else 8)
        out = {}
        for off in range(header, len(data) - 15, 16):
            tag = int.from_bytes(data[off:off + 4], "little")
            out[tag] = data[off + 8:off + 16]
        return out

    def string(prefix, prop):
        name = prefix + "__substg1.0_%04X001F" % prop
        if ole.exists(name):
            return ole.openstream(name).read().decode("utf-16-le").rstrip("\x00")
        name = prefix + "__substg1.0_%04X001E" % prop
        if ole.exists(name):
            return ole.openstream(name).read().decode("cp1252", "replace").rstrip("\x00")
        return ""

    def binary(prefix, prop):
        name = prefix + "__substg1.0_%04X0102" % prop
        return ole.openstream(name).read() if ole.exists(name) else None

    top = props("")
    cpid = int.from_bytes(top.get(0x3FDE0003, b"\0" * 8)[:4], "little", signed=True)
    html = binary("", 0x1013)
    out = {"subject": string("", 0x0037),
           "from": [(string("", 0x0042) or string("", 0x0C1A),
                     (string("", 0x5D02) or string("", 0x0065) or string("", 0x5D01)).lower())],
           "to": [], "cc": [], "bcc": [],
           "plain": string("", 0x1000),
           "html": html.decode(CODEPAGES.get(cpid, "cp%d" % cpid), "replace") if html else "",
           "attachments": [], "embedded": 0}
    for entry in ole.listdir(streams=False, storages=True):
        if len(entry) != 1:
            continue
        name = entry[0]
        prefix = name + "/"
        if name.startswith("__recip_version1.0_"):
            rp = props(prefix)
            kind = int.from_bytes(rp.get(0x0C150003, b"\1\0\0\0")[:4], "little")
            addr = string(prefix, 0x39FE) or string(prefix, 0x3003)
            out[{1: "to", 2: "cc", 3: "bcc"}.get(kind, "to")].append((string(prefix, 0x3001), addr.lower()))
        elif name.startswith("__attach_version1.0_"):
            if ole.exists(prefix + "__substg1.0_3701000D"):
                out["embedded"] += 1
            else:
                out["attachments"].append(sha(binary(prefix, 0x3701) or b""))
    out["attachments"].sort()
    ole.close()
    return out


def ascii_only(fields):
    texts = [fields["subject"]] + [n for k in ("from", "to", "cc", "bcc") for n, _ in fields[k]]
    return all(ord(c) < 128 for t in texts for c in t)


# --------------------------------------------------------------------------------------- compare

def compare(src, out, label):
    def bad(what):
        problem("%s (%s): %s" % (label, src["where"], what))

    if norm_text(out["subject"]) != norm_text(src["subject"]):
        bad("subject %r, expected %r" % (out["subject"], src["subject"]))
    # sender
    if src["sender_name"] or "@" in src["sender_address"]:
        names = " ".join(n for n, _ in out["from"])
        addrs = [a for _, a in out["from"]]
        if "@" in src["sender_address"]:
            if src["sender_address"].lower() not in addrs:
                bad("sender address %r not in From %r" % (src["sender_address"], out["from"]))
        elif src["sender_name"] and \
                norm_text(src["sender_name"]).lower() not in norm_text(names + " " + " ".join(addrs)).lower():
            bad("sender %r not in From %r" % (src["sender_name"], out["from"]))
    # recipients
    headers = {"To": out["to"], "CC": out["cc"], "BCC": out["bcc"]}
    for r in src["recipients"]:
        kind = {"to": "To", "cc": "CC", "bcc": "BCC"}.get(r["type"].lower(), "To")
        got = headers[kind]
        if kind == "BCC" and not got:
            got = out["to"] + out["cc"] + out["bcc"]
        if "@" in r["address"]:
            if r["address"].lower() not in [a for _, a in got]:
                bad("%s recipient %r missing from %r" % (kind, r["address"], got))
        elif r["name"]:
            shown = norm_text(" ".join(n + " " + a for n, a in got)).lower()
            if norm_text(r["name"]).lower() not in shown:
                bad("%s recipient %r missing from %r" % (kind, r["name"], got))
    # body
    if src["plain"]:
        if norm_text(out["plain"]) != norm_text(src["plain"]):
            a, b = norm_text(out["plain"]), norm_text(src["plain"])
            i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
            bad("plain body differs at %d: %r vs %r" % (i, a[i:i + 60], b[i:i + 60]))
    elif src["html"]:
        want = html_to_text(src["html"])
        got = html_to_text(out["html"]) if out["html"] else norm_text(out["plain"])
        if want != got:
            i = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]), min(len(got), len(want)))
            bad("HTML body text differs at %d: %r vs %r" % (i, got[i:i + 60], want[i:i + 60]))
    elif src["rtf_only"]:
        notes.append("%s: RTF-only body, not read by the mailbox reader" % src["where"])
    # attachments
    if out["attachments"] != src["attachments"]:
        missing = [h for h in src["attachments"] if h not in out["attachments"]]
        extra = [h for h in out["attachments"] if h not in src["attachments"]]
        bad("attachments differ: %d missing, %d unexpected (of %d)" % (len(missing), len(extra), len(src["attachments"])))
    if out["embedded"] != src["embedded"]:
        bad("embedded messages: %d, expected %d" % (out["embedded"], src["embedded"]))


def match_by_content(srcs, outs, label):
    """Pairs source and output messages of one folder by subject and attachments (PST output,
    whose order a reader may not keep)."""
    remaining = list(outs)
    for s in srcs:
        best = None
        for o in remaining:
            if norm_text(o["subject"]) == norm_text(s["subject"]) and o["attachments"] == s["attachments"]:
                best = o
                break
        if best is None:
            for o in remaining:
                if norm_text(o["subject"]) == norm_text(s["subject"]):
                    best = o
                    break
        if best is None:
            problem("%s (%s): no message with subject %r in the output" % (label, s["where"], s["subject"]))
            continue
        remaining.remove(best)
        compare(s, best, label)
    return remaining


# ------------------------------------------------------------------------------------------ main

def check_report(report, src, work):
    """Checks one conversion; returns the number of messages it should have written."""
    fmt = report["to"]
    output = report["output"]
    all_items = report.get("allItems", False)
    work = os.path.join(work, fmt)
    os.makedirs(work, exist_ok=True)
    expected_total = 0

    if fmt in ("eml", "msg"):
        for folder in report["folders"]:
            items = src.get(folder["path"])
            if items is None:
                problem("folder %r not found in the source" % folder["path"])
                continue
            directory = os.path.join(output, folder["directory"])
            if not os.path.isdir(directory):
                problem("no directory %r for folder %r" % (directory, folder["path"]))
                continue
            files = {}
            # Numbers count every item of the folder; an item left out leaves a gap.
            written = [(n, m) for n, m in enumerate(items, 1)
                       if m["class"].lower() == "ipm.note" or (fmt == "msg" and all_items)]
            for n, m in written:
                p = os.path.join(directory, "%d.%s" % (n, fmt))
                if m["class"].lower() != "ipm.note" and os.path.exists(p) and msg_class(p) != m["class"]:
                    problem("%s: class %r, expected %r" % (p, msg_class(p), m["class"]))
            written_all, written = written, [(n, m) for n, m in written if m["class"].lower() == "ipm.note"]
            expected_total += len(written_all)
            present = sorted(int(x.split(".")[0]) for x in os.listdir(directory) if x.endswith("." + fmt))
            if present != [n for n, _ in written_all]:
                problem("%s %s: files %s, expected %s" % (fmt, folder["path"], present, [n for n, _ in written_all]))
            paths = [os.path.join(directory, "%d.%s" % (n, fmt)) for n, _ in written]
            paths = [p for p in paths if os.path.exists(p)]
            if fmt == "eml":
                parsed = [parse_eml_file(p) for p in paths]
            else:
                # Read straight from the compound file; msgconvert gives a second opinion on the
                # attachments, and on the headers where it can: it writes non-ASCII header text
                # unencoded (which also garbles the rest of its output) and leaves Bcc out.
                parsed = [parse_msg_file(p) for p in paths]
                if paths:
                    box = os.path.join(work, "msg-%d.mbox" % len(os.listdir(work)))
                    r = subprocess.run(["msgconvert", "--mbox", box] + paths, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
                    if r.returncode != 0:
                        problem("msgconvert failed on %s: %s" % (directory, r.stderr.decode(errors="replace")[-300:]))
                    mb = mailbox.mbox(box, factory=lambda f: email.message_from_binary_file(
                        f, policy=email.policy.default))
                    converted = [parse_own(m) for m in mb]
                    if len(converted) != len(paths):
                        problem("msgconvert read %d of %d files in %s" % (len(converted), len(paths), directory))
                    for p, direct, other in zip(paths, parsed, converted):
                        if other["attachments"] != direct["attachments"] or other["embedded"] != direct["embedded"]:
                            problem("%s: msgconvert sees other attachments" % p)
                        if ascii_only(direct) and norm_text(other["subject"]) != norm_text(direct["subject"]):
                            problem("%s: msgconvert reads the subject %r" % (p, other["subject"]))
            for (n, s), o in zip([w for w in written if os.path.exists(os.path.join(directory, "%d.%s" % (w[0], fmt)))],
                                 parsed):
                compare(s, o, "%s/%d.%s" % (folder["directory"], n, fmt))
    else:  # pst
        r = subprocess.run(["/usr/bin/python3", PSTCHECK, output], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            problem("pstcheck: " + r.stdout.decode(errors="replace")[-1500:])
        # libpff reads the whole of every message back (recipient rows included) ...
        exported = os.path.join(work, "output")
        subprocess.run(["pffexport", "-q", "-f", "all", "-t", exported, output], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        written = source_messages(output, exported + ".export")
        by_folder, others = {}, {}
        for path, items in written.items():
            parts = path.split("/")
            if len(parts) >= 2:  # the folders below the top of the store, by their path in it
                name = "\\".join(parts[1:]).lower()
                by_folder.setdefault(name, []).extend(as_output(i) for i in items if not i.get("other"))
                others.setdefault(name, []).extend((i["class"], norm_text(i["subject"])) for i in items if i.get("other"))
        # ... and libpst, which shares no code with it, must find the same messages and attachments.
        rp = os.path.join(work, "readpst")
        os.makedirs(rp, exist_ok=True)
        r = subprocess.run(["readpst", "-q", "-j", "0", "-e", "-D", "-o", rp, output], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        if r.returncode != 0:
            problem("readpst failed: %s" % r.stderr.decode(errors="replace")[-300:])
        by_readpst = {}
        for dirpath, _, files in os.walk(rp):
            # readpst writes <output>/<store name>/<folder path below the top>
            parts = os.path.relpath(dirpath, rp).split(os.sep)[1:]
            for x in files:
                if x.endswith(".eml"):
                    by_readpst.setdefault("\\".join(parts).lower(), []).append(
                        parse_eml_file(os.path.join(dirpath, x)))
        wanted = {}
        for folder in report["folders"]:
            items = src.get(folder["path"])
            if items is None:
                problem("folder %r not found in the source" % folder["path"])
                continue
            if not all_items:
                items = [i for i in items if is_mail_class(i["class"])]
            expected_total += len(items)
            wanted.setdefault(folder["pstFolder"].lower(), []).extend(items)
        for name, items in wanted.items():
            want_others = sorted((i["class"], norm_text(i["subject"])) for i in items if i.get("other"))
            if want_others != sorted(others.get(name, [])):
                problem("PST folder %s: items other than e-mail %s, expected %s" %
                        (name, sorted(others.get(name, [])), want_others))
            items = [i for i in items if not i.get("other")]
            if not items:
                continue
            left = match_by_content(items, by_folder.get(name, []), "PST folder " + name)
            if left:
                problem("PST folder %s: %d unexpected messages" % (name, len(left)))
            seen = by_readpst.get(name, [])
            want = sorted((norm_text(i["subject"]), tuple(i["attachments"])) for i in items)
            got = sorted((norm_text(o["subject"]), tuple(o["attachments"])) for o in seen)
            if want != got:
                problem("PST folder %s: readpst finds %d messages, %d of them unlike the source" %
                        (name, len(got), len([g for g in got if g not in want])))

    if report["written"] != expected_total:
        problem("%s: the run reports %d written, the source holds %d to write" % (fmt, report["written"], expected_total))
    if report.get("exitStatus") != 0:
        problem("%s: exit status %s" % (fmt, report.get("exitStatus")))
    return expected_total


def main():
    args = sys.argv[1:]
    reference = None
    if args[:1] == ["--reference"]:
        reference, args = args[1], args[2:]
    source, work = args[0:2]
    if reference:
        source = reference
    os.makedirs(work, exist_ok=True)
    export = os.path.join(work, "source")
    subprocess.run(["pffexport", "-q", "-f", "all", "-t", export, source], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    src = source_messages(source, export + ".export")
    counts = []
    for report_path in args[2:]:
        with open(report_path) as f:
            report = json.load(f)
        counts.append("%s %d" % (report["to"], check_report(report, src, work)))
    for p in problems:
        print("PROBLEM:", p)
    for n in notes:
        print("note:", n)
    print("checked %s; %d problems" % (", ".join(counts), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
