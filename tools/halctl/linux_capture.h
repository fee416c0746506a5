// A machine profile made from the Linux machine halctl runs on: what Linux
// knows of the facts the stand-in answers from (processor, SMBIOS table,
// memory modules, disks, network adapters, WiFi radios, battery and AC,
// backlight, graphics, sound cards, the PCI and USB devices as the device
// tree). What Linux does not know (the firmware method, the vendor graphics
// back-ends, audio endpoints) stays out. Only reads.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace halctl {

// Called as each section starts, with its name ("processor", "disks", ...).
using CaptureProgress = std::function<void(const std::string &section)>;

// The profile of the machine whose file system root is `root` ("/" for this
// machine; a directory with a made-up sys/, proc/ and dev/ tree for tests).
nlohmann::ordered_json capture_linux(const std::filesystem::path &root,
                                     const CaptureProgress &progress = {});

} // namespace halctl
