#!/usr/bin/env python3
"""Writes the example SMBIOS tables under platform/profiles/tables/.

Each table describes a laptop (or a virtual machine) the way its firmware
would: BIOS, system, baseboard, chassis, processor with caches, memory array
and devices, ports, slots, OEM strings and the vendor's own structures, ended
by type 127. Two forms are written:

  *.dmi  the structure table alone, as Linux exposes it in
         /sys/firmware/dmi/tables/DMI
  *.bin  the form `dmidecode --dump-bin` writes: the entry point at offset 0
         (its table address set to 32), the table at offset 32

Run from anywhere: python3 tools/smbios/make_example_tables.py
"""

import os
import struct
import uuid

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform",
                   "profiles", "tables")


class Table:
    """Collects structures; handles count up from 0."""

    def __init__(self):
        self.data = b""
        self.count = 0
        self.largest = 0

    def add(self, type_, formatted, strings=()):
        """formatted: the bytes after the 4-byte header; returns the handle."""
        handle = self.count
        body = bytes([type_, 4 + len(formatted)]) + struct.pack("<H", handle) + formatted
        if strings:
            tail = b"".join(s.encode("cp1252") + b"\0" for s in strings) + b"\0"
        else:
            tail = b"\0\0"
        self.data += body + tail
        self.largest = max(self.largest, len(body) + len(tail))
        self.count += 1
        return handle


class Strings:
    """Numbers strings as they are added (0 for none)."""

    def __init__(self):
        self.items = []

    def __call__(self, text):
        if not text:
            return 0
        if text in self.items:
            return self.items.index(text) + 1
        self.items.append(text)
        return len(self.items)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def smbios_uuid(text):
    # SMBIOS 2.6 and later store the first three fields little-endian.
    return uuid.UUID(text).bytes_le


def bios(t, vendor, version, date, release, ec_release, rom_mb=32, uefi=True):
    s = Strings()
    f = bytes([s(vendor), s(version)]) + u16(0xE000 if not uefi else 0) + bytes([s(date), 0xFF])
    f += u64(0x0000000000099880)             # characteristics
    f += bytes([0x03, 0x0D if uefi else 0x05])  # extension bytes (ACPI, USB; BIOS boot, UEFI)
    f += bytes([release[0], release[1], ec_release[0], ec_release[1]])
    f += u16(rom_mb)                          # extended ROM size, MB
    return t.add(0, f, s.items)


def system(t, manufacturer, product, version, serial, uuid_text, sku, family):
    s = Strings()
    f = bytes([s(manufacturer), s(product), s(version), s(serial)]) + smbios_uuid(uuid_text)
    f += bytes([0x06, s(sku), s(family)])     # wake-up: power switch
    return t.add(1, f, s.items)


def baseboard(t, manufacturer, product, version, serial, asset, location, chassis):
    s = Strings()
    f = bytes([s(manufacturer), s(product), s(version), s(serial), s(asset), 0x09, s(location)])
    f += u16(chassis) + bytes([0x0A, 0])      # motherboard, no contained objects
    return t.add(2, f, s.items)


def chassis(t, manufacturer, kind, serial, asset, sku):
    s = Strings()
    f = bytes([s(manufacturer), kind, 0, s(serial), s(asset), 3, 3, 3, 3]) + u32(0)
    f += bytes([0, 1, 0, 0, s(sku)])
    return t.add(3, f, s.items)


def cache(t, designation, level, size_kb, assoc, kind):
    s = Strings()
    config = 0x0180 | (level - 1)             # enabled, internal, write-back
    size = size_kb if size_kb < 0x8000 else (0x8000 | (size_kb // 64))
    f = bytes([s(designation)]) + u16(config) + u16(size) + u16(size) + u16(0x0020) + u16(0x0020)
    f += bytes([0, 0x03, kind, assoc]) + u32(size_kb) + u32(size_kb)
    return t.add(7, f, s.items)


def processor(t, socket, manufacturer, version, family, family2, cpuid, ext_clock, max_mhz,
              cur_mhz, cores, threads, l1, l2, l3, upgrade=0x06):
    s = Strings()
    f = bytes([s(socket), 0x03, family, s(manufacturer)]) + u64(cpuid)
    f += bytes([s(version), 0x8B if family != 0xFE else 0]) + u16(ext_clock) + u16(max_mhz)
    f += u16(cur_mhz) + bytes([0x41, upgrade]) + u16(l1) + u16(l2) + u16(l3)
    f += bytes([s("To Be Filled By O.E.M."), 0, 0, cores, cores, threads]) + u16(0x00FC)
    f += u16(family2) + u16(cores) + u16(cores) + u16(threads)
    return t.add(4, f, s.items)


def port(t, internal, external, kind, port_type):
    s = Strings()
    f = bytes([s(internal), 0, s(external), kind, port_type])
    return t.add(8, f, s.items)


def slot(t, designation, kind, width, usage, slot_id):
    s = Strings()
    f = bytes([s(designation), kind, width, usage, 0x04]) + u16(slot_id) + bytes([0x04, 0x03])
    f += u16(0) + bytes([0, 0xFF])
    return t.add(9, f, s.items)


def oem_strings(t, strings):
    return t.add(11, bytes([len(strings)]), strings)


def language(t):
    return t.add(13, bytes([1, 1]) + bytes(15) + bytes([1]), ["en|US|iso8859-1"])


def memory_array(t, capacity_gb, devices):
    f = bytes([0x03, 0x03, 0x03]) + u32(0x80000000) + u16(0xFFFE) + u16(devices)
    f += u64(capacity_gb * 1024 * 1024 * 1024)
    return t.add(16, f)


def memory_device(t, array, locator, bank, size_mb, form, kind, speed, manufacturer, serial,
                  part, rank, voltage_mv):
    s = Strings()
    f = u16(array) + u16(0xFFFE) + u16(64) + u16(64) + u16(size_mb) + bytes([form, 0])
    f += bytes([s(locator), s(bank), kind]) + u16(0x0080) + u16(speed)
    f += bytes([s(manufacturer), s(serial), s("Not Specified"), s(part), rank]) + u32(0)
    f += u16(speed) + u16(voltage_mv) + u16(voltage_mv) + u16(voltage_mv)
    return t.add(17, f, s.items)


def mapped_address(t, array, size_gb, width):
    f = u32(0) + u32(size_gb * 1024 * 1024 - 1) + u16(array) + bytes([width])
    f += u64(0) + u64(0)
    return t.add(19, f)


def boot_information(t):
    return t.add(32, bytes(6) + bytes([0]))


def onboard_device(t, designation, kind, instance, bus, devfn):
    s = Strings()
    f = bytes([s(designation), 0x80 | kind, instance]) + u16(0) + bytes([bus, devfn])
    return t.add(41, f, s.items)


def tpm(t, vendor, major, minor, version, description):
    s = Strings()
    f = vendor + bytes([major, minor]) + u32(version) + u32(0) + bytes([s(description)])
    f += u64(0x0000000000000010) + u32(0)
    return t.add(43, f, s.items)


def oem(t, type_, formatted, strings=()):
    return t.add(type_, formatted, list(strings))


def end(t):
    return t.add(127, b"")


# ---------------------------------------------------------------------------


def northwind_strata_845_g10():
    """AMD: Northwind Strata 845 14 inch G10, Ryzen 7 PRO 7840U. SMBIOS 3.4."""
    t = Table()
    bios(t, "Northwind", "V82 Ver. 01.03.01", "10/05/2023", (3, 1), (49, 27))
    system(t, "Northwind", "Northwind Strata 845 14 inch G10 Notebook PC", "SBKPF,SBKPFV2", "5CG3412XKQ",
           "8f4e3a2c-71b5-4d0e-9a6b-2c5d8e7f1a30", "8A3N8EA#ABD", "NW_5336AN Northwind Strata")
    board = baseboard(t, "Northwind", "8B6E", "KBC Version 31.1B.00", "PXXKQ034JH1234", "", "", 3)
    chassis(t, "Northwind", 0x0A, "5CG3412XKQ", "5CG3412XKQ", "8A3N8EA#ABD")
    l1 = cache(t, "L1 - Cache", 1, 512, 0x07, 0x05)
    l2 = cache(t, "L2 - Cache", 2, 8192, 0x07, 0x05)
    l3 = cache(t, "L3 - Cache", 3, 16384, 0x09, 0x05)
    processor(t, "FP7", "Advanced Micro Devices, Inc.",
              "AMD Ryzen 7 PRO 7840U w/ Radeon 780M Graphics", 0x6B, 0x6B, 0x0178BFFF00A70F41,
              100, 5100, 3300, 8, 16, l1, l2, l3, upgrade=0x3F)
    for name, ext, kind, ptype in [("USB Type-C 1", "USB-C 40Gbps", 0x12, 0x10),
                                   ("USB Type-C 2", "USB-C 40Gbps", 0x12, 0x10),
                                   ("USB Type-A 1", "USB 5Gbps", 0x12, 0x10),
                                   ("USB Type-A 2", "USB 5Gbps charging", 0x12, 0x10),
                                   ("HDMI", "HDMI 2.1", 0xFF, 0x1C),
                                   ("Audio Jack", "Headphone/Mic combo", 0x1F, 0x1D),
                                   ("Nano SIM", "WWAN SIM", 0xFF, 0xFF)]:
        port(t, name, ext, kind, ptype)
    slot(t, "M.2 SSD 1", 0xB8, 0x0B, 0x04, 1)
    slot(t, "M.2 WLAN", 0xB8, 0x08, 0x04, 2)
    slot(t, "M.2 WWAN", 0xB8, 0x08, 0x03, 3)
    oem_strings(t, ["FBYTE#3X47676J6S6b7B7H7M7R7W7m7saBapaqawb4bYbrcAcqcudUdpdxdzdz.M1",
                    "BUILDID#23WWSBKT6aB#SABA#DABA;", "ABS 70/71 79 7A 7B 7C 7D",
                    "CSM v01.A8"])
    language(t)
    array = memory_array(t, 64, 2)
    for locator, bank in [("DIMM 0", "Channel A"), ("DIMM 0", "Channel B")]:
        memory_device(t, array, locator, bank, 16384, 0x0B, 0x23, 6400, "Tailspin", "00000000",
                      "K3KL8L80CM-MGCT", 2, 500)
    mapped_address(t, array, 32, 2)
    boot_information(t)
    onboard_device(t, "AMD Radeon 780M", 0x03, 1, 0xC4, 0x00)
    onboard_device(t, "Adatum RTL8852CE", 0x0B, 1, 0x02, 0x00)
    tpm(t, b"AMD\0", 2, 0, 0x00060011, "AMD fTPM")
    oem(t, 216, bytes([0x01, 0x02, 0x00, 0x00]) + u32(0x00010003), ["VBIOS", "113-PHXGENERIC-001"])
    oem(t, 219, bytes([0x6F, 0x01, 0xC0, 0x00]) + bytes(28))
    oem(t, 222, bytes([0x7F, 0x00]) + u16(board) + bytes(8), ["NW_Mute_LED_0_0", "NW_Mic_LED_0_0"])
    end(t)
    return t


def fabrikam_meridian_7440():
    """Intel: Fabrikam Meridian 7440, Core i7-1365U. SMBIOS 3.5."""
    t = Table()
    bios(t, "Fabrikam, Inc.", "1.12.1", "01/10/2024", (1, 12), (255, 255))
    # Strings are in the firmware's code page (Windows-1252 here), as real
    # tables hold them: the version and an OEM string carry accented letters.
    system(t, "Fabrikam, Inc.", "Meridian 7440", "Café Edition", "7QZXB34",
           "3f1e7c2a-5b64-4d8e-9a21-6c0b7e5d4f33", "0C08", "Meridian")
    board = baseboard(t, "Fabrikam, Inc.", "0XKXRM", "A00", "/7QZXB34/CNCMK0039R00J8/", "",
                      "Not Specified", 3)
    chassis(t, "Fabrikam, Inc.", 0x0A, "7QZXB34", "Not Specified", "Notebook")
    l1d = cache(t, "L1 Cache", 1, 352, 0x07, 0x04)
    l1i = cache(t, "L1 Cache", 1, 576, 0x07, 0x03)
    l2 = cache(t, "L2 Cache", 2, 6656, 0x07, 0x05)
    l3 = cache(t, "L3 Cache", 3, 12288, 0x08, 0x05)
    del l1i
    processor(t, "CPU 1", "Intel(R) Corporation", "13th Gen Intel(R) Core(TM) i7-1365U", 0xC6,
              0xC6, 0xBFEBFBFF000B06A3, 100, 5200, 1800, 10, 12, l1d, l2, l3, upgrade=0x01)
    for name, ext, kind, ptype in [("JUSBC1", "Thunderbolt 4 / USB-C", 0x12, 0x10),
                                   ("JUSBC2", "Thunderbolt 4 / USB-C", 0x12, 0x10),
                                   ("JUSBA1", "USB 3.2 Gen 1", 0x12, 0x10),
                                   ("JHDMI1", "HDMI 2.0", 0xFF, 0x1C),
                                   ("JAUD1", "Universal Audio Jack", 0x1F, 0x1D),
                                   ("JSIM1", "nano-SIM", 0xFF, 0xFF),
                                   ("JSC1", "Smart Card Reader", 0xFF, 0xFF),
                                   ("JFP1", "Fingerprint reader", 0xFF, 0xFF),
                                   ("JCAM1", "Camera", 0xFF, 0xFF)]:
        port(t, name, ext, kind, ptype)
    for i, (name, kind, width, usage) in enumerate([("M.2 2230/2280 SSD", 0x17, 0x0B, 0x04),
                                                    ("M.2 WLAN", 0x15, 0x08, 0x04),
                                                    ("M.2 WWAN", 0x16, 0x08, 0x03)], 1):
        slot(t, name, kind, width, usage, i)
    oem_strings(t, ["Fabrikam System", "1[0C08]", "3[1.0]", "Assembled by Müller"])
    oem(t, 12, bytes([1]), ["String1 for Original Equipment Manufacturer"])
    language(t)
    array = memory_array(t, 64, 2)
    for locator, bank in [("LPDDR5", "BANK 0"), ("LPDDR5", "BANK 1")]:
        memory_device(t, array, locator, bank, 8192, 0x0B, 0x23, 6400, "Tailspin Memory",
                      "00000000", "MT62F1G32D2DS-026 WT:B", 2, 500)
    mapped_address(t, array, 16, 4)
    boot_information(t)
    onboard_device(t, "Intel(R) Iris(R) Xe Graphics", 0x03, 1, 0x00, 0x10)
    onboard_device(t, "Adatum Wi-Fi 6E AX211 160MHz", 0x0B, 1, 0x00, 0xA3)
    onboard_device(t, "Adatum Audio", 0x07, 1, 0x00, 0xFB)
    tpm(t, b"INTC", 2, 0, 0x02C40000, "INTEL")
    for n in range(5):
        oem(t, 177 + n, bytes([n, 0, 0, 0]) + u32(0x1000 * n))
    oem(t, 208, bytes([0x12, 0x01, 0x01, 0x00]) + u16(0x0C08) + bytes(10))
    oem(t, 212, u32(0xFED1C000) + bytes([0x00, 0x01]) + bytes(18))
    # Calling-interface token tables, as this maker's firmware carries them: command
    # I/O address and port, then (token, location, value) triples.
    token = 0x0001
    for _ in range(14):
        body = u16(0x00B2) + bytes([0x84, 0x01, 0x00]) + u16(0x0000)
        while len(body) + 6 <= 245:
            body += u16(token) + u16(0x0100 + token % 0x80) + u16(token & 0xFF)
            token += 1
        oem(t, 218, body + u16(0xFFFF) + u16(0) + u16(0))
    oem(t, 221, bytes([3]) + bytes([1, 0, 0, 2, 0, 0, 3, 0, 0]),
        ["Reference Code - CPU", "uCode Version", "TXT ACM version"])
    end(t)
    return t


def litware_slate_9_sq3():
    """ARM64: Litware Slate 9 with 5G, Microsoft SQ3. SMBIOS 3.3."""
    t = Table()
    bios(t, "Litware, Inc.", "13.101.140", "07/20/2023", (255, 255), (255, 255))
    system(t, "Litware, Inc.", "Slate 9 with 5G", "124I:00036T:000M:0300000D:3B:1E",
           "0F1234567890AB", "6b29fc40-ca47-1067-b31d-00dd010662da",
           "Slate_9_with_5G_2038", "Slate")
    baseboard(t, "Litware, Inc.", "Slate 9 with 5G", "", "A0B1C2D3E4F5G6",
              "", "", 3)
    chassis(t, "Litware, Inc.", 0x1E, "0F1234567890AB", "", "Slate_9_with_5G_2038")
    l1 = cache(t, "L1 Cache", 1, 512, 0x07, 0x05)
    l2 = cache(t, "L2 Cache", 2, 2048, 0x07, 0x05)
    l3 = cache(t, "L3 Cache", 3, 8192, 0x08, 0x05)
    processor(t, "SoC", "Qualcomm Technologies Inc", "Microsoft SQ3 @ 3.0 GHz", 0xFE, 0x0101,
              0x00000000410FD4B1, 19, 3000, 3000, 8, 8, l1, l2, l3)
    oem_strings(t, ["Slate", "SQ3"])
    array = memory_array(t, 16, 1)
    memory_device(t, array, "LPDDR4x", "Channel 0", 16384, 0x0B, 0x1E, 4266, "Tailspin",
                  "00000000", "K3LK7K70BM-BGCP", 2, 600)
    mapped_address(t, array, 16, 1)
    boot_information(t)
    end(t)
    return t


def qemu_q35():
    """Virtual machine: QEMU Standard PC (Q35 + ICH9, 2009) with SeaBIOS. SMBIOS 2.8."""
    t = Table()
    s = Strings()
    f = bytes([s("SeaBIOS"), s("1.16.2-debian-1.16.2-1")]) + u16(0xE800) + bytes([s("04/01/2014"), 0])
    f += u64(0x08) + bytes([0x00, 0x1C, 0, 0, 0xFF, 0xFF])
    t.add(0, f, s.items)
    system(t, "QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", "",
           "00000000-0000-0000-0000-000000000000", "", "")
    chassis(t, "QEMU", 0x01, "", "", "")
    processor(t, "CPU 0", "QEMU", "pc-q35-7.2", 0x01, 0x01, 0x078BFBFD00000663, 0, 2000, 2000,
              1, 1, 0xFFFF, 0xFFFF, 0xFFFF, upgrade=0x01)
    array = memory_array(t, 8, 1)
    memory_device(t, array, "DIMM 0", "", 8192, 0x09, 0x07, 0, "QEMU", "", "", 0, 0)
    mapped_address(t, array, 8, 1)
    boot_information(t)
    end(t)
    return t


# ---------------------------------------------------------------------------


def checksum_fix(block, at):
    """Sets byte `at` so that the block's bytes sum to 0."""
    block = bytearray(block)
    block[at] = 0
    block[at] = (-sum(block)) & 0xFF
    return bytes(block)


def dump_bin_sm3(t, major, minor, docrev):
    ep = b"_SM3_" + bytes([0, 0x18, major, minor, docrev, 0x01, 0]) + u32(len(t.data)) + u64(32)
    ep = checksum_fix(ep, 5)
    return ep.ljust(32, b"\0") + t.data


def dump_bin_sm(t, major, minor):
    intermediate = b"_DMI_" + bytes([0]) + u16(len(t.data)) + u32(32) + u16(t.count)
    intermediate += bytes([(major << 4) | minor])
    intermediate = checksum_fix(intermediate, 5)
    ep = b"_SM_" + bytes([0, 0x1F, major, minor]) + u16(t.largest) + bytes([0]) + bytes(5)
    ep += intermediate
    ep = checksum_fix(ep, 4)
    return ep.ljust(32, b"\0") + t.data


def write(name, data):
    path = os.path.join(OUT, name)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{path}: {len(data)} bytes")


def main():
    os.makedirs(OUT, exist_ok=True)
    write("northwind-strata-845-g10.dmi", northwind_strata_845_g10().data)
    write("fabrikam-meridian-7440.bin", dump_bin_sm3(fabrikam_meridian_7440(), 3, 5, 0))
    write("litware-slate-9-sq3.dmi", litware_slate_9_sq3().data)
    write("qemu-q35.bin", dump_bin_sm(qemu_q35(), 2, 8))


if __name__ == "__main__":
    main()
