#!/usr/bin/env python3
"""Checks the version resource of a Windows executable or module.

Extracts the RT_VERSION resources with wrestool (icoutils), parses the VS_VERSIONINFO tree and
checks that there is exactly one, with the expected fixed versions and strings in every string
table. Prints what it found; exits non-zero on any difference.
"""
import struct
import subprocess
import sys

EXPECTED_STRINGS = {
    "CompanyName": "Pomvel",
    "ProductName": "Meridon",
    "FileDescription": "Meridon",
    "FileVersion": "0.2.0",
    "ProductVersion": "0.2.0",
}
EXPECTED_FIXED_VERSION = (0, 2, 0, 0)
FIXED_INFO_SIGNATURE = 0xFEEF04BD


def align4(offset):
    return (offset + 3) & ~3


def parse_node(data, offset):
    """One version-info block: (key, value bytes, value type, children, end offset)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    if length < 6 or offset + length > len(data):
        raise ValueError("malformed block at offset %d" % offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    # Text values count UTF-16 units, binary values bytes.
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[pos:min(pos + value_bytes, end)]
    pos = align4(pos + value_bytes)
    children = []
    while pos < end:
        child = parse_node(data, pos)
        children.append(child)
        pos = align4(child[4])
    return key, value, value_type, children, end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def check(path):
    listing = subprocess.run(["wrestool", "-l", "--type=16", path], capture_output=True, text=True, check=True).stdout
    count = len([line for line in listing.splitlines() if line.strip()])
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", path], capture_output=True, check=True).stdout
    problems = []
    if count != 1:
        problems.append("expected one version resource, found %d" % count)
    if not raw:
        return problems or ["no version resource"]

    key, value, _, children, _ = parse_node(raw, 0)
    if key != "VS_VERSION_INFO":
        problems.append("root block is %r" % key)
    if len(value) < 52 or struct.unpack_from("<I", value, 0)[0] != FIXED_INFO_SIGNATURE:
        problems.append("no fixed file info")
    else:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", value, 8)
        for name, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
            version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
            print("  fixed %s version %s" % (name, ".".join(map(str, version))))
            if version != EXPECTED_FIXED_VERSION:
                problems.append("fixed %s version is %s" % (name, version))

    tables = [table for child in children if child[0] == "StringFileInfo" for table in child[3]]
    if not tables:
        problems.append("no string table")
    for table in tables:
        strings = {entry[0]: text(entry[1]) for entry in table[3]}
        print("  string table %s: %s" % (table[0], strings))
        for name, expected in EXPECTED_STRINGS.items():
            if strings.get(name) != expected:
                problems.append("%s is %r in table %s, expected %r" % (name, strings.get(name), table[0], expected))
    return problems


def main():
    status = 0
    for path in sys.argv[1:]:
        print("version resource of %s" % path)
        try:
            problems = check(path)
        except (subprocess.CalledProcessError, ValueError, struct.error, UnicodeDecodeError) as error:
            problems = ["could not read: %s" % error]
        for problem in problems:
            print("  FAILED: %s" % problem)
        status |= 1 if problems else 0
    return status


if __name__ == "__main__":
    sys.exit(main())
