#!/usr/bin/python3
"""Checks that what README.md and docs/*.md show as commands and paths is
there: in their code blocks and code spans, the scripts and files of the
tree they name, the ctest entries they run alone (ctest -R), the CMake
options they set (-D), the ctest entries testing.md gives a section
each, and the documents and pictures they link to. A rename then breaks
this test, not the reader.

Usage: docs_commands.py SOURCE-DIR BUILD-DIR
Exits 0 when all is there, 1 with what is not.
"""

import glob
import os
import re
import shlex
import subprocess
import sys


def documents(source):
    return [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))


def code(text):
    """The lines of its code blocks, and its code spans outside them."""
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```", text, re.S | re.M)
    lines = [line for block in blocks for line in block.splitlines()]
    outside = re.sub(r"^```[a-z]*\n.*?^```", "", text, flags=re.S | re.M)
    return lines, re.findall(r"`([^`\n]+)`", outside)


def commands(line):
    """The simple commands of a shell line, each a list of words, comments
    and variable assignments before them left out."""
    try:
        lexer = shlex.shlex(line.split("#")[0] if " #" in line or line.startswith("#") else line,
                            posix=True, punctuation_chars="&|;()")
        lexer.whitespace_split = True
        words = list(lexer)
    except ValueError:
        return []
    found, current = [], []
    for word in words + [";"]:
        if word and set(word) <= set("&|;()"):
            while current and re.match(r"^[A-Z_][A-Z0-9_]*=", current[0]):
                current.pop(0)
            if current[:1] in (["sudo"], ["exec"]):
                current.pop(0)
            if current:
                found.append(current)
            current = []
        else:
            current.append(word)
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    source, build = (os.path.abspath(a) for a in sys.argv[1:])
    listed = subprocess.run(["ctest", "--test-dir", build, "-N"], stdout=subprocess.PIPE, check=True).stdout.decode()
    entries = re.findall(r"Test +#\d+: (\S+)", listed)
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cached = set(re.findall(r"^([A-Za-z_][A-Za-z0-9_]*):", f.read(), re.M))
    tops = set(os.listdir(source))
    problems = []

    def path_there(word, where):
        first = word.split("/")[0]
        if "/" in word and first in tops and not any(c in word for c in "*<>$"):
            if not os.path.exists(os.path.join(source, word.rstrip("/"))):
                problems.append("%s: no %s in the tree" % (where, word))

    for document in documents(source):
        with open(document) as f:
            text = f.read()
        where = os.path.relpath(document, source)
        lines, spans = code(text)
        for line in lines + [s for s in spans if re.match(r"(scripts/|ctest |cmake |\S+=\S* scripts/)", s)]:
            for words in commands(line):
                path_there(words[0], where)
                if words[0] == "ctest" and "-R" in words:
                    pattern = words[words.index("-R") + 1]
                    if not any(re.search(pattern, e) for e in entries):
                        problems.append("%s: ctest -R %s runs no entry" % (where, pattern))
                for word in words:
                    option = re.match(r"-D([A-Za-z_][A-Za-z0-9_]*)=", word)
                    if option and not option.group(1).startswith("CMAKE_") and option.group(1) not in cached:
                        problems.append("%s: no CMake option %s" % (where, option.group(1)))
        for span in spans:
            path_there(span.split()[0], where)
        for link in re.findall(r"\]\(([^)#\s]+)[^)]*\)", text):
            if not re.match(r"[a-z]+:", link) and not os.path.exists(os.path.join(os.path.dirname(document), link)):
                problems.append("%s: links to %s, which is not there" % (where, link))
        if where == os.path.join("docs", "testing.md"):
            for heading in re.findall(r"^### (.*)$", text, re.M):
                for name in re.findall(r"`([^`]+)`", heading):
                    if name not in entries:
                        problems.append("%s: no ctest entry %s" % (where, name))
    for problem in problems:
        print("FAIL:", problem)
    print("%d document(s), %d problem(s)" % (len(documents(source)), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
