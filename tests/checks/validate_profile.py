#!/usr/bin/env python3
"""Validates machine profiles against the profile schema with jsonschema.

usage: validate_profile.py SCHEMA PROFILE...

A PROFILE is a file or a directory of *.json parts merged in name order, as
the stand-in's loader reads it; a profile laid over "base": "default" is
judged as the machine it makes (the built-in machine, platform/profiles/
default, with the profile's keys merged in). Comments (// and /* */) are
allowed, as the loader allows them. Prints one line per problem and exits 0
when every profile is valid, 1 when one is not, 2 on bad usage.
"""
import json
import pathlib
import sys

import jsonschema

DEFAULT = pathlib.Path(__file__).resolve().parents[2] / "platform" / "profiles" / "default"


def strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def merge(base, over):
    if isinstance(base, dict) and isinstance(over, dict):
        out = dict(base)
        for k, v in over.items():
            out[k] = merge(base[k], v) if k in base else v
        return out
    return over


def read(path):
    path = pathlib.Path(path)
    if path.is_dir():
        doc = {}
        for part in sorted(path.glob("*.json")):
            doc = merge(doc, read(part))
        return doc
    return json.loads(strip_comments(path.read_text(encoding="utf-8")))


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    schema = json.loads(pathlib.Path(argv[1]).read_text(encoding="utf-8"))
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    bad = False
    for name in argv[2:]:
        try:
            doc = read(name)
        except (OSError, ValueError) as e:
            print(f"{name}: cannot read: {e}")
            bad = True
            continue
        if isinstance(doc, dict) and doc.get("base") == "default":
            over = {k: v for k, v in doc.items() if k != "base"}
            doc = merge(read(DEFAULT), over)
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(map(str, e.absolute_path)))
        for e in errors:
            where = "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in e.absolute_path)
            print(f"{name}: {where.lstrip('.') or '(document)'}: {e.message}")
        bad = bad or bool(errors)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
