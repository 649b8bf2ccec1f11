#!/usr/bin/python3
"""The real machine waits, and reads the monotonic clock, in one place:
platform/host/wait.cpp. Its Wait always holds the signal wake, so a poll
written anywhere else could sleep through a hang-up or a Ctrl-Break that
lands just before it starts; a clock read elsewhere could drift from the
one the deadlines use. Tests are left out."""
import pathlib
import re
import sys

HOME = "platform/host/wait.cpp"
CALLS = re.compile(r"(?<![\w.>])(poll|ppoll|select|pselect|epoll_wait|epoll_pwait)\s*\(")
CLOCKS = re.compile(r"CLOCK_MONOTONIC|steady_clock")


def code_only(line):
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def strays(root):
    found = []
    for path in sorted((root / "platform/host").rglob("*")):
        if path.suffix not in (".cpp", ".h") or "_test" in path.name:
            continue
        name = path.relative_to(root).as_posix()
        if name == HOME:
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            code = code_only(line)
            if CALLS.search(code):
                found.append(f"{name}:{number}: waits outside {HOME}: {line.strip()}")
            if CLOCKS.search(code):
                found.append(f"{name}:{number}: reads the clock outside {HOME}: {line.strip()}")
    return found


if __name__ == "__main__":
    wrong = strays(pathlib.Path(sys.argv[1]))
    for w in wrong:
        print(w)
    sys.exit(1 if wrong else 0)
