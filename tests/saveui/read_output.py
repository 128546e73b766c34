"""Reads what a save wrote with independent readers and prints one canonical line per message.

usage: read_output.py eml DIR      every *.eml below DIR, parsed with Python's email package
       read_output.py msg DIR      every *.msg below DIR, opened with olefile
       read_output.py pst FILE     the PST read with pffexport

Each line: <relative file or PST folder path> TAB subject TAB a digest of the message's content
(MIME boundaries left out). Problems the readers report go to stderr and make
the exit status 1.
"""
import email
import email.policy
import hashlib
import os
import re
import subprocess
import sys
import tempfile

problems = []


def digest(parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else str(p).encode("utf-8", "surrogateescape"))
        h.update(b"\0")
    return h.hexdigest()[:16]


def files_below(root, ext):
    out = []
    for d, _, names in os.walk(root):
        for n in names:
            if n.lower().endswith(ext):
                out.append(os.path.relpath(os.path.join(d, n), root))
    return sorted(out)


BOUNDARY = re.compile(r'boundary="?[^";]+"?', re.I)


def eml_line(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    parts = []
    for part in msg.walk():
        for d in part.defects:
            problems.append("%s: %s" % (rel, d.__class__.__name__))
        for k, v in part.items():
            parts.append(k.lower())
            parts.append(BOUNDARY.sub("boundary", str(v)))
        if not part.is_multipart():
            payload = part.get_payload(decode=True)
            parts.append(payload or b"")
    return "%s\t%s\t%s" % (rel, msg.get("Subject", ""), digest(parts))


def msg_line(root, rel):
    import olefile

    path = os.path.join(root, rel)
    if not olefile.isOleFile(path):
        problems.append("%s: not a compound file" % rel)
        return "%s\t\t" % rel
    ole = olefile.OleFileIO(path)
    parts = []
    subject = ""
    for entry in sorted(ole.listdir(streams=True, storages=False)):
        name = "/".join(entry)
        data = ole.openstream(entry).read()
        parts.append(name)
        parts.append(data)
        if name == "__substg1.0_0037001F":
            subject = data.decode("utf-16-le", "replace")
    ole.close()
    return "%s\t%s\t%s" % (rel, subject, digest(parts))


def pst_lines(path):
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "export")
        r = subprocess.run(["pffexport", "-q", "-m", "items", "-t", target, path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            problems.append("pffexport failed: %s" % r.stderr.decode(errors="replace").strip())
            return out
        root = target + ".export"
        for d, dirs, names in os.walk(root):
            dirs.sort()
            if "Message.txt" not in names and "OutlookHeaders.txt" not in names:
                continue
            rel = os.path.relpath(d, root)
            subject = ""
            parts = []
            # The message's own files and everything below it (attachments, embedded messages).
            for sub, subdirs, files in os.walk(d):
                subdirs.sort()
                for n in sorted(files):
                    with open(os.path.join(sub, n), "rb") as f:
                        data = f.read()
                    name = os.path.relpath(os.path.join(sub, n), d)
                    parts.append(name)
                    if n == "OutlookHeaders.txt":
                        for line in data.decode("utf-8", "replace").splitlines():
                            if sub == d and line.startswith("Subject:"):
                                subject = line.split(":", 1)[1].strip()
                            parts.append(line)
                    else:
                        parts.append(data)
            dirs[:] = []  # what lies below a message belongs to it
            out.append("%s\t%s\t%s" % (rel, subject, digest(parts)))
    return out


def main():
    kind, where = sys.argv[1], sys.argv[2]
    if kind == "eml":
        lines = [eml_line(where, rel) for rel in files_below(where, ".eml")]
    elif kind == "msg":
        lines = [msg_line(where, rel) for rel in files_below(where, ".msg")]
    elif kind == "pst":
        lines = pst_lines(where)
    else:
        sys.exit("unknown kind " + kind)
    for line in lines:
        print(line)
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
