#!/usr/bin/python3
"""Draws the formats table that `bench-choix formats` prints (Markdown, on
standard input) as an SVG chart: for each picture, the choice through the
helper against the whole picture decoded, a bar each, in ms. The same table
gives the same file, byte for byte.

Usage: graphique.py OUT.svg < table
"""

import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402


def rows(lines):
    """(picture, choice ms, whole picture ms) for each row of the table."""
    for line in lines:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not cells[1].endswith(" ms"):
            continue
        yield cells[0], float(cells[1].split()[0]), float(cells[3].split()[0])


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    table = list(rows(sys.stdin))
    if not table:
        print("no table on standard input", file=sys.stderr)
        return 1
    plt.rcParams["svg.hashsalt"] = "image-viewer"
    names = [re.sub(r", one block, \d+ KB", " (one block)", n) for n, _, _ in table][::-1]
    choice = [c for _, c, _ in table][::-1]
    whole = [w for _, _, w in table][::-1]
    figure, axes = plt.subplots(figsize=(8, 0.45 * len(table) + 1.2))
    positions = range(len(table))
    axes.barh([p + 0.2 for p in positions], whole, height=0.4, color="#b0b0b0", label="whole picture decoded")
    axes.barh([p - 0.2 for p in positions], choice, height=0.4, color="#2a6fb0", label="choice through the helper")
    axes.set_yticks(list(positions), names)
    axes.set_xlabel("ms (medians)")
    axes.set_title("The part a label shows against the whole picture")
    axes.legend(loc="upper right")
    figure.tight_layout()
    figure.savefig(sys.argv[1], metadata={"Date": None, "Creator": None})
    return 0


if __name__ == "__main__":
    sys.exit(main())
