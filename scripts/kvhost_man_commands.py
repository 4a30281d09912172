#!/usr/bin/env python3
"""Writes the COMMANDS section of kvhost(1) for help2man's --include, from
what the program itself prints: the commands `kvhost --help` lists, and for
each `kvhost COMMAND --help` (its usage, what it does, its arguments and
options).

    kvhost_man_commands.py KVHOST > commands.h2m

KVHOST is run as "kvhost" through PATH, so that the usage lines name it so.
"""
import os
import re
import subprocess
import sys

# "  NAME (and its argument)    what it is", as CLI11 lays out its lists.
ITEM = re.compile(r"^  (\S.*?)\s{2,}(\S.*)$")
# The type words CLI11 puts after an argument's name: "MODULE TEXT REQUIRED".
TYPE_WORDS = re.compile(r" (TEXT|INT|UINT|FLOAT|REQUIRED)\b")


def roff(text):
    """Text as roff prints it literally: backslashes, hyphens, a leading dot or quote."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def help_text(kvhost, *args):
    folder = os.path.dirname(os.path.abspath(kvhost))
    env = dict(os.environ, PATH=folder + os.pathsep + os.environ.get("PATH", ""))
    run = subprocess.run(["kvhost", *args, "--help"], capture_output=True, text=True, env=env,
                         check=True)
    return run.stdout.splitlines()


def commands(kvhost):
    lines = help_text(kvhost)
    start = lines.index("Subcommands:") + 1
    names = []
    for line in lines[start:]:
        match = ITEM.match(line)
        if not match:
            break
        names.append(match.group(1))
    return names


def section(kvhost, command):
    lines = help_text(kvhost, command)
    usage = next(line for line in lines if line.startswith("Usage: "))[len("Usage: "):]
    out = [f'.SS "{roff(usage)}"', roff(lines[0])]
    for line in lines[1:]:
        match = ITEM.match(line)
        if match and not match.group(1).startswith("-h,--help"):
            name = TYPE_WORDS.sub("", match.group(1))
            out += [".TP", f"\\fB{roff(name)}\\fR", roff(match.group(2))]
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    kvhost = sys.argv[1]
    out = ["[COMMANDS]"]
    for command in commands(kvhost):
        out += section(kvhost, command)
    print("\n".join(out))


if __name__ == "__main__":
    main()
