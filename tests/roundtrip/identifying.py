#!/usr/bin/env python3
"""Holds an anonymized capture against a plain one of the same machine: none
of the plain capture's MAC addresses and serial numbers may stand anywhere
in the anonymized one, as text (any letter case, any MAC spelling) or, for
the SMBIOS table, as bytes of its hex dump.

  identifying.py PLAIN ANONYMIZED

Prints what it looked for; exits 1 when a value is still there, or when the
plain capture holds no MAC address or serial number to look for.
"""
import json
import re
import sys

MAC_KEYS = {"macaddress", "permanentaddress", "networkaddress", "mac_address"}
MAC_TEXT = re.compile(r"\b[0-9A-Fa-f]{2}(?:[:-][0-9A-Fa-f]{2}){5}\b")


# Texts that stand where there is no value, and the CIM type names of a
# class's property list.
PLACEHOLDERS = {"none", "unknown", "not specified", "default string", "n/a", "string"}


def a_value(value):
    """A value that names this machine rather than a placeholder ("0",
    "None", "00:00:00:00:00:00")."""
    significant = [c for c in value if c.isalnum()]
    return len(set(significant)) >= 2 and value.strip().lower() not in PLACEHOLDERS


def distinctive(value):
    """A value long enough to be looked for inside any text of the file; a
    shorter one is looked for where it stood, at a serial number's key."""
    return (len(value) >= 6 and any(c.isdigit() for c in value)) or len(value) >= 12


def collect(node, key, macs, serials):
    k = key.lower()
    if isinstance(node, str):
        if k in MAC_KEYS or MAC_TEXT.fullmatch(node):
            macs.add(node)
        elif "serial" in k:
            serials.add(node)
        for mac in MAC_TEXT.findall(node):
            macs.add(mac)
    elif isinstance(node, dict):
        if isinstance(node.get("data"), str) and ("serial" in k or k in MAC_KEYS):
            collect(node["data"], key, macs, serials)
        for child_key, child in node.items():
            collect(child, child_key, macs, serials)
    elif isinstance(node, list):
        for child in node:
            collect(child, key, macs, serials)


def spellings(mac):
    digits = "".join(c for c in mac if c.isalnum()).lower()
    pairs = [digits[i:i + 2] for i in range(0, 12, 2)]
    return {digits, ":".join(pairs), "-".join(pairs)}


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        plain = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        text = f.read()
    low = text.lower()
    smbios = json.loads(text).get("smbios")
    hex_dump = smbios.get("hex", "") if isinstance(smbios, dict) else ""
    hex_dump = "".join(c for c in hex_dump.lower() if c in "0123456789abcdef")
    macs, serials = set(), set()
    collect(plain, "", macs, serials)
    macs = {m for m in macs if a_value(m)}
    serials = {s for s in serials if a_value(s)}
    kept_macs, kept_serials = set(), set()
    collect(json.loads(text), "", kept_macs, kept_serials)
    kept_serials = {s.lower() for s in kept_serials}
    print(f"identifying: {len(macs)} MAC addresses, {len(serials)} serial numbers "
          "looked for in the anonymized capture")
    if not macs and not serials:
        print("identifying: the plain capture holds nothing to look for", file=sys.stderr)
        return 1
    left = []
    for mac in sorted(macs):
        if any(s in low for s in spellings(mac)):
            left.append(("MAC address", mac))
    for serial in sorted(serials):
        if serial.lower() in kept_serials or (distinctive(serial) and (
                serial.lower() in low or serial.encode().hex() in hex_dump)):
            left.append(("serial number", serial))
    for kind, value in left:
        print(f"identifying: the {kind} {value!r} is still in {sys.argv[2]}", file=sys.stderr)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
