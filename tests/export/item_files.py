#!/usr/bin/python3
"""Compares the contacts, appointments and tasks of mailboxes, as pffexport reads them from the
source, with the .vcf and .ics files of an EML conversion: Mailvert's (mailvert-cli convert --to eml
--all-items) and, with --peer, readpst -e's on the same sources. The files are read with vobject (a
reader of its own, not ours); a file it cannot read counts as not parsing.

A source item and an output component are paired by name (contacts: the display name, file-as,
subject or e-mail address; appointments and tasks: the summary). A field counts for a conversion when
the paired component carries the source's value: the same name, every e-mail address and telephone
number, the same start and end instant, location, summary, a recurrence rule where the source has a
recurrence (and the rule given with --rrule SUMMARY=RULE, when given), the same due date.

usage: item_files.py --cli MAILVERT_CLI --work DIR [--peer] [--check] [--rrule SUMMARY=RULE]... SOURCE...
Prints the table. With --check, exit status 1 when Mailvert's column is below the source's count on
a row, below readpst's on any row (with --peer), or a written file does not parse."""
import argparse
import datetime
import glob
import os
import re
import subprocess
import sys

import vobject

UTC = datetime.timezone.utc

ROWS = [
    ("contacts", "contacts"),
    ("contact_name", "  with the name"),
    ("contact_email", "  with every e-mail address"),
    ("contact_phone", "  with every telephone number"),
    ("events", "appointments and meetings"),
    ("event_summary", "  with the summary"),
    ("event_start", "  with the start"),
    ("event_end", "  with the end"),
    ("event_location", "  with the location"),
    ("event_rrule", "  with the recurrence (RRULE)"),
    ("tasks", "tasks"),
    ("task_summary", "  with the summary"),
    ("task_due", "  with the due date"),
    ("unparsed", "files that do not parse"),
]


def norm(s):
    return " ".join((s or "").split()).casefold()


def digits(s):
    return re.sub(r"[^0-9+]", "", s or "")


def pff_time(s):
    m = re.match(r"(\w{3} \d{2}, \d{4} \d{2}:\d{2}:\d{2})", s or "")
    if not m:
        return None
    t = datetime.datetime.strptime(m.group(1), "%b %d, %Y %H:%M:%S").replace(tzinfo=UTC)
    return None if t.year >= 4500 else t


def pff_items(source, work):
    """The contacts, appointments, meetings and tasks of `source` as pffexport reads them (the items
    of folders only, not those attached to other items)."""
    target = os.path.join(work, "pff")
    subprocess.run(["pffexport", "-q", "-m", "items", "-t", target, source], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    items = []
    for path in sorted(glob.glob(os.path.join(target + ".export", "**", "*.txt"), recursive=True)):
        kind = os.path.basename(path)[:-4]
        if kind not in ("Contact", "Appointment", "Meeting", "Task") or "/Attachments/" in path:
            continue
        fields, section = {}, None
        with open(path, encoding="utf-8", errors="replace") as fh:
            for line in fh:
                line = line.rstrip("\n")
                if line.endswith(":") and "\t" not in line:
                    section = line[:-1]
                    continue
                if ":" in line:
                    k, v = line.split(":", 1)
                    fields[(section, k.strip())] = v.strip()
        items.append((kind, fields))
    return items


def source_rows(items):
    contacts, events, tasks = [], [], []
    for kind, f in items:
        msg = lambda k: f.get(("Message", k), "")
        if kind == "Contact":
            c = lambda k: f.get(("Contact", k), "")
            names = {norm(msg("Display name")), norm(msg("Subject")), norm(c("File under")),
                     norm(" ".join(x for x in (c("Given name"), c("Surname")) if x))}
            names.discard("")
            emails = {c("Email address %d" % i).casefold() for i in (1, 2, 3)}
            emails = {e for e in emails if "@" in e}
            phones = {digits(v) for (s, k), v in f.items() if s == "Contact" and ("phone" in k.lower() or "fax" in k.lower())}
            phones.discard("")
            contacts.append({"names": names, "emails": emails, "phones": phones})
        elif kind in ("Appointment", "Meeting"):
            a = lambda k: f.get((kind, k), "")
            events.append({"summary": norm(msg("Subject")), "start": pff_time(a("Start time")),
                           "end": pff_time(a("End time")), "location": norm(a("Location")),
                           "recurring": bool(a("Recurrence pattern"))})
        else:
            t = lambda k: f.get(("Task", k), "")
            tasks.append({"summary": norm(msg("Subject")), "due": pff_time(t("Due date"))})
    return contacts, events, tasks


def value(component, name):
    try:
        return getattr(component, name).value
    except AttributeError:
        return None


def values(component, name):
    return [p.value for p in component.contents.get(name, [])]


def as_utc(v):
    if isinstance(v, datetime.datetime):
        return v.replace(tzinfo=UTC) if v.tzinfo is None else v.astimezone(UTC)
    return v


def output_rows(root):
    """The cards, events and to-dos of the .vcf and .ics files below `root`; and how many files
    do not parse."""
    contacts, events, tasks, unparsed = [], [], [], 0
    for dirpath, _, names in os.walk(root):
        for fname in names:
            ext = fname.lower().rsplit(".", 1)[-1]
            if ext not in ("vcf", "ics"):
                continue
            with open(os.path.join(dirpath, fname), encoding="utf-8", errors="strict") as fh:
                try:
                    components = list(vobject.readComponents(fh.read()))
                except Exception:
                    unparsed += 1
                    continue
            for comp in components:
                if comp.name == "VCARD":
                    n = value(comp, "n")
                    names = {norm(value(comp, "fn"))}
                    if n is not None:
                        names.add(norm(" ".join(x for x in (n.given, n.family) if x)))
                    contacts.append({"names": names, "emails": {str(e).casefold() for e in values(comp, "email")},
                                     "phones": {digits(str(t)) for t in values(comp, "tel")}})
                    continue
                for e in comp.contents.get("vevent", []):
                    rrule = value(e, "rrule")
                    events.append({"summary": norm(value(e, "summary")), "start": as_utc(value(e, "dtstart")),
                                   "end": as_utc(value(e, "dtend")), "location": norm(value(e, "location")),
                                   "rrule": rrule or ""})
                for t in comp.contents.get("vtodo", []):
                    tasks.append({"summary": norm(value(t, "summary")), "due": as_utc(value(t, "due"))})
    return contacts, events, tasks, unparsed


def same_instant(want, got):
    if want is None:
        return True
    if isinstance(got, datetime.datetime):
        return got == want
    if isinstance(got, datetime.date):  # an all-day value: the local midnight it stands for
        midnight = datetime.datetime(got.year, got.month, got.day, tzinfo=UTC)
        return abs((midnight - want).total_seconds()) <= 14 * 3600
    return False


def same_date(want, got):
    if want is None:
        return True
    if isinstance(got, datetime.datetime):
        got = got.date()
    return isinstance(got, datetime.date) and abs((got - (want + datetime.timedelta(hours=12)).date()).days) == 0


def rule_parts(rule):
    return sorted(p for p in rule.upper().split(";") if p and not p.startswith("WKST"))


def compare(source, output, rrules):
    src_contacts, src_events, src_tasks = source
    out_contacts, out_events, out_tasks, unparsed = output
    have = {k: 0 for k, _ in ROWS}
    kept = {k: 0 for k, _ in ROWS}
    kept["unparsed"] = unparsed
    used = set()
    for c in src_contacts:
        have["contacts"] += 1
        match = next((i for i, o in enumerate(out_contacts)
                      if i not in used and ((c["names"] & o["names"]) or (c["emails"] & o["emails"]))), None)
        have["contact_name"] += bool(c["names"])
        have["contact_email"] += bool(c["emails"])
        have["contact_phone"] += bool(c["phones"])
        if match is None:
            continue
        used.add(match)
        o = out_contacts[match]
        kept["contacts"] += 1
        kept["contact_name"] += bool(c["names"] & o["names"])
        kept["contact_email"] += bool(c["emails"]) and c["emails"] <= o["emails"]
        kept["contact_phone"] += bool(c["phones"]) and c["phones"] <= o["phones"]
    used = set()
    for e in src_events:
        have["events"] += 1
        have["event_summary"] += bool(e["summary"])
        have["event_start"] += e["start"] is not None
        have["event_end"] += e["end"] is not None
        have["event_location"] += bool(e["location"])
        have["event_rrule"] += e["recurring"]
        match = next((i for i, o in enumerate(out_events) if i not in used and o["summary"] == e["summary"]), None)
        if match is None:
            continue
        used.add(match)
        o = out_events[match]
        kept["events"] += 1
        kept["event_summary"] += bool(e["summary"])
        kept["event_start"] += e["start"] is not None and same_instant(e["start"], o["start"])
        kept["event_end"] += e["end"] is not None and same_instant(e["end"], o["end"])
        kept["event_location"] += bool(e["location"]) and e["location"] == o["location"]
        want = rrules.get(e["summary"])
        kept["event_rrule"] += e["recurring"] and bool(o["rrule"]) and (want is None or rule_parts(want) == rule_parts(o["rrule"]))
    used = set()
    for t in src_tasks:
        have["tasks"] += 1
        have["task_summary"] += bool(t["summary"])
        have["task_due"] += t["due"] is not None
        match = next((i for i, o in enumerate(out_tasks) if i not in used and o["summary"] == t["summary"]), None)
        if match is None:
            continue
        used.add(match)
        o = out_tasks[match]
        kept["tasks"] += 1
        kept["task_summary"] += bool(t["summary"])
        kept["task_due"] += t["due"] is not None and same_date(t["due"], o["due"])
    return have, kept


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--peer", action="store_true")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--rrule", action="append", default=[])
    ap.add_argument("sources", nargs="+")
    args = ap.parse_args()
    rrules = {norm(r.split("=", 1)[0]): r.split("=", 1)[1] for r in args.rrule}
    cols = ["source", "mailvert"] + (["readpst"] if args.peer else [])
    total = {c: {k: 0 for k, _ in ROWS} for c in cols}
    failures = []
    for i, src in enumerate(args.sources):
        work = os.path.join(args.work, "items-%d" % i)
        os.makedirs(work, exist_ok=True)
        source = source_rows(pff_items(src, work))
        out = os.path.join(work, "mailvert")
        subprocess.run([args.cli, "convert", src, "--to", "eml", "--all-items", "--out", out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        have, kept = compare(source, output_rows(out), rrules)
        for k, _ in ROWS:
            total["source"][k] += have[k]
            total["mailvert"][k] += kept[k]
            if k != "unparsed" and kept[k] < have[k]:
                failures.append("%s: %s %d of %d" % (os.path.basename(src), k, kept[k], have[k]))
        if kept["unparsed"]:
            failures.append("%s: %d files do not parse" % (os.path.basename(src), kept["unparsed"]))
        if args.peer:
            peer = os.path.join(work, "readpst")
            os.makedirs(peer, exist_ok=True)
            subprocess.run(["readpst", "-e", "-q", "-j", "0", "-o", peer, src], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            _, kept = compare(source, output_rows(peer), rrules)
            for k in kept:
                total["readpst"][k] += kept[k]
    print("| field | " + " | ".join(cols) + " |")
    print("|---|" + "---|" * len(cols))
    for k, label in ROWS:
        print("| %s | %s |" % (label, " | ".join(str(total[c][k]) for c in cols)))
    if args.peer:
        for k, label in ROWS:
            worse = total["mailvert"][k] > total["readpst"][k] if k == "unparsed" else \
                total["mailvert"][k] < total["readpst"][k]
            if worse:
                failures.append("below readpst: %s (%d, readpst %d)" % (label.strip(), total["mailvert"][k],
                                                                         total["readpst"][k]))
    for f in failures:
        print("FAIL " + f)
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
