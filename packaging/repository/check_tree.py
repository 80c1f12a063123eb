#!/usr/bin/env python3
"""Checks a repository tree as apt and dnf read it: InRelease and every
repodata/repomd.xml verify with KEYRING (gpgv), every file they name is
there with the size and sum they give (also by hash, where Release says
Acquire-By-Hash), every package the indexes name is there with its sum,
and each VERSION of brevio is in every architecture's indexes. Prints one
line per problem and exits 1 when there is one.

    check_tree.py REPO KEYRING [VERSION...]
"""
import gzip
import hashlib
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

repo, keyring, versions = sys.argv[1], sys.argv[2], sys.argv[3:]
problems = []


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def has(path, digest, size=None, what=""):
    if not os.path.isfile(path):
        problems.append(f"missing: {os.path.relpath(path, repo)}{what}")
    elif (size is not None and os.path.getsize(path) != size) or sha256(path) != digest:
        problems.append(f"wrong sum: {os.path.relpath(path, repo)}{what}")


def verifies(signature, *signed):
    run = subprocess.run(["gpgv", "--keyring", keyring, signature, *signed], capture_output=True)
    if run.returncode != 0:
        problems.append(f"does not verify: {os.path.relpath(signature, repo)}")


def paragraphs(text):
    """deb822 paragraphs as dicts; continuation lines joined with newlines."""
    out, fields, key = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                out.append(fields)
            fields, key = {}, None
        elif line[0] in " \t" and key:
            fields[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if fields:
        out.append(fields)
    return out


# APT.
dists = os.path.join(repo, "deb/dists/stable")
verifies(os.path.join(dists, "InRelease"))
with open(os.path.join(dists, "Release")) as f:
    release = paragraphs(f.read())[0]
by_hash = release.get("Acquire-By-Hash") == "yes"
deb_archs = release["Architectures"].split()
for line in release["SHA256"].splitlines():
    if not line.strip():
        continue
    digest, size, name = line.split()
    has(os.path.join(dists, name), digest, int(size))
    if by_hash:
        has(os.path.join(dists, os.path.dirname(name), "by-hash/SHA256", digest), digest, int(size), f" ({name} by hash)")
for arch in deb_archs:
    path = os.path.join(dists, f"main/binary-{arch}/Packages")
    if not os.path.isfile(path):
        continue
    with open(path) as f:
        packages = paragraphs(f.read())
    for p in packages:
        has(os.path.join(repo, "deb", p["Filename"]), p["SHA256"], int(p["Size"]))
    for v in versions:
        if not any(p["Package"] == "brevio" and p["Version"] == v for p in packages):
            problems.append(f"binary-{arch}/Packages lacks brevio {v}")

# rpm-md.
ns = {"repo": "http://linux.duke.edu/metadata/repo", "common": "http://linux.duke.edu/metadata/common"}
rpm_root = os.path.join(repo, "rpm")
for arch in sorted(os.listdir(rpm_root)):
    folder = os.path.join(rpm_root, arch)
    if os.path.islink(folder):
        continue
    repomd = os.path.join(folder, "repodata/repomd.xml")
    verifies(repomd + ".asc", repomd)
    primary = None
    for data in ET.parse(repomd).getroot().findall("repo:data", ns):
        href = data.find("repo:location", ns).get("href")
        has(os.path.join(folder, href), data.find("repo:checksum", ns).text)
        if data.get("type") == "primary":
            primary = os.path.join(folder, href)
    if primary is None or not os.path.isfile(primary):
        problems.append(f"rpm/{arch}: no primary metadata")
        continue
    with gzip.open(primary) as f:
        listed = ET.parse(f).getroot().findall("common:package", ns)
    for p in listed:
        has(os.path.join(folder, p.find("common:location", ns).get("href")), p.find("common:checksum", ns).text)
    for v in versions:
        if not any(p.find("common:name", ns).text == "brevio" and p.find("common:version", ns).get("ver") == v for p in listed):
            problems.append(f"rpm/{arch}: primary lacks brevio {v}")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
