# SPDX-License-Identifier: MIT
# Holds brevio-verify's reading of Packages stanzas against apt's own
# parser (python3-apt): for every stanza that apt reads with a SHA256 or
# SHA512, brevio-verify must take that hash as that stanza's, with the
# same Package, Version and Architecture wherever those are one word (a
# value of more words is no file's). It may take more (every hash line,
# where apt takes the last), never less. Over the spellings that the
# gate's tables use and over stanzas made at random from a fixed seed.
#
#   python3 deb822_compare.py DUMP-PROGRAM
import os
import random
import subprocess
import sys
import tempfile

import apt_pkg

dump = sys.argv[1]
SPELLINGS = [
    b"Package: brevio\nVersion: 0.1.0\nArchitecture: amd64\nSHA256: aa\n",
    b"package:\tbrevio\nversion:0.1.0\nARCHITECTURE: amd64\nsha256:bb\n",
    b"Package: a\nSHA256: 11\nSHA256: 22\n\nPackage: b\nSHA512: 33\n",
    b"Package : spaced\nSHA256 : cc\n",
    b"\n\n \nPackage: after-blanks\nSHA256: dd\n",
    b"Package: cont\nDescription: x\n y\n \nSHA256: ee\n",
    b"Package: tab\n\t\nSHA256: ff\n",
    b"Package: crlf\r\nSHA256: 99\r\n",
]


def one_word(value):
    return bool(value) and not any(c in value for c in " \t\n\r")


def apt_reading(path):
    """(FIELD, HASH, PACKAGE, VERSION, ARCHITECTURE) for each digest that
    apt reads; a field of more than one word as None, which any reading
    matches (no file's digest or fields are such a value)."""
    entries = set()
    with apt_pkg.TagFile(path) as index:
        for stanza in index:
            for field in ("SHA256", "SHA512"):
                value = stanza.get(field)
                if one_word(value):
                    fields = tuple(stanza.get(f) if one_word(stanza.get(f)) else None
                                   for f in ("Package", "Version", "Architecture"))
                    entries.add((field, value) + fields)
    return entries


def taken(entry, reading):
    return any(entry[:2] == got[:2] and all(want is None or want == have for want, have in zip(entry[2:], got[2:]))
               for got in reading)


def gate_reading(path):
    out = subprocess.run([dump, path], check=True, stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
    return {tuple(line.split(" ")) for line in out.splitlines()}


def random_stanza(rng):
    names = ["Package", "Version", "Architecture", "SHA256", "SHA512", "Size", "Description", "Depends"]
    lines = []
    for _ in range(rng.randint(1, 8)):
        name = rng.choice(names)
        name = "".join(c.upper() if rng.random() < 0.3 else c.lower() for c in name) if rng.random() < 0.4 else name
        gap = rng.choice(["", " ", "\t", "  "])
        value = rng.choice(["brevio", "0.1.0", "amd64", "%064x" % rng.getrandbits(256), "x y", ""])
        before = rng.choice(["", "", "", " "])
        lines.append("%s%s:%s%s" % (name, before, gap, value))
        if rng.random() < 0.2:
            lines.append(rng.choice([" continued", "\tmore", " .", " "]))
    return "\n".join(lines) + "\n"


def compare(text, what):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(text)
    try:
        reading = gate_reading(f.name)
        missing = {entry for entry in apt_reading(f.name) if not taken(entry, reading)}
    finally:
        os.unlink(f.name)
    if missing:
        print("deb822 compare: %s: apt reads %s, the gate does not\n%r" % (what, sorted(missing, key=str), text))
        return False
    return True


apt_pkg.init()
failures = 0
for i, text in enumerate(SPELLINGS):
    failures += not compare(text, "spelling %d" % i)
rng = random.Random(20270103)
for i in range(1500):
    stanzas = [random_stanza(rng) for _ in range(rng.randint(1, 4))]
    separators = [rng.choice(["\n", "\n\n", "\n \n", "\n\t\n"]) for _ in stanzas]
    text = "".join(s + sep for s, sep in zip(stanzas, separators)).encode()
    failures += not compare(text, "random %d" % i)
if failures:
    sys.exit("deb822 compare: %d readings differ from apt's" % failures)
print("deb822 compare: the gate reads every hash that apt reads, in %d spellings and 1500 random indexes"
      % len(SPELLINGS))
