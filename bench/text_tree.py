#!/usr/bin/env python3
"""Writes the many-files payload: small text files in a tree of folders, the
same bytes on every machine and every run.

  text_tree.py OUT_DIR [TOPS SUBS FILES_PER_FOLDER]

OUT_DIR must not exist yet. Defaults: 50 top folders pkgNN, each with 39
subfolders modNN (2,000 folders in all), FILES_PER_FOLDER text files docN.txt
in every folder (10: 20,000 files). A file's size is drawn from 512 to 16,011
bytes (about 8.26 KB on average, 165 MB for the defaults).

The text is lines of made-up words: a fixed pool of lines that recurs across
the files, as a code base's or a manual's phrases do, with a line of the
file's own (its name, a running number, a drawn value) now and then, so
the tree compresses well but not to nothing. Every draw comes from one
64-bit linear congruential generator with a fixed seed, not from Python's
own random module, so that the bytes depend on nothing but this file.
"""

import os
import sys

MASK = (1 << 64) - 1
SIZE_MIN = 512
SIZE_SPAN = 15500
POOL_LINES = 4096
VOCABULARY = 2048
OWN_LINE_EVERY = 8  # one line in this many, on average, is the file's own


class Draws:
    def __init__(self, seed):
        self.state = seed & MASK

    def below(self, limit):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return (self.state >> 33) % limit


def vocabulary(draws):
    syllables = [c + v for c in "bcdfghjklmnprstvwz" for v in "aeiou"] + ["th", "st", "er", "an", "io"]
    words = []
    seen = set()
    while len(words) < VOCABULARY:
        word = "".join(syllables[draws.below(len(syllables))] for _ in range(1 + draws.below(4)))
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


def line_pool(draws, words):
    pool = []
    for _ in range(POOL_LINES):
        indent = "    " * draws.below(3)
        text = " ".join(words[draws.below(len(words))] for _ in range(3 + draws.below(10)))
        ending = (".", ",", ":", ";", "")[draws.below(5)]
        pool.append((indent + text + ending + "\n").encode("ascii"))
    return pool


def file_bytes(draws, pool, words, name):
    size = SIZE_MIN + draws.below(SIZE_SPAN)
    parts = [f"# {name}\n".encode("ascii")]
    length = len(parts[0])
    number = 0
    while length < size:
        if draws.below(OWN_LINE_EVERY) == 0:
            number += 1
            line = f"{name}:{number} {words[draws.below(len(words))]} = {draws.below(1 << 30)}\n".encode("ascii")
        else:
            line = pool[draws.below(len(pool))]
        parts.append(line)
        length += len(line)
    return b"".join(parts)[:size - 1] + b"\n"


def main(argv):
    if len(argv) not in (1, 4):
        print("usage: text_tree.py OUT_DIR [TOPS SUBS FILES_PER_FOLDER]", file=sys.stderr)
        return 2
    out = argv[0]
    tops, subs, per_folder = (int(a) for a in argv[1:]) if len(argv) == 4 else (50, 39, 10)
    os.mkdir(out)
    draws = Draws(0x746F76726173)
    words = vocabulary(draws)
    pool = line_pool(draws, words)
    for top in range(tops):
        top_name = f"pkg{top:02d}"
        folders = [top_name] + [f"{top_name}/mod{sub:02d}" for sub in range(subs)]
        for folder in folders:
            os.makedirs(os.path.join(out, folder), exist_ok=True)
            for index in range(per_folder):
                name = f"{folder}/doc{index}.txt"
                with open(os.path.join(out, name), "wb") as target:
                    target.write(file_bytes(draws, pool, words, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
