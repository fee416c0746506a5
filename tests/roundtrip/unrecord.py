#!/usr/bin/env python3
"""Writes a captured machine profile without the recorded WMI classes that
the stand-in makes from its own sections (the device tree, the disks, the
screen, the battery, the SMBIOS table, the panel, the firmware), so that the
stand-in answers those classes from what the capture put in the sections.

  unrecord.py CAPTURE OUT
"""
import json
import sys

# Namespace -> the classes a section of the stand-in makes.
MADE_BY_SECTIONS = {
    "ROOT\\CIMV2": ["Win32_PnPEntity", "Win32_NetworkAdapter", "Win32_DiskDrive",
                    "Win32_VideoController", "Win32_DisplayConfiguration",
                    "Win32_DesktopMonitor"],
    "ROOT\\WMI": ["BatteryStaticData", "BatteryStatus", "BatteryFullChargedCapacity",
                  "MSSMBios_RawSMBiosTables", "WmiMonitorBrightness",
                  "WmiMonitorBrightnessMethods", "OemWMIMethod"],
}


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        profile = json.load(f)
    for ns, classes in profile.get("wmi", {}).items():
        for name in MADE_BY_SECTIONS.get(ns.upper(), []):
            classes.pop(name, None)
    with open(argv[1], "w", encoding="utf-8") as f:
        json.dump(profile, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
