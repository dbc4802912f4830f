#!/usr/bin/env python3
"""Writes what one launcher run of scripts/compare-runs showed, in a form that two runs
can be compared by: only what differs from run to run of the same build is written out.

Usage: compare-runs-normalise.py RUN_FOLDER   (the canonical text goes to standard output)
The folder holds stdout, stderr, status, opener.txt, client-path, home/ and the services'
logs (report, version, package and proxy).
"""
import json
import os
import re
import sys

# The report sender writes each answer in three calls (prefix, answer, line feed), so a line
# of another thread can land between them; its failures are one call.
SENDER_PREFIX = "reportThreadFun--request:"
SENDER_FAILURE = "request-err:"
# What the local report service answers to every report.
SERVICE_ANSWER = '{"code":0}'
# Fields of an event record that differ from run to run.
VOLATILE_FIELDS = ("time", "uuid")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")
    except FileNotFoundError:
        return ""


def json_lines(path):
    result = []
    for line in read(path).splitlines():
        if line.strip():
            result.append(json.loads(line))
    return result


def steady_record(text):
    """A record's text, byte for byte, but for the values of its volatile fields."""
    for field in VOLATILE_FIELDS:
        text = re.sub(r'"%s"(\s*):(\s*)"[^"]*"' % field, r'"%s"\1:\2"<%s>"' % (field, field), text)
    return text


def split_stdout(text):
    """The report sender's lines and everything else, each in its own order."""
    sender = []
    rest = []
    position = 0
    while True:
        prefix = text.find(SENDER_PREFIX, position)
        failure = text.find(SENDER_FAILURE, position)
        starts = [p for p in (prefix, failure) if p >= 0]
        if not starts:
            rest.append(text[position:])
            break
        start = min(starts)
        rest.append(text[position:start])
        if start == failure:
            # One printf: the prefix, the record (with its own line feed) and a line feed.
            end = text.find("\n", start)
            end = len(text) if end < 0 else end + 1
            record = text[start + len(SENDER_FAILURE):end].rstrip("\n")
            if text.startswith("\n", end):
                end += 1
            sender.append(SENDER_FAILURE + steady_record(record))
            position = end
            continue
        # The prefix, then the answer, then a line feed, each a call of its own; whatever
        # another thread wrote in between belongs to the other stream.
        after = start + len(SENDER_PREFIX)
        answer = text.find(SERVICE_ANSWER, after)
        between = text[after:answer] if answer >= 0 else ""
        if answer >= 0 and SENDER_PREFIX not in between and SENDER_FAILURE not in between:
            rest.append(between)
            after = answer + len(SERVICE_ANSWER)
            body = SERVICE_ANSWER
        else:
            # Another answer than the service's usual one: the rest of the line.
            line_end = text.find("\n", after)
            body = text[after:line_end if line_end >= 0 else len(text)]
            after += len(body)
        feed = text.find("\n", after)
        if feed < 0:
            rest.append(text[after:])
            position = len(text)
        else:
            rest.append(text[after:feed])
            position = feed + 1
        sender.append(SENDER_PREFIX + body)
    return sender, "".join(rest).split("\n")


# libcurl's verbose trace: informational lines, headers out and in, data.
TRACE_PREFIXES = ("* ", "> ", "< ", "{ ", "} ")


def without_trace(text):
    kept = []
    in_request_headers = False
    for line in text.split("\n"):
        if in_request_headers:
            # The headers sent go out as one block: only its first line has the "> ".
            if line.endswith("\r"):
                if line == "\r":
                    in_request_headers = False
                continue
            in_request_headers = False
        if line.startswith(TRACE_PREFIXES) or line in ("*", ">", "<"):
            in_request_headers = line.startswith("> ") and line.endswith("\r")
            continue
        kept.append(line)
    return kept


def events(folder):
    lines = []
    for entry in json_lines(os.path.join(folder, "report.jsonl")):
        record = entry.get("record")
        # The record's own line feeds are shown, so that one line is one record.
        text = "(not deciphered)" if record is None else steady_record(record).replace("\n", "\\n")
        checks = entry.get("checks", {})
        failed = sorted(name for name, ok in checks.items() if not ok)
        if failed:
            text += "  [header checks failed: %s]" % ", ".join(failed)
        lines.append(text)
    return lines


def report_headers(folder):
    """The distinct header lists of the reports with their counts. The stamp's time is left
    out, and so is Content-Length, which follows from the record compared above."""
    seen = {}
    for entry in json_lines(os.path.join(folder, "report.jsonl")):
        names = []
        for name, value in entry.get("headers", []):
            if name == "Content-Length":
                continue
            if name == "I":
                value = re.sub(r"[0-9]+", "<time>", value)
            names.append("%s: %s" % (name, value))
        key = "\n".join(names)
        seen[key] = seen.get(key, 0) + 1
    return ["%d reports with:\n%s" % (count, key) for key, count in seen.items()]


def requests(folder):
    lines = []
    for entry in json_lines(os.path.join(folder, "version.jsonl")):
        headers = ", ".join("%s: %s" % (name, value) for name, value in entry.get("headers", []))
        lines.append("version %s %s [%s] %s" % (entry.get("method"), entry.get("path"), headers,
                                                 json.dumps(entry.get("body"), ensure_ascii=False)))
    for entry in json_lines(os.path.join(folder, "package.jsonl")):
        lines.append("package %s %s range '%s' -> %s" % (entry.get("method"), entry.get("path"),
                                                         entry.get("range"), entry.get("status")))
    # The report sender's CONNECTs and the worker's interleave differently from run to run:
    # each target's in their order, the targets one after another.
    tunnels = {}
    for entry in json_lines(os.path.join(folder, "proxy.jsonl")):
        target = entry.get("target")
        tunnels.setdefault(target, []).append("proxy CONNECT %s -> %s" % (target, entry.get("status")))
    for target in sorted(tunnels):
        lines.extend(tunnels[target])
    return lines


def files(home):
    lines = []
    for root, folders, names in os.walk(home):
        folders.sort()
        for name in sorted(folders):
            lines.append(os.path.relpath(os.path.join(root, name), home) + "/")
        for name in sorted(names):
            path = os.path.join(root, name)
            size = os.lstat(path).st_size
            lines.append("%s %d" % (os.path.relpath(path, home), size))
    return sorted(lines)


def main():
    folder = os.path.abspath(sys.argv[1])
    home = os.path.join(folder, "home")
    sender, rest = split_stdout(read(os.path.join(folder, "stdout")))
    sections = [
        ("exit status", read(os.path.join(folder, "status")).splitlines()),
        ("standard output: the report sender's lines", sender),
        ("standard output: every other line", rest),
        ("standard error without libcurl's trace", without_trace(read(os.path.join(folder, "stderr")))),
        ("events as the report service deciphered them, time and uuid left out", events(folder)),
        ("headers of the reports", report_headers(folder)),
        ("requests to the version service, the package host and the proxy", requests(folder)),
        ("files left in HOME", files(home)),
        ("calls of the opener", read(os.path.join(folder, "opener.txt")).splitlines()),
    ]
    out = []
    for title, lines in sections:
        out.append("== " + title)
        out.extend(lines)
    text = "\n".join(out) + "\n"
    # Each run has its own folder; the home is the longer name, so it goes first. Each
    # build looks for the installed client in a folder of its own.
    text = text.replace(home, "<HOME>").replace(folder, "<RUN>")
    client = read(os.path.join(folder, "client-path")).strip()
    if client:
        text = text.replace(client, "<CLIENT>")
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
