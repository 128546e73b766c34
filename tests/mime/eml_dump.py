#!/usr/bin/python3
"""Reads an Internet mail or web archive file with Python's email package and prints what it holds as
JSON: the defects the parser found (message, parts and headers), whether every line ends with CRLF,
the headers, the MIME structure and every leaf part (decoded text, or size and SHA-256 of the bytes).
Embedded messages (message/rfc822) are described the same way, nested."""
import email
import email.policy
import hashlib
import json
import re
import sys

ADDRESS_HEADERS = ("from", "sender", "to", "cc", "bcc")
TEXT_HEADERS = ("subject", "message-id", "importance", "x-priority", "in-reply-to", "references")


def header_defects(part, path, defects):
    for name, value in part.items():
        for d in getattr(value, "defects", ()):
            defects.append(f"{path} header {name}: {type(d).__name__}: {d}")


def addresses(msg, name):
    # RFC 2047 6.2: blanks between two adjacent encoded words are not part of the text. Python up to
    # 3.13 keeps them inside display names (CPython gh-128110), so the names are read from the header
    # with those blanks taken out; defects are still those of the header as written.
    raw = next(value for key, value in msg.raw_items() if key.lower() == name)
    header = email.policy.default.header_fetch_parse(name, re.sub(r"\?=\s+=\?", "?==?", raw))
    out = []
    for group in header.groups:
        if group.display_name is not None and not group.addresses:
            out.append([group.display_name, None])
        for a in group.addresses:
            out.append([a.display_name, a.addr_spec])
    return out


def structure(part):
    if part.get_content_maintype() == "multipart":
        return part.get_content_type() + "(" + ",".join(structure(p) for p in part.iter_parts()) + ")"
    return part.get_content_type()


def describe_message(msg, path, defects):
    node = {"headers": {}, "structure": structure(msg), "parts": []}
    for name in ADDRESS_HEADERS:
        if msg[name] is not None:
            node["headers"][name] = addresses(msg, name)
    for name in TEXT_HEADERS:
        if msg[name] is not None:
            node["headers"][name] = str(msg[name])
    if msg["date"] is not None:
        dt = msg["date"].datetime
        node["headers"]["date"] = dt.isoformat() if dt is not None else None
    walk(msg, path, defects, node["parts"])
    return node


def walk(part, path, defects, parts):
    for d in part.defects:
        defects.append(f"{path}: {type(d).__name__}: {d}")
    header_defects(part, path, defects)
    if part.get_content_maintype() == "multipart":
        for i, child in enumerate(part.iter_parts(), 1):
            walk(child, f"{path}.{i}", defects, parts)
        return
    leaf = {
        "type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "cte": part.get("content-transfer-encoding"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "name": part.get_param("name"),
        "content_id": part.get("content-id"),
        "content_location": part.get("content-location"),
    }
    if part.get_content_type() == "message/rfc822":
        leaf["message"] = describe_message(part.get_content(), path + ".msg", defects)
    else:
        data = part.get_payload(decode=True) or b""
        leaf["size"] = len(data)
        leaf["sha256"] = hashlib.sha256(data).hexdigest()
        if part.get_content_maintype() == "text" and leaf["disposition"] != "attachment":
            leaf["text"] = part.get_content()
    parts.append(leaf)


def main():
    raw = open(sys.argv[1], "rb").read()
    lines = raw.split(b"\r\n")
    result = {
        "crlf": b"\n" not in raw.replace(b"\r\n", b"") and b"\r" not in raw.replace(b"\r\n", b""),
        "ascii": all(b < 0x80 for b in raw),
        "max_line": max((len(line) for line in lines), default=0),
        "defects": [],
    }
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    result["message"] = describe_message(msg, "1", result["defects"])
    json.dump(result, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
