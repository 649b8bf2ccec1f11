#!/usr/bin/python3
"""Each layer's sources include only their own layer and the layers below:
door -> doorlib -> driver -> platform, and neither platform machine (host,
sim) the other's or anything above platform. The link checks of the build
catch calls across the layers; this catches what a header alone brings
(a constant, an inline function, a type). Tests and door/main.cpp, which
put the layers together, are left out."""
import pathlib
import re
import sys

BELOW = {
    "platform": ["platform/"],
    "platform/host": ["platform/host/", "platform/"],
    "platform/host/links": ["platform/host/", "platform/"],
    "platform/sim": ["platform/sim/", "platform/"],
    "driver": ["driver/", "platform/"],
    "doorlib": ["doorlib/", "driver/", "platform/"],
    "door": ["door/", "doorlib/", "driver/", "platform/"],
}
MACHINES = ("platform/host/", "platform/sim/")


def allowed(folder, header):
    for prefix in BELOW[folder]:
        if header.startswith(prefix):
            # platform/ does not open the way into a machine.
            machine = next((m for m in MACHINES if header.startswith(m)), None)
            return machine is None or prefix == machine
    return False


def wrong_includes(root):
    found = []
    for folder in BELOW:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".cpp", ".h") or "_test" in path.name or path.name == "main.cpp":
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if m and not allowed(folder, m.group(1)):
                    found.append(f"{path.relative_to(root)}:{number}: includes {m.group(1)}")
    return found


if __name__ == "__main__":
    wrong = wrong_includes(pathlib.Path(sys.argv[1]))
    for w in wrong:
        print(w)
    sys.exit(1 if wrong else 0)
