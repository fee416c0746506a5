#!/usr/bin/env python3
"""Writes the built-in machine's device tree (platform/profiles/default/devices.json).

The tree is what Device Manager shows on a thin ARM64 laptop with hidden
devices included: a few hundred devices, most of them system, HID, USB and
software devices, plus the network adapters, the storage, audio and
graphics devices the library reads, a battery with its device interface, a
few devices that are no longer present, and devices whose drivers report a
problem (one of them without a setup class). Makers are made up.

Run it again after changing it:  scripts/gen-default-devices.py
"""
import json
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "profiles",
                   "default", "devices.json")

CLASS = {
    "Net": "{4d36e972-e325-11ce-bfc1-08002be10318}",
    "Display": "{4d36e968-e325-11ce-bfc1-08002be10318}",
    "MEDIA": "{4d36e96c-e325-11ce-bfc1-08002be10318}",
    "System": "{4d36e97d-e325-11ce-bfc1-08002be10318}",
    "Keyboard": "{4d36e96b-e325-11ce-bfc1-08002be10318}",
    "Mouse": "{4d36e96f-e325-11ce-bfc1-08002be10318}",
    "Monitor": "{4d36e96e-e325-11ce-bfc1-08002be10318}",
    "DiskDrive": "{4d36e967-e325-11ce-bfc1-08002be10318}",
    "SCSIAdapter": "{4d36e97b-e325-11ce-bfc1-08002be10318}",
    "USB": "{36fc9e60-c465-11cf-8056-444553540000}",
    "HIDClass": "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}",
    "Volume": "{71a27cdd-812a-11d0-bec7-08002be2092f}",
    "Processor": "{50127dc3-0f36-415e-a6cc-4cb3be910b65}",
    "Battery": "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}",
    "Bluetooth": "{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}",
    "Camera": "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}",
    "Computer": "{4d36e966-e325-11ce-bfc1-08002be10318}",
    "SoftwareDevice": "{62f9c741-b25a-46ce-b54c-9bccce08b6f2}",
    "AudioEndpoint": "{c166523c-fe0c-4a94-a586-f1a80cfbbf3e}",
    "Firmware": "{f2e7dd72-6468-4e36-b6f1-6488f42c1b52}",
    "SecurityDevices": "{d94ee5d8-d189-4994-83d2-f68d7d41b0e6}",
    "Biometric": "{53d29ef7-377c-4d14-864b-eb3a85769359}",
    "SoftwareComponent": "{5c4c3332-344d-483c-8739-259e934c9cc8}",
}

# Interface classes the battery, audio and storage code open devices by.
BATTERY_INTERFACE = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"
DISK_INTERFACE = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"
VOLUME_INTERFACE = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"
HID_INTERFACE = "{4d1e55b2-f16f-11cf-88cb-001111000030}"
NET_INTERFACE = "{cac88484-7515-4c03-82e6-71a87abac361}"

# 2023-11-14 09:26 UTC and onwards, in 100-ns units since 1601.
INSTALL_BASE = 133443843600000000
MINUTE = 600000000

tree = []


def device(instance_id, cls, desc, hardware_ids, maker, version="10.0.22621.2506",
           inf="machine.inf", service=None, problem=0, present=True, friendly=None,
           compatible=None, interfaces=None, network=None, extra=None):
    props = {"DeviceDesc": desc, "HardwareIds": hardware_ids}
    if compatible:
        props["CompatibleIds"] = compatible
    if friendly:
        props["FriendlyName"] = friendly
    if maker:
        props["Manufacturer"] = maker
    if cls is not None:
        props["DriverVersion"] = version
        props["DriverInfPath"] = inf
    if service:
        props["Service"] = service
    if cls is not None or problem:
        props["ProblemCode"] = problem
    props["FirstInstallDate"] = {"type": "filetime", "value": INSTALL_BASE + len(tree) * MINUTE}
    if extra:
        props.update(extra)
    d = {"instance_id": instance_id, "class": CLASS[cls] if cls else None}
    if not present:
        d["present"] = False
    d["properties"] = props
    if interfaces:
        d["interfaces"] = [{"class": c, "path": p} for c, p in interfaces]
    if network:
        d["network"] = network
    tree.append(d)


def interface_path(instance_id, interface_class):
    return "\\\\?\\" + instance_id.replace("\\", "#").lower() + "#" + interface_class


MS = "Microsoft"
STD = "(Standard system devices)"

# The computer and its firmware
device("ROOT\\ACPI_HAL\\0000", "Computer", "ACPI ARM64-based PC",
       ["acpiapic", "*PNP0C08"], "(Standard computers)", inf="hal.inf")
device("ACPI_HAL\\PNP0C08\\0", "System", "Microsoft ACPI-Compliant System",
       ["ACPI_HAL\\PNP0C08", "*PNP0C08"], MS, inf="acpi.inf", service="ACPI")
device("UEFI\\RES_{2d4a7c1e-5b3f-4e8a-9c61-0f7e3b2a9d45}\\0", "Firmware", "System Firmware",
       ["UEFI\\RES_{2d4a7c1e-5b3f-4e8a-9c61-0f7e3b2a9d45}&REV_10A"], "Contoso",
       version="1.10.0.0", inf="oem12.inf")
device("UEFI\\RES_{8e3b1f20-7c4d-4a92-b5e8-13f9d6c7a204}\\0", "Firmware",
       "Contoso Embedded Controller Firmware",
       ["UEFI\\RES_{8e3b1f20-7c4d-4a92-b5e8-13f9d6c7a204}&REV_3"], "Contoso",
       version="3.0.0.0", inf="oem13.inf")

# Processors: eight cores of one package
for core in range(8):
    device(f"ACPI\\ARMHF000\\{core}", "Processor", "Snapdragon(R) 8cx Gen 3 @ 3.0 GHz",
           ["ACPI\\ARMHF000", "*ARMHF000"], "Contoso Semiconductor", inf="cpu.inf",
           service="Processor")

# ACPI system devices of the platform
acpi_system = [
    ("PNP0A08", "PCI Express Root Complex", "pci.inf", "pci"),
    ("PNP0C0C", "ACPI Power Button", "machine.inf", None),
    ("PNP0C0D", "ACPI Lid", "machine.inf", None),
    ("PNP0C0E", "ACPI Sleep Button", "machine.inf", None),
    ("ACPI0010", "Generic Bus", "machine.inf", None),
    ("PNP0C14", "Microsoft Windows Management Interface for ACPI", "wmiacpi.inf", "WmiAcpi"),
    ("ACPI000E", "Time and alarm device", "acpitime.inf", "acpitime"),
    ("ACPI0007", "Processor Aggregator", "machine.inf", None),
    ("PNP0C02", "Motherboard resources", "machine.inf", None),
    ("PNP0C0B", "ACPI Fan", "machine.inf", None),
    ("PNP0C50", "I2C HID Device", "hidi2c.inf", "hidi2c"),
    ("ACPI000C", "ACPI Processor Aggregator", "machine.inf", None),
    ("PNP0C33", "Microsoft Windows Error Device", "machine.inf", None),
    ("PNP0D10", "Fabrikam USB xHCI Compliant Host Controller", "usbxhci.inf", "USBXHCI"),
]
for n, (pnp, desc, inf, service) in enumerate(acpi_system):
    device(f"ACPI\\{pnp}\\{n}", "System", desc, [f"ACPI\\{pnp}", f"*{pnp}"], STD, inf=inf,
           service=service)

# The platform's own ACPI devices (bus controllers, power and thermal)
contoso_acpi = [
    "Contoso I2C Controller", "Contoso SPI Controller", "Contoso GPIO Controller",
    "Contoso UART Controller", "Contoso DMA Controller", "Contoso Power Engine Plug-in",
    "Contoso Thermal Zone Sensor", "Contoso Thermal Zone Sensor", "Contoso Thermal Zone Sensor",
    "Contoso Thermal Zone Sensor", "Contoso Subsystem Manager", "Contoso Shared Memory Driver",
    "Contoso Remote Procedure Call Driver", "Contoso Power Management Controller",
    "Contoso PMIC GLINK", "Contoso Charger Driver", "Contoso Fuel Gauge",
    "Contoso Secure Channel", "Contoso Clock Controller", "Contoso Bus Bandwidth Manager",
    "Contoso Interrupt Controller", "Contoso Watchdog Timer", "Contoso Hardware Random Number Generator",
    "Contoso Sensor Hub", "Contoso Audio DSP Subsystem", "Contoso Compute DSP Subsystem",
    "Contoso Modem Subsystem", "Contoso Video Codec", "Contoso Camera Subsystem",
    "Contoso Display Port Alternate Mode", "Contoso USB Type-C Connector Manager",
    "Contoso Ambient Light Sensor Driver", "Contoso Hinge Angle Sensor",
    "Contoso System Cache Controller", "Contoso Memory Latency Governor",
    "Contoso Crypto Engine", "Contoso Secure Processing Unit", "Contoso Inline Crypto Engine",
]
for n, desc in enumerate(contoso_acpi):
    hid = f"CTSO{0x0A01 + n:04X}"
    device(f"ACPI\\{hid}\\{n % 2}", "System", desc, [f"ACPI\\VEN_CTSO&DEV_{0x0A01 + n:04X}",
           f"ACPI\\{hid}"], "Contoso", version="1.0.3410.0", inf=f"oem{20 + n}.inf",
           service=f"ctso{0x0A01 + n:04x}")

# The battery and the AC adapter
battery = "ACPI\\PNP0C0A\\1"
device(battery, "Battery", "Microsoft ACPI-Compliant Control Method Battery",
       ["ACPI\\PNP0C0A", "*PNP0C0A"], MS, inf="cmbatt.inf", service="CmBatt",
       interfaces=[(BATTERY_INTERFACE, interface_path(battery, BATTERY_INTERFACE))])
device("ACPI\\ACPI0003\\0", "Battery", "Microsoft AC Adapter", ["ACPI\\ACPI0003", "*ACPI0003"],
       MS, inf="cmbatt.inf", service="CmBatt")
device("ROOT\\COMPOSITEBATTERY\\0000", "Battery", "Microsoft Composite Battery",
       ["COMPOSITE_BATTERY"], MS, inf="battery.inf", service="CompositeBus")

# Graphics and the panel
gpu = "ACPI\\CTSO0C8C\\0"
device(gpu, "Display", "Snapdragon(R) Adreno(TM) 690 GPU",
       ["ACPI\\VEN_CTSO&DEV_0C8C&SUBSYS_CTSO7001&REV_0001", "ACPI\\VEN_CTSO&DEV_0C8C"],
       "Contoso Semiconductor", version="30.0.3741.8500", inf="oem61.inf", service="ctsogfx",
       extra={"DriverDate": {"type": "filetime", "value": 133380000000000000}})
device("DISPLAY\\SDC4171\\4&2b1e9f3&0&UID8388688", "Monitor", "Generic PnP Monitor",
       ["MONITOR\\SDC4171"], "(Standard monitor types)", inf="monitor.inf", service="monitor")

# PCI: root port, the Wi-Fi card and the NVMe controller
device("PCI\\VEN_C057&DEV_0110&SUBSYS_00000000&REV_00\\3&2411e6fe&0&00", "System",
       "Contoso PCIe Root Port", ["PCI\\VEN_C057&DEV_0110&SUBSYS_00000000&REV_00",
                                  "PCI\\VEN_C057&DEV_0110"], "Contoso", inf="pci.inf",
       service="pci", compatible=["PCI\\CC_060400", "PCI\\CC_0604"])
wifi = "PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01\\4&1a2b3c4d&0&0010"
device(wifi, "Net", "Contoso Wi-Fi 7 BE200 320MHz",
       ["PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01", "PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057",
        "PCI\\VEN_C057&DEV_1103"], "Contoso", version="2.1.4217.0", inf="oem31.inf",
       service="ctsowlan", compatible=["PCI\\CC_028000", "PCI\\CC_0280"],
       interfaces=[(NET_INTERFACE, interface_path(wifi, NET_INTERFACE))],
       network={"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}",
                "mac_address": "3C:A9:F4:5E:21:7B", "adapter_type": "Ethernet 802.3",
                "connection_id": "Wi-Fi", "speed": 2402000000})
device("PCI\\VEN_FA81&DEV_5019&SUBSYS_5019FA81&REV_00\\4&3f6e28c1&0&0008", "SCSIAdapter",
       "Standard NVM Express Controller", ["PCI\\VEN_FA81&DEV_5019&SUBSYS_5019FA81&REV_00",
                                           "PCI\\VEN_FA81&DEV_5019"], "Standard NVM Express Controller",
       inf="stornvme.inf", service="stornvme", compatible=["PCI\\CC_010802", "PCI\\CC_0108"])

# Storage
disk = "SCSI\\DISK&VEN_NVME&PROD_FABRIKAM_FN1TB\\5&1c0e4a7&0&000000"
device(disk, "DiskDrive", "Fabrikam FN1 NVMe 1TB", ["SCSI\\DiskNVMe____Fabrikam_FN1TB__1.2.0",
                                                    "SCSI\\DiskNVMe____", "GenDisk"],
       "(Standard disk drives)", inf="disk.inf", service="disk",
       interfaces=[(DISK_INTERFACE, interface_path(disk, DISK_INTERFACE))])
for n, guid in enumerate(["{6b2f1e3a-0000-0000-0000-100000000000}",
                          "{6b2f1e3a-0000-0000-0000-300000000000}",
                          "{6b2f1e3a-0000-0000-0000-501f00000000}",
                          "{6b2f1e3a-0000-0000-0000-d0bf1e000000}"]):
    vol = f"STORAGE\\VOLUME\\{guid}#0000000000100000"[:-1] + str(n)
    device(vol, "Volume", "Volume", ["STORAGE\\Volume"], MS, inf="volume.inf", service="volume",
           interfaces=[(VOLUME_INTERFACE, interface_path(vol, VOLUME_INTERFACE))])
device("STORAGE\\VOLUMESNAPSHOT\\HARDDISKVOLUMESNAPSHOT1", "Volume", "Generic volume shadow copy",
       ["STORAGE\\VolumeSnapshot"], MS, inf="volsnap.inf", service="volsnap")

# Audio: the codec, its endpoints and the USB headset
device("ACPI\\CTSO0A40\\0", "MEDIA", "Contoso High Definition Audio",
       ["ACPI\\VEN_CTSO&DEV_0A40", "ACPI\\CTSO0A40"], "Contoso", version="6.0.9412.1",
       inf="oem70.inf", service="ctsoaudio")
device("USB\\VID_F00D&PID_2A01&MI_00\\7&3e1b2c0&0&0000", "MEDIA", "Northwind USB Headset",
       ["USB\\VID_F00D&PID_2A01&REV_0102&MI_00", "USB\\VID_F00D&PID_2A01&MI_00"],
       "(Generic USB Audio)", inf="wdma_usb.inf", service="usbaudio2")
endpoints = [
    ("{0.0.0.00000000}.{a1b2c3d4-1111-4a5b-9c8d-0e1f2a3b4c5d}", "Speakers", "Contoso High Definition Audio"),
    ("{0.0.0.00000000}.{b2c3d4e5-2222-4b5c-8d9e-1f2a3b4c5d6e}", "Headphones", "Northwind USB Headset"),
    ("{0.0.1.00000000}.{c3d4e5f6-3333-4c5d-9e0f-2a3b4c5d6e7f}", "Microphone Array", "Contoso High Definition Audio"),
    ("{0.0.1.00000000}.{d4e5f6a7-4444-4d5e-8f0a-3b4c5d6e7f80}", "Headset Microphone", "Northwind USB Headset"),
]
for endpoint, name, where in endpoints:
    device(f"SWD\\MMDEVAPI\\{endpoint}", "AudioEndpoint", name, ["MMDEVAPI\\AudioEndpoints"],
           MS, inf="audioendpoint.inf", friendly=f"{name} ({where})")

# Cameras and sensors
device("ACPI\\CTSO0B22\\0", "Camera", "Contoso 5MP Front Camera",
       ["ACPI\\VEN_CTSO&DEV_0B22", "ACPI\\CTSO0B22"], "Contoso", version="1.0.2.1",
       inf="oem80.inf", service="ctsocam")
device("ACPI\\CTSO0B23\\0", "Camera", "Contoso IR Camera",
       ["ACPI\\VEN_CTSO&DEV_0B23", "ACPI\\CTSO0B23"], "Contoso", version="1.0.2.1",
       inf="oem80.inf", service="ctsocam")
device("ACPI\\CTSO0B30\\0", "Biometric", "Tailspin Fingerprint Reader",
       ["ACPI\\VEN_TLSP&DEV_0B30", "ACPI\\CTSO0B30"], "Tailspin", version="4.2.0.9",
       inf="oem82.inf", service="tlspfp")
device("ACPI\\MSFT0101\\1", "SecurityDevices", "Trusted Platform Module 2.0",
       ["ACPI\\MSFT0101", "*MSFT0101"], MS, inf="tpm.inf", service="TPM")

# Bluetooth
bt = "ACPI\\CTSO0B40\\0"
device(bt, "Bluetooth", "Contoso Bluetooth 5.3 Adapter",
       ["ACPI\\VEN_CTSO&DEV_0B40", "ACPI\\CTSO0B40"], "Contoso", version="1.8.4100.0",
       inf="oem84.inf", service="ctsobt")
for n, desc in enumerate(["Microsoft Bluetooth Enumerator", "Microsoft Bluetooth LE Enumerator",
                          "Bluetooth Device (RFCOMM Protocol TDI)"]):
    device(f"BTH\\MS_BTH{n}\\7&2d4c1e0f&0&{n}", "Bluetooth", desc, [f"BTH\\MS_BTH{n}"], MS,
           inf="bth.inf", service="BthEnum")

# USB host side
for n in range(2):
    device(f"ROOT\\USB\\ROOT_HUB30\\5&2a8f1c3&0&{n}", "USB", "USB Root Hub (USB 3.0)",
           ["USB\\ROOT_HUB30&VID_F0A1&PID_0001&REV_0000", "USB\\ROOT_HUB30"],
           "(Standard USB HUBs)", inf="usbhub3.inf", service="USBHUB3")
device("USB\\VID_F0A1&PID_5411\\6&1d2e3f4&0&1", "USB", "Generic SuperSpeed USB Hub",
       ["USB\\VID_F0A1&PID_5411&REV_0136", "USB\\VID_F0A1&PID_5411"], "(Standard USB HUBs)",
       inf="usbhub3.inf", service="USBHUB3")
device("USB\\VID_F0A1&PID_0CA1\\6&1d2e3f4&0&2", "USB", "USB Composite Device",
       ["USB\\VID_F0A1&PID_0CA1&REV_0100", "USB\\VID_F0A1&PID_0CA1"], "(Standard USB Host Controller)",
       inf="usb.inf", service="usbccgp")
device("USB\\VID_F00D&PID_2A01\\NW0012345", "USB", "USB Composite Device",
       ["USB\\VID_F00D&PID_2A01&REV_0102", "USB\\VID_F00D&PID_2A01"],
       "(Standard USB Host Controller)", inf="usb.inf", service="usbccgp")
device("USB\\VID_ADA7&PID_8153\\000001", "Net", "Adatum USB 2.5GbE Family Controller",
       ["USB\\VID_ADA7&PID_8153&REV_3100", "USB\\VID_ADA7&PID_8153"], "Adatum",
       version="10.62.824.2023", inf="oem91.inf", service="adatumusb",
       network={"guid": "{9e7d4c21-6a3f-4b08-8d5e-2f1c0b7a6e94}",
                "mac_address": "00:E0:4C:68:0A:11", "adapter_type": "Ethernet 802.3",
                "connection_id": "Ethernet", "speed": 2500000000})
# Devices that were plugged in once and are gone now
device("USB\\VID_1D2C&PID_0100\\0401396a9b7e", "USB", "USB Mass Storage Device",
       ["USB\\VID_1D2C&PID_0100&REV_0100", "USB\\VID_1D2C&PID_0100"], "Compatible USB storage device",
       inf="usbstor.inf", service="USBSTOR", present=False)
device("USBSTOR\\DISK&VEN_LITWARE&PROD_FLASH_DRIVE&REV_1.00\\0401396A9B7E&0", "DiskDrive",
       "Litware Flash Drive USB Device", ["USBSTOR\\DiskLitware_Flash_Drive_____1.00", "GenDisk"],
       "(Standard disk drives)", inf="disk.inf", service="disk", present=False)
device("HID\\VID_F00D&PID_2B10&MI_03\\8&1f2a3b4c&0&0000", "HIDClass",
       "Northwind Presenter Remote", ["HID\\VID_F00D&PID_2B10&MI_03"], "Northwind",
       inf="input.inf", service="HidUsb", present=False)

# Human interface devices: keyboard, touchpad, pen and the HID collections
# under them
device("ACPI\\CTSO0D01\\0", "Keyboard", "Standard PS/2 Keyboard",
       ["ACPI\\VEN_CTSO&DEV_0D01", "ACPI\\CTSO0D01", "*PNP0303"], "(Standard keyboards)",
       inf="keyboard.inf", service="i8042prt")
for n in range(2):
    device(f"HID\\CTSO0D02&COL0{n + 1}\\5&1a9c2e1&0&000{n}", "Keyboard", "HID Keyboard Device",
           [f"HID\\CTSO0D02&Col0{n + 1}", "HID_DEVICE_SYSTEM_KEYBOARD"], "(Standard keyboards)",
           inf="keyboard.inf", service="kbdhid")
for n in range(3):
    device(f"HID\\CTSO0D03&COL0{n + 1}\\5&2b0d3f2&0&000{n}", "Mouse", "HID-compliant mouse" if n else
           "HID-compliant touch pad", [f"HID\\CTSO0D03&Col0{n + 1}", "HID_DEVICE_SYSTEM_MOUSE"],
           MS, inf="msmouse.inf", service="mouhid")
hid_collections = [
    "HID-compliant consumer control device", "HID-compliant system controller",
    "HID-compliant vendor-defined device", "HID-compliant touch screen", "HID-compliant pen",
    "HID-compliant device", "HID-compliant wireless radio controls",
    "Portable Device Control device", "HID-compliant fuel gauge", "HID Sensor Collection V2",
]
n = 0
for parent in ["CTSO0D02", "CTSO0D03", "CTSO0D04", "CTSO0D05"]:
    for k, desc in enumerate(hid_collections):
        if (n + k) % 3 == 2:
            continue
        hid = f"HID\\{parent}&COL{k + 4:02X}\\5&{0x3c1e4f3 + n:x}&0&{k:04}"
        interfaces = [(HID_INTERFACE, interface_path(hid, HID_INTERFACE))]
        device(hid, "HIDClass", desc, [f"HID\\{parent}&Col{k + 4:02X}", "HID_DEVICE"],
               MS, inf="input.inf", service="HidUsb" if k else None,
               interfaces=interfaces)
    n += 1
for n, parent in enumerate(["CTSO0D02", "CTSO0D03", "CTSO0D04", "CTSO0D05"]):
    device(f"ACPI\\{parent}\\{n}", "HIDClass", "I2C HID Device",
           [f"ACPI\\VEN_CTSO&DEV_{parent[4:]}", f"ACPI\\{parent}", "*PNP0C50"], MS,
           inf="hidi2c.inf", service="hidi2c")

# Network: the adapters Windows itself installs
wan = [
    ("MS_AGILEVPNMINIPORT", "WAN Miniport (IKEv2)"), ("MS_L2TPMINIPORT", "WAN Miniport (L2TP)"),
    ("MS_PPTPMINIPORT", "WAN Miniport (PPTP)"), ("MS_PPPOEMINIPORT", "WAN Miniport (PPPOE)"),
    ("MS_NDISWANIP", "WAN Miniport (IP)"), ("MS_NDISWANIPV6", "WAN Miniport (IPv6)"),
    ("MS_NDISWANBH", "WAN Miniport (Network Monitor)"), ("MS_SSTPMINIPORT", "WAN Miniport (SSTP)"),
]
for n, (hid, desc) in enumerate(wan):
    device(f"SWD\\MSRRAS\\{hid}", "Net", desc, [hid.lower()], MS, inf="netrasa.inf",
           service="RasAgileVpn" if n == 0 else "NdisWan", network={"physical": False})
device("ROOT\\KDNIC\\0000", "Net", "Microsoft Kernel Debug Network Adapter", ["root\\kdnic"], MS,
       inf="kdnic.inf", service="kdnic", network={"physical": False})
device("BTH\\MS_BTHPAN\\7&2d4c1e0f&0&2", "Net", "Bluetooth Device (Personal Area Network)",
       ["BTH\\MS_BTHPAN"], MS, inf="bthpan.inf", service="BthPan",
       network={"guid": "{2a6e9f13-8c4b-4d07-a15e-7f3b0c9d2e86}",
                "mac_address": "3C:A9:F4:5E:21:7F", "adapter_type": "Ethernet 802.3",
                "connection_id": "Bluetooth Network Connection"})
device("{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\VWIFIMP_WFD\\5&1b8e2c4&0&11", "Net",
       "Microsoft Wi-Fi Direct Virtual Adapter", ["{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\vwifimp_wfd"],
       MS, inf="netvwifimp.inf", service="vwifimp",
       network={"guid": "{c1f2e3d4-5a6b-4c7d-8e9f-0a1b2c3d4e5f}",
                "mac_address": "3E:A9:F4:5E:21:7B", "adapter_type": "Ethernet 802.3",
                "connection_id": "Local Area Connection* 1", "physical": False})

# Software devices and root-enumerated system devices
software = [
    "Microsoft Device Association Root Enumerator", "Microsoft Radio Device Enumeration Bus",
    "Microsoft RRAS Root Enumerator", "Microsoft Basic Display Driver", "Microsoft Basic Render Driver",
    "Microsoft GS Wavetable Synth", "Microsoft Storage Spaces Controller",
    "Microsoft System Management BIOS Driver", "Microsoft Virtual Drive Enumerator",
    "Microsoft Hyper-V Virtualization Infrastructure Driver", "NDIS Virtual Network Adapter Enumerator",
    "Remote Desktop Device Redirector Bus", "UMBus Root Bus Enumerator", "Composite Bus Enumerator",
    "Plug and Play Software Device Enumerator", "System Speaker", "Volume Manager",
    "Charge Arbitration Driver", "Microsoft Windows Management Interface for ACPI",
    "High precision event timer", "Microsoft Hypervisor Service", "Microsoft Print to PDF",
]
for n, desc in enumerate(software):
    device(f"ROOT\\SYSTEM\\{n:04}", "System", desc, [f"ROOT\\SWD_{n:02}"], MS, inf="machine.inf")
swd = [
    "Microsoft Streaming Service Proxy", "Microsoft Streaming Quality Manager Proxy",
    "Microsoft Streaming Clock Proxy", "Microsoft Streaming Tee/Sink-to-Sink Converter",
    "Generic software device", "Print queue", "Root Print Queue", "Fax", "OneNote (Desktop)",
    "Microsoft XPS Document Writer", "Wi-Fi Direct Services Advertisement",
    "Windows Hello Face Software Device", "Microsoft Passport Container",
    "Microsoft Windows Broadcast DVR Audio", "Contoso Smart Sound Technology OED",
    "Contoso Audio Effects Component", "Contoso Camera Extension", "Contoso Hotkey Service",
    "Contoso Battery Health Manager", "Contoso Power Settings Component",
    "Fabrikam Audio Processing Object", "Contoso Firmware Update Component",
]
for n, desc in enumerate(swd):
    component = desc.startswith(("Contoso", "Fabrikam"))
    device(f"SWD\\{'DRIVERENUM' if component else 'GENERIC'}\\{n:04}&{0x1a3c5e7 + n:x}",
           "SoftwareComponent" if component else "SoftwareDevice", desc,
           [f"SWD\\{'DRIVERENUM' if component else 'GENERIC'}_{n:02}"],
           desc.split()[0] if component else MS,
           version="1.0.140.0" if component else "10.0.22621.1", inf=f"oem{100 + n}.inf")
for n in range(24):
    device(f"SWD\\PRINTENUM\\{{{0x6a1e3c50 + n:08x}-52b4-4c7d-9e1f-3a5b7c9d1e2f}}",
           "SoftwareDevice", "Print queue" if n % 2 else "Generic software device",
           ["PRINTENUM\\LocalPrintQueue" if n % 2 else "SWD\\GenericRaw"], MS,
           inf="printqueue.inf", present=n < 6)
for n in range(20):
    device(f"SWD\\WPDBUSENUM\\{{{0x7b2f4d61 + n:08x}-0f2e-11ee-8a1b-806e6f6e6963}}#0000000000100000",
           "Volume" if n % 4 else "SoftwareDevice", "Volume" if n % 4 else "Generic volume",
           ["STORAGE\\Volume" if n % 4 else "WpdBusEnumRoot\\UMB"], MS, inf="wpdfs.inf",
           present=n < 3)

# Devices whose drivers report a problem
device("ACPI\\CTSO0F17\\0", None, "Unknown device", ["ACPI\\VEN_CTSO&DEV_0F17", "ACPI\\CTSO0F17"],
       None, problem=28)
device("USB\\VID_F0A1&PID_0CA1&MI_02\\7&2f1e0d3c&0&0002", "USB", "Fabrikam Serial Bridge",
       ["USB\\VID_F0A1&PID_0CA1&REV_0100&MI_02", "USB\\VID_F0A1&PID_0CA1&MI_02"], "Fabrikam",
       version="2.3.0.4", inf="oem140.inf", service="fbrkser", problem=10)
device("ACPI\\CTSO0E21\\0", "System", "Contoso Modem Subsystem Notification Driver",
       ["ACPI\\VEN_CTSO&DEV_0E21", "ACPI\\CTSO0E21"], "Contoso", version="1.0.3410.0",
       inf="oem141.inf", service="ctsomsn", problem=31)

# The speaker and microphone codec on the audio bus (a codec with the vendor
# code the audio module looks for), and the codec of a dock that is unplugged
device("HDAUDIO\\FUNC_01&VEN_10EC&DEV_0287&SUBSYS_C0570012&REV_1000\\4&2c9e7f1a&0&0001", "MEDIA",
       "Fabrikam High Definition Audio",
       ["HDAUDIO\\FUNC_01&VEN_10EC&DEV_0287&SUBSYS_C0570012&REV_1000",
        "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0287&SUBSYS_C0570012", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0287"],
       "Fabrikam", version="6.0.9601.1", inf="oem71.inf", service="FbrkHda")
device("HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_C0570031&REV_1000\\5&1d4f6a2b&0&0001", "MEDIA",
       "Fabrikam Dock Audio",
       ["HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_C0570031&REV_1000",
        "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257"],
       "Fabrikam", version="6.0.9601.1", inf="oem71.inf", service="FbrkHda", present=False)

doc = {
    "_comment": "The built-in laptop's device tree, written by scripts/gen-default-devices.py: "
                f"{len(tree)} devices, {sum(1 for d in tree if d.get('present', True))} of them present.",
    "devices": {"tree": tree},
}

# One device to a few lines keeps the file readable and diffs small.
lines = ["{", '  "_comment": ' + json.dumps(doc["_comment"]) + ",", '  "devices": {', '    "tree": [']
for i, d in enumerate(tree):
    lines.append("      " + json.dumps(d, ensure_ascii=False) + ("," if i + 1 < len(tree) else ""))
lines += ["    ]", "  }", "}"]
with open(OUT if len(sys.argv) < 2 else sys.argv[1], "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
print(f"{len(tree)} devices")
