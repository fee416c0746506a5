#!/usr/bin/env python3
"""Checks of compare.py and unrecord.py on made-up answers: equal answers
pass, any difference in result, length or bytes fails and is named, masked
bytes and the Wine limits of the stand-in's own classes are let through only
where they are listed, and unrecord.py drops only the classes the stand-in
makes."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def row(t, ctx, c, result=1, returned=4, data="01000000"):
    return {"type": t, "context": ctx, "class": c, "result": result, "returned": returned,
            "bytes": data}


def init(t, ok=1, data=""):
    return {"type": t, "init": ok, "list": data}


class Compare(unittest.TestCase):
    def run_compare(self, wine, native, *options):
        with tempfile.TemporaryDirectory() as d:
            paths = []
            for name, rows in (("wine", wine), ("native", native)):
                path = os.path.join(d, name + ".jsonl")
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines(json.dumps(r) + "\n" for r in rows)
                paths.append(path)
            done = subprocess.run([sys.executable, os.path.join(HERE, "compare.py"), *options,
                                   *paths], capture_output=True, text=True, check=False)
            return done.returncode, done.stdout

    def test_equal_answers_pass_and_are_counted(self):
        answers = [row(0, "none", 0), row(0, "none", 1, 0, None, ""), init(0)]
        code, out = self.run_compare(answers, answers)
        self.assertEqual(code, 0, out)
        self.assertIn("| 0 CPU | 2 | 1 | 2 | yes |", out)

    def test_each_kind_of_difference_fails(self):
        base = row(4, "none", 3)
        for changed in ({"result": 0}, {"returned": 3}, {"bytes": "02000000"}):
            with self.subTest(changed=changed):
                code, out = self.run_compare([base], [{**base, **changed}])
                self.assertEqual(code, 1)
                self.assertIn("DIFFERS: type 4 none 3", out)
        code, out = self.run_compare([base], [])
        self.assertEqual(code, 1)
        self.assertIn("(no answer)", out)

    def test_masked_bytes_only(self):
        wine = [init(1, data="10000000000000000100000000000000")]
        handle = [init(1, data="10000000000000000010000000000000")]
        count = [init(1, data="10000000010000000100000000000000")]
        self.assertEqual(self.run_compare(wine, handle)[0], 0)
        self.assertEqual(self.run_compare(wine, count)[0], 1)

    def test_made_limits_only_with_made(self):
        wine = [row(7, "none", 7, 0, None, "")]
        native = [row(7, "none", 7)]
        self.assertEqual(self.run_compare(wine, native)[0], 1)
        code, out = self.run_compare(wine, native, "--made")
        self.assertEqual(code, 0, out)
        self.assertIn("differs: Wine's Win32_DiskDrive has no Name", out)
        wine = [row(0, "none", 0)]
        self.assertEqual(self.run_compare(wine, [row(0, "none", 0, data="02000000")], "--made")[0], 1)


class Unrecord(unittest.TestCase):
    def test_drops_the_classes_sections_make(self):
        profile = {"wmi": {"ROOT\\CIMV2": {"Win32_PnPEntity": {"recorded": True},
                                          "Win32_Processor": {"recorded": True}},
                           "ROOT\\WMI": {"BatteryStatus": {"recorded": True}}},
                   "devices": {"tree": []}}
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in.json"), os.path.join(d, "out.json")
            with open(src, "w", encoding="utf-8") as f:
                json.dump(profile, f)
            subprocess.run([sys.executable, os.path.join(HERE, "unrecord.py"), src, out],
                           check=True)
            with open(out, encoding="utf-8") as f:
                made = json.load(f)
        self.assertEqual(list(made["wmi"]["ROOT\\CIMV2"]), ["Win32_Processor"])
        self.assertEqual(made["wmi"]["ROOT\\WMI"], {})
        self.assertEqual(made["devices"], {"tree": []})


if __name__ == "__main__":
    unittest.main()
