// Machines from Linux computers: halctl's capture of a made-up sysfs tree
// (a laptop with battery, WiFi, backlight, panel, sound, USB camera, NVMe
// disk and SMBIOS table) and of this machine, both loaded back and shown by
// `halctl --machine FILE info`; the anonymizer; the profile check and the
// JSON Schema of the profile format, which must agree with the loader.
#include "fixture.h"
#include "linux_capture.h"
#include "profile_anonymize.h"
#include "profile_check.h"
#include "profile_writer.h"
#include "smbios_walk.h"

#include <sim/machine.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves the declaration of this variable to the program. Spawn reads it to build the
// environment of the programs it starts.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The paths come in as macros set by the build, so the tests run the built program, schema and
// validator whatever the current directory is.
const fs::path kHalctl = HALCTL_PATH;
const fs::path kSchema = SCHEMA_PATH;
const fs::path kValidator = VALIDATOR_PATH;
// Kept as a plain string, not a path: posix_spawnp looks it up in PATH if it holds no slash.
const char *const kSchemaPython = SCHEMA_PYTHON;

// Owns one temporary directory and everything a test puts below it, the made-up tree as well as
// profiles and program output. It all goes when the object does, so no path from path() may be
// used after that.
class Scratch {
public:
  Scratch() {
    // mkdtemp writes the chosen letters over the six X's in place, so it needs this writable
    // string. path_ is set only once the directory exists.
    std::string name = (fs::temp_directory_path() / "test-capture-XXXXXX").string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~Scratch() {
    // The error_code form reports failure without throwing, which a destructor must not do. With
    // an empty path_ there is nothing to remove.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

// Returns the bytes unchanged, which the JSON and the captured output both need. A file that can't
// be opened gives an empty string, so a missing output shows up as a failed check in the caller.
std::string Read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  // Stays -1 if the program never started or was killed by a signal. No exit code can be -1, so a
  // check against 0, 1 or 2 also catches a crash.
  int status = -1;
  std::string out, err;
};

// Runs a program with stdout and stderr into files of `dir` (not a terminal,
// so no progress lines), on the built-in machine unless told otherwise.
Outcome Spawn(const fs::path &dir, const std::vector<std::string> &args) {
  // Each call in the same directory uses the same two names and truncates them, so a run's output
  // must be read before the next run. Spawn does this itself and returns copies.
  fs::path out = dir / "stdout", err = dir / "stderr";
  // These actions take effect in the child alone: descriptors 1 and 2 are opened on the files
  // there, while the test's own stdout and stderr stay as they are.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The environment is copied without WINSIM_MACHINE. Otherwise a value set for the test run would
  // reach the child and choose its machine.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (!std::string(*e).starts_with("WINSIM_MACHINE=")) env.push_back(*e);
  // Both arrays hold pointers into the strings of args and env. env must be complete before the
  // first pointer is taken, because a later push_back could move its strings and leave the
  // pointers dangling.
  std::vector<char *> argv, envp;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  // The called function finds the end of the list by this null, as it does for envp below.
  argv.push_back(nullptr);
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Outcome o;
  // Unlike fork or exec, posix_spawnp returns the error number itself, and 0 means the child was
  // started. Only then is there a pid to wait for.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // Waiting comes before the files are read, so they hold the whole output. It also reaps the
    // child.
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only for a normal exit. After a signal the status keeps its -1.
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  o.out = Read(out);
  o.err = Read(err);
  return o;
}

// Takes the arguments by value because it puts the program's path in front of them, where Spawn
// expects argv[0].
Outcome Halctl(const fs::path &dir, std::vector<std::string> args) {
  args.insert(args.begin(), kHalctl.string());
  return Spawn(dir, args);
}

// --- The made-up laptop ---------------------------------------------------

class Tree {
public:
  // Every path given to the methods is relative to this root and must not start with a slash:
  // joining an absolute path with / would drop the root and write to the real system.
  explicit Tree(fs::path root) : root_(std::move(root)) {}
  // Makes the missing parent directories first, since an ofstream creates none. The text is
  // written as given, so callers add the newline that sysfs files end with, and binary tables pass
  // through unchanged.
  void file(const std::string &rel, const std::string &text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // A relative link, as sysfs makes them.
  void link(const std::string &rel, const std::string &target) {
    fs::create_directories((root_ / rel).parent_path());
    // The target is created before the link, so a link may be made before any file below its
    // target. fs::relative also resolves the links on both paths, which needs the existing
    // directories to give a right answer.
    fs::create_directories(root_ / target);
    // The text of the link is counted from the directory that holds it, not from the root. For
    // example net/wlan0/device, pointing at the card's own directory, becomes "../..". The tree
    // therefore never leads into the real /sys.
    fs::create_directory_symlink(fs::relative(root_ / target, (root_ / rel).parent_path()),
                                 root_ / rel);
  }
  // For directories whose presence alone is the information, such as the wireless entry of a
  // network interface.
  void dir(const std::string &rel) { fs::create_directories(root_ / rel); }

private:
  fs::path root_;
};

// Ends in a slash so that a PCI address can be appended directly. The devices' real directories
// lie here, and the entries in sys/class and sys/bus are links to them.
constexpr const char *kPci = "sys/devices/pci0000:00/";
// In order: system, board, memory module and NVMe disk. The tests pick them by index and search
// anonymized profiles for each, so a serial number added to the tree belongs here too.
const std::string kSerials[] = {"CTS7QZXB34", "BRD-55219-X", "MEM0A1B2C3D", "NVME-S6Z1NX0T"};
// Lower case, as sysfs writes it. The capture must turn it into upper case, which is the form the
// tests look for.
const std::string kMac = "3c:a9:f4:5e:21:7b";

// A structure: formatted bytes after the header, then strings.
void Structure(std::string &t, uint8_t type, uint16_t handle, std::vector<uint8_t> data,
               std::vector<std::string> strings) {
  t += char(type);
  // The length byte counts the four header bytes and the formatted data, but not the strings. The
  // board structure has 5 data bytes, so it says 9. A reader finds the strings by this length, so
  // data must stay under 252 bytes.
  t += char(4 + data.size());
  // The handle is stored with its low byte first, as are all numbers in the table.
  t += char(handle & 0xFF);
  t += char(handle >> 8);
  t.append(data.begin(), data.end());
  for (const std::string &s : strings)
    t += s + '\0';
  // The string area ends with an empty string, so a structure with no strings still needs two zero
  // bytes. Without this one, the reader would take the next structure's type for the second zero.
  if (strings.empty()) t += '\0';
  t += '\0';
}

// The system structure must stay first, because the anonymizing test reads element 0 of the walked
// table as type 1. Strings are referred to by number, counted from 1 within their own structure,
// and 0 means none.
std::string SmbiosTable() {
  std::string t;
  // Type 1: maker 1, product 2, version 0, serial 3, UUID, wake-up, SKU 0, family 0.
  std::vector<uint8_t> system = {1, 2, 0, 3};
  // The UUID is the bytes 0x10 to 0x1F. Four string fields precede it in the data, so after the
  // four-byte header it starts at offset 8 of the structure.
  for (int i = 0; i < 16; ++i)
    system.push_back(uint8_t(0x10 + i));
  // With these three bytes the data is 4 + 16 + 3 = 23 bytes long and the structure 27, the length
  // type 1 has from SMBIOS 2.4 on.
  system.insert(system.end(), {6, 0, 0});
  Structure(t, 1, 1, system, {"Contoso", "Aero 14", kSerials[0]});
  Structure(t, 2, 2, {1, 2, 0, 3, 0}, {"Contoso", "0XK14", kSerials[1]});
  // Type 17: a 16 GB module at 5600 MT/s (SMBIOS 3.x layout, 0x28 bytes).
  std::vector<uint8_t> mem(0x28 - 4, 0);
  // Lets the lines below use the offsets of the SMBIOS specification, which count from the start
  // of the header, while mem starts after it. Valid fields are 0x04 to 0x27. The ones not set stay
  // 0.
  auto at = [&](size_t field) -> uint8_t & { return mem[field - 4]; };
  at(0x08) = 64, at(0x0A) = 64;                    // widths
  // Low byte first, this is 0x4000 = 16384. The top bit is clear, which makes the unit megabytes,
  // and the test expects 16 << 30 bytes.
  at(0x0C) = 0x00, at(0x0D) = 0x40;                // 16384 MB
  at(0x0E) = 12, at(0x10) = 1, at(0x11) = 2;       // SODIMM, locator strings
  // 0x15E0 is 5600. The same number stands at 0x20 as the configured speed, so either field gives
  // the Speed the test expects.
  at(0x12) = 34, at(0x15) = 0xE0, at(0x16) = 0x15; // DDR5, 5600
  // Numbers of the maker, serial and part number strings. 0x19, the asset tag between them, stays
  // 0 and so has no string.
  at(0x17) = 3, at(0x18) = 4, at(0x1A) = 5;
  at(0x20) = 0xE0, at(0x21) = 0x15;
  Structure(t, 17, 3, mem, {"DIMM 0", "BANK 0", "Fabrikam", kSerials[2], "FB16G56"});
  // The end-of-table structure: a bare header and an empty string area.
  Structure(t, 127, 4, {}, {});
  return t;
}

// A 128-byte base block with only the header, the maker and the product filled in, enough to build
// the monitor's ID from.
std::string Edid() {
  std::string e(128, '\0');
  // The casts are needed because 0xFF does not fit a signed char, and narrowing inside braces is
  // an error.
  const char header[] = {0,          char(0xFF), char(0xFF), char(0xFF),
                         char(0xFF), char(0xFF), char(0xFF), 0};
  e.replace(0, 8, header, 8);
  // The maker is three letters of five bits each, with A as 1. L, G and D are 12, 7 and 4, which
  // gives 0x3000 | 0xE0 | 4 = 0x30E4.
  unsigned m = ('L' - 'A' + 1) << 10 | ('G' - 'A' + 1) << 5 | ('D' - 'A' + 1);
  // The maker goes high byte first but the product low byte first, so 0x57, 0x06 is 0x0657.
  // Together they make the LGD0657 in the monitor's instance ID.
  e[8] = char(m >> 8), e[9] = char(m & 0xFF), e[10] = 0x57, e[11] = 0x06;
  return e;
}

void PciFunction(Tree &t, const std::string &addr, const char *vendor, const char *device,
                 const char *cls) {
  // The files go into the device's own directory and the bus entry is a link to it, so both paths
  // reach the same data. Subsystem and revision are the same for all functions and come back as
  // SUBSYS_0C11C057&REV_04.
  std::string d = kPci + addr + "/";
  t.file(d + "vendor", std::string("0x") + vendor + "\n");
  t.file(d + "device", std::string("0x") + device + "\n");
  t.file(d + "subsystem_vendor", "0xc057\n");
  t.file(d + "subsystem_device", "0x0c11\n");
  t.file(d + "revision", "0x04\n");
  t.file(d + "class", std::string("0x") + cls + "\n");
  t.link("sys/bus/pci/devices/" + addr, kPci + addr);
}

// Fills a root directory with the parts of /proc, /sys and /usr/share that the capture is tested
// on. Many values are repeated as expected results in the tests below, so change them together.
void MakeLaptop(const fs::path &root) {
  Tree t(root);
  std::string cpuinfo;
  // Four logical processors in one package. i / 2 gives the core numbers 0, 0, 1, 1, so the
  // capture must report 2 cores and 4 logical processors.
  for (int i = 0; i < 4; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) +
               "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 186\n"
               "model name\t: 13th Gen Intel(R) Core(TM) i7-1365U\nstepping\t: 3\n"
               "cpu MHz\t\t: 1805.000\nphysical id\t: 0\ncore id\t\t: " +
               std::to_string(i / 2) + "\n\n";
  t.file("proc/cpuinfo", cpuinfo);
  for (int i = 0; i < 4; ++i) {
    std::string cpu = "sys/devices/system/cpu/cpu" + std::to_string(i) + "/";
    // In kilohertz: 5200000 becomes the 5200 MHz the test expects, in place of the momentary 1805
    // MHz in cpuinfo.
    t.file(cpu + "cpufreq/cpuinfo_max_freq", "5200000\n");
    // Every processor lists every cache it can use, so a shared cache appears several times and
    // only its shared list tells copies apart. The L2 lists 0-1 and 2-3 are two caches of 1280K,
    // 2560 in all. The L3 list 0-3 is a single one.
    struct Cache {
      const char *level, *type, *size, *ways, *shared;
    } caches[] = {{"1", "Data", "48K", "12", i < 2 ? "0-1" : "2-3"},
                  {"2", "Unified", "1280K", "10", i < 2 ? "0-1" : "2-3"},
                  {"3", "Unified", "12288K", "12", "0-3"}};
    int n = 0;
    for (const Cache &c : caches) {
      std::string idx = cpu + "cache/index" + std::to_string(n++) + "/";
      t.file(idx + "level", c.level);
      t.file(idx + "type", c.type);
      t.file(idx + "size", c.size);
      t.file(idx + "ways_of_associativity", c.ways);
      t.file(idx + "shared_cpu_list", c.shared);
    }
  }
  t.file("sys/firmware/dmi/tables/DMI", SmbiosTable());
  // The 64-bit entry point is 24 bytes: the anchor, a checksum, the length 24, then version 3.5.
  // The minor version is what the test checks. The rest, including the table's size and address,
  // stays zero, as the table is a file of its own here.
  std::string entry = "_SM3_";
  // Built from a list of characters because a string literal would end at the zero that comes
  // first.
  entry += std::string{char(0), 24, 3, 5, 0, 1, 0};
  entry.resize(24, '\0');
  t.file("sys/firmware/dmi/tables/smbios_entry_point", entry);
  // Linux also offers these values as text files. Names and the board serial repeat the table's,
  // so both sources agree. The board version is given only here, since the table's board structure
  // has 0 for it.
  for (auto [f, v] :
       std::vector<std::pair<std::string, std::string>>{{"bios_vendor", "Contoso"},
                                                        {"bios_version", "1.12.1"},
                                                        {"bios_date", "01/10/2024"},
                                                        {"sys_vendor", "Contoso"},
                                                        {"product_name", "Aero 14"},
                                                        {"board_vendor", "Contoso"},
                                                        {"board_name", "0XK14"},
                                                        {"board_version", "A00"},
                                                        {"board_serial", kSerials[1]}})
    t.file("sys/class/dmi/id/" + f, v + "\n");
  // A vendor starts its line and its devices follow after a tab. Device 7777 of the NVMe
  // controller is left out, so the tree also holds a device without a known name.
  t.file("usr/share/misc/pci.ids",
         "c057  Contoso\n\t1103  Contoso Wi-Fi 7 BE200\n"
         "\t2a00  Contoso Smart Sound\n\t0d00  Contoso USB 3.2 Host\n"
         "8086  Intel Corporation\n\ta7a0  Intel(R) Iris(R) Xe Graphics\n");
  // The last argument is the PCI class code, from which the setup class must be derived. The test
  // checks the graphics, USB, WiFi and sound functions this way.
  PciFunction(t, "0000:00:02.0", "8086", "a7a0", "030000");
  PciFunction(t, "0000:00:14.0", "c057", "0d00", "0c0330");
  PciFunction(t, "0000:00:14.3", "c057", "1103", "028000");
  PciFunction(t, "0000:00:1f.3", "c057", "2a00", "040300");
  PciFunction(t, "0000:00:1d.0", "c057", "7777", "010802");
  // WiFi: wlan0 on the card, its radio switched off in software.
  std::string wifi = std::string(kPci) + "0000:00:14.3/";
  // The interface's real directory lies below the card, and its device link leads back up. That is
  // the way from wlan0 to the PCI function that carries the MAC address in the profile.
  t.link("sys/class/net/wlan0", wifi + "net/wlan0");
  t.link(wifi + "net/wlan0/device", wifi);
  t.file(wifi + "net/wlan0/address", kMac + "\n");
  // Type 1 is Ethernet, and a WiFi interface reports it too. What marks this one as WiFi is its
  // wireless and phy80211 entries.
  t.file(wifi + "net/wlan0/type", "1\n");
  t.file(wifi + "net/wlan0/operstate", "down\n");
  t.dir(wifi + "net/wlan0/wireless");
  t.link(wifi + "net/wlan0/phy80211", wifi + "ieee80211/phy0");
  // The switch doesn't name its interface. Its device link and wlan0's phy80211 link lead to the
  // same phy0 directory, and that ties the two together.
  t.link("sys/class/rfkill/rfkill0", wifi + "ieee80211/phy0/rfkill0");
  t.link(wifi + "ieee80211/phy0/rfkill0/device", wifi + "ieee80211/phy0");
  t.file(wifi + "ieee80211/phy0/rfkill0/type", "wlan\n");
  // In rfkill 1 means blocked, the reverse of the profile's wording: soft 1 becomes software "off"
  // and hard 0 becomes hardware "on".
  t.file(wifi + "ieee80211/phy0/rfkill0/soft", "1\n");
  t.file(wifi + "ieee80211/phy0/rfkill0/hard", "0\n");
  // The loopback interface has no device link and no files. The tests expect the WiFi card as the
  // first adapter all the same.
  t.link("sys/class/net/lo", "sys/devices/virtual/net/lo");
  // Battery, discharging, and the AC adapter unplugged.
  std::string bat = "sys/class/power_supply/BAT0/";
  for (auto [f, v] :
       std::vector<std::pair<std::string, std::string>>{{"type", "Battery"},
                                                        {"status", "Discharging"},
                                                        {"technology", "Li-ion"},
                                                        {"model_name", "CTP-52W4"},
                                                        {"manufacturer", "Contoso Power"},
                                                        {"serial_number", "4711"},
                                                        {"energy_full_design", "52000000"},
                                                        {"energy_full", "49400000"},
                                                        {"energy_now", "41990000"},
                                                        {"voltage_now", "15420000"},
                                                        {"power_now", "7800000"},
                                                        {"cycle_count", "214"},
                                                        {"capacity", "85"}})
    t.file(bat + f, v + "\n");
  t.file("sys/class/power_supply/AC/type", "Mains\n");
  t.file("sys/class/power_supply/AC/online", "0\n");
  // Brightness here is in raw steps: 57600 of 96000 is the 60 percent the test expects.
  t.file("sys/class/backlight/intel_backlight/type", "raw\n");
  t.file("sys/class/backlight/intel_backlight/max_brightness", "96000\n");
  t.file("sys/class/backlight/intel_backlight/actual_brightness", "57600\n");
  // Graphics: card0 with the internal panel connected, HDMI not.
  std::string gpu = std::string(kPci) + "0000:00:02.0/";
  t.link("sys/class/drm/card0", gpu + "drm/card0");
  t.link(gpu + "drm/card0/device", gpu);
  t.link("sys/class/drm/card0-eDP-1", gpu + "drm/card0/card0-eDP-1");
  t.file(gpu + "drm/card0/card0-eDP-1/status", "connected\n");
  // The first mode is the panel's current one in the test. It stands here twice, as a driver may
  // list one size at several refresh rates, and must be counted once, leaving two modes.
  t.file(gpu + "drm/card0/card0-eDP-1/modes", "1920x1200\n1920x1200\n1280x800\n");
  t.file(gpu + "drm/card0/card0-eDP-1/edid", Edid());
  t.link("sys/class/drm/card0-HDMI-A-1", gpu + "drm/card0/card0-HDMI-A-1");
  // A connector with nothing plugged in must not become a display: the test expects exactly one.
  t.file(gpu + "drm/card0/card0-HDMI-A-1/status", "disconnected\n");
  std::string snd = std::string(kPci) + "0000:00:1f.3/";
  t.link("sys/class/sound/card0", snd + "sound/card0");
  t.link(snd + "sound/card0/device", snd);
  // USB: the root hub and a camera behind it.
  std::string usb = std::string(kPci) + "0000:00:14.0/usb1/";
  // The hub's real directory is inside the USB controller's, and the camera's inside the hub's, so
  // the nesting gives each device its parent.
  t.link("sys/bus/usb/devices/usb1", usb);
  t.file(usb + "idVendor", "1d6b\n");
  t.file(usb + "idProduct", "0002\n");
  // The kernel pads the version with a space, so the reader must cope with it. 2.00 makes this a
  // ROOT_HUB20.
  t.file(usb + "version", " 2.00\n");
  t.file(usb + "bDeviceClass", "09\n");
  t.link("sys/bus/usb/devices/1-5", usb + "1-5");
  t.file(usb + "1-5/idVendor", "c057\n");
  t.file(usb + "1-5/idProduct", "6a1b\n");
  t.file(usb + "1-5/product", "Contoso FHD Camera\n");
  // Device class 00 means that the interfaces tell the class. The camera is recognized only by the
  // 0e, video, of its interface below.
  t.file(usb + "1-5/bDeviceClass", "00\n");
  t.file(usb + "1-5/1-5:1.0/bInterfaceClass", "0e\n");
  // Interfaces stand beside devices in this directory. This one has no idVendor or idProduct and
  // is not a device of its own.
  t.link("sys/bus/usb/devices/1-5:1.0", usb + "1-5/1-5:1.0");
  // The NVMe disk with two mounted partitions.
  std::string nvme = std::string(kPci) + "0000:00:1d.0/nvme/nvme0/";
  t.link("sys/block/nvme0n1", nvme + "nvme0n1");
  t.link(nvme + "nvme0n1/device", nvme);
  t.file(nvme + "model", "Contoso CN700 NVMe 512GB\n");
  t.file(nvme + "serial", kSerials[3] + "\n");
  t.file(nvme + "firmware_rev", "3B2QGXA7\n");
  // Counted in units of 512 bytes whatever the disk's block size: 1000215216 * 512 is 512110190592
  // bytes.
  t.file(nvme + "nvme0n1/size", "1000215216\n");
  t.file(nvme + "nvme0n1/queue/logical_block_size", "512\n");
  // A limit above zero means the disk accepts discards, which the profile records as trim true.
  t.file(nvme + "nvme0n1/queue/discard_max_bytes", "2199023255040\n");
  t.file(nvme + "nvme0n1/removable", "0\n");
  t.file(nvme + "nvme0n1/nvme0n1p1/partition", "1\n");
  t.file(nvme + "nvme0n1/nvme0n1p2/partition", "2\n");
  // A block device with no hardware behind it and no device link. The NVMe disk must still be the
  // first one in the profile.
  t.link("sys/block/loop0", "sys/devices/virtual/block/loop0");
  // The root is on the second partition on purpose: letters follow the mount points, not the
  // partition order, so partition 2 becomes C and partition 1 becomes D.
  t.file("proc/mounts", "sysfs /sys sysfs rw 0 0\n/dev/nvme0n1p2 / ext4 rw 0 0\n"
                        "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n");
  // The mount point must exist below the root too, since free space can only be asked for a path
  // that exists.
  t.dir("boot/efi");
}

// Finds the first device whose instance ID starts with the prefix, so tests can leave out the
// generated tail. Returns null if there is none. The pointer is into the given profile and is
// valid only as long as that lives unchanged.
const json *Device(const json &profile, const std::string &prefix) {
  for (const json &d : profile["devices"]["tree"])
    if (d["instance_id"].get<std::string>().starts_with(prefix)) return &d;
  return nullptr;
}

class MachineCapture : public ::testing::Test {
protected:
  void SetUp() override {
    sim::reset_all();
    MakeLaptop(scratch_.path() / "root");
  }
  // load_profile changes state that outlives the test within this process, so it is reset
  // afterwards as well as before.
  void TearDown() override { sim::reset_all(); }
  fs::path root() const { return scratch_.path() / "root"; }
  Scratch scratch_;
};

// Each section of the made-up laptop lands where the stand-in reads it.
TEST_F(MachineCapture, TheMadeUpLaptopFillsEverySection) {
  json p = halctl::capture_linux(root());
  // The profile has to load before its details matter. The conversion turns the ordered JSON used
  // here into the loader's own type.
  ASSERT_NO_THROW(sim::load_profile(sim::json(p)));
  // Processor 3 is the last of the four, so its key shows that one was written for each.
  const json &cpu =
      p["registry"]["HKEY_LOCAL_MACHINE"]["HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\3"];
  EXPECT_EQ(cpu["Identifier"], "Intel64 Family 6 Model 186 Stepping 3");
  EXPECT_EQ(cpu["~MHz"]["data"], 5200);
  const json &proc = p["wmi"]["ROOT\\CIMV2"]["Win32_Processor"]["instances"][0];
  EXPECT_EQ(proc["NumberOfCores"], 2);
  EXPECT_EQ(proc["NumberOfLogicalProcessors"], 4);
  EXPECT_EQ(proc["L2CacheSize"], 2560); // two shared L2 caches, each counted once
  EXPECT_EQ(proc["L3CacheSize"], 12288);
  EXPECT_EQ(p["smbios"]["version"]["minor"], 5);
  ASSERT_EQ(p["memory"]["modules"].size(), 1u);
  // The ull keeps the shift in 64 bits: 16 << 30 doesn't fit an int.
  EXPECT_EQ(p["memory"]["modules"][0]["Capacity"], 16ull << 30);
  EXPECT_EQ(p["memory"]["modules"][0]["Speed"], 5600);
  EXPECT_EQ(p["memory"]["modules"][0]["SerialNumber"], kSerials[2]);
  // The disk: its size as geometry, both partitions as volumes, / is C:.
  const json &disk = p["disks"][0];
  EXPECT_EQ(disk["drive"]["SerialNumber"], kSerials[3]);
  EXPECT_EQ(disk["trim"], true);
  ASSERT_EQ(disk["volumes"].size(), 2u);
  EXPECT_EQ(disk["volumes"][0]["letter"], "D");
  EXPECT_EQ(disk["volumes"][1]["letter"], "C");
  EXPECT_EQ(disk["volumes"][1]["partition"], 2);
  // The WiFi card: a network-class PCI device with Windows' IDs, its MAC, and
  // its radio off in software.
  const json *card = Device(p, "PCI\\VEN_C057&DEV_1103&SUBSYS_0C11C057&REV_04\\3&");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ((*card)["class"], "{4d36e972-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ((*card)["properties"]["DeviceDesc"], "Contoso Wi-Fi 7 BE200");
  EXPECT_EQ((*card)["properties"]["HardwareIds"][2], "PCI\\VEN_C057&DEV_1103&CC_028000");
  // The last part packs device and function into one number: 0x14 << 3 | 3 is 0xA3.
  EXPECT_TRUE((*card)["instance_id"].get<std::string>().ends_with("&0&A3")); // device 0x14, fn 3
  EXPECT_EQ((*card)["network"]["mac_address"], "3C:A9:F4:5E:21:7B");
  const json &radio = p["wifi"]["interfaces"][0];
  // The GUID is made up by the capture and joins the radio to its card, so both places must hold
  // the same one.
  EXPECT_EQ(radio["guid"], (*card)["network"]["guid"]);
  EXPECT_EQ(radio["phys"][0]["software"], "off");
  EXPECT_EQ(radio["phys"][0]["hardware"], "on");
  // Setup classes from the PCI classes; the camera's from its interface.
  EXPECT_EQ((*Device(p, "PCI\\VEN_C057&DEV_2A00"))["class"],
            "{4d36e96c-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ((*Device(p, "PCI\\VEN_8086&DEV_A7A0"))["class"],
            "{4d36e968-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ((*Device(p, "PCI\\VEN_C057&DEV_0D00"))["class"],
            "{36fc9e60-c465-11cf-8056-444553540000}");
  ASSERT_NE(Device(p, "USB\\ROOT_HUB20\\"), nullptr);
  const json *camera = Device(p, "USB\\VID_C057&PID_6A1B\\5&");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ((*camera)["class"], "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}");
  EXPECT_EQ((*camera)["properties"]["DeviceDesc"], "Contoso FHD Camera");
  // Battery and AC; the power status agrees with the capacities.
  EXPECT_EQ(p["battery"]["remaining_capacity"], 41990);
  EXPECT_EQ(p["battery"]["rate"], -7800);
  EXPECT_EQ(p["power"]["ac_line_status"], 0);
  // Computed or read, it must match the battery section: 41990 of 49400 is 85 percent.
  EXPECT_EQ(p["power"]["battery_life_percent"], 85);
  // The panel: a monitor named from its EDID, whose brightness the backlight gives.
  const json &display = p["graphics"]["displays"];
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(display[0]["mode"]["width"], 1920);
  EXPECT_EQ(display[0]["modes"].size(), 2u);
  std::string monitor = display[0]["monitors"][0];
  EXPECT_TRUE(monitor.starts_with("DISPLAY\\LGD0657\\")) << monitor;
  // WMI names a monitor by its instance ID with "_0" added. Without it the brightness could not be
  // matched to this panel.
  EXPECT_EQ(p["display"]["internal"]["instance"], monitor + "_0");
  EXPECT_EQ(p["display"]["internal"]["brightness"], 60);
  EXPECT_EQ(p["graphics"]["dxgi"]["adapters"][0]["device_id"], 0xA7A0);
  // What Linux does not know stays out.
  for (const char *absent : {"firmware", "adl", "intel_graphics", "enclave", "audio"})
    EXPECT_FALSE(p.contains(absent)) << absent;
}

// halctl writes the capture, reads it back, and `--machine FILE info` shows
// the library's answers on it; the note names what identifies the machine.
TEST_F(MachineCapture, HalctlCapturesAndShowsTheMadeUpLaptop) {
  fs::path file = scratch_.path() / "laptop.json";
  Outcome c = Halctl(scratch_.path(), {"machine", "capture", file.string(), root().string()});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("holds serial numbers, UUIDs and MAC addresses"), std::string::npos)
      << c.err;
  EXPECT_EQ(c.err.find("capturing"), std::string::npos) << "progress only on a terminal";
  // Only the file is passed on, not the root, so every answer below must come from the written
  // profile.
  Outcome info = Halctl(scratch_.path(), {"--json", "--machine", file.string(), "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  json j = json::parse(info.out);
  EXPECT_EQ(j["processor"]["name"], "13th Gen Intel(R) Core(TM) i7-1365U");
  EXPECT_EQ(j["mainboard"]["board_serial_number"], kSerials[1]);
  EXPECT_EQ(j["memory"]["count"], 1);
  // One blocked switch is enough: the radio is off although its hardware switch is on.
  EXPECT_EQ(j["wifi"]["radio"]["state"], "off") << j["wifi"].dump();
  EXPECT_EQ(j["battery"]["present"], true) << j["battery"].dump();
  EXPECT_EQ(j["network_adapters"]["adapters"][0]["mac_address"], "3C:A9:F4:5E:21:7B")
      << j["network_adapters"].dump();
  EXPECT_EQ(j["machine_record"]["library"]["product_name"], "Aero 14")
      << j["machine_record"].dump();
}

// On a terminal, one progress line per section on stderr.
TEST_F(MachineCapture, ProgressShowsOnATerminal) {
  fs::path file = scratch_.path() / "tty.json";
  int master = -1;
  // The child gets the new terminal as stdin, stdout and stderr, which Spawn with its files cannot
  // offer. Both processes return from this call, and pid is 0 in the child.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Same reason as in Spawn. It runs in the child, so the test's own environment keeps the
    // variable.
    unsetenv("WINSIM_MACHINE");
    // The cast gives the end mark the type of a pointer, which a function with a variable argument
    // list cannot ask for by itself.
    execl(kHalctl.c_str(), kHalctl.c_str(), "machine", "capture", file.c_str(), root().c_str(),
          static_cast<char *>(nullptr));
    // Reached only if execl failed. _exit stops the child at once, so it doesn't go on running
    // tests or clean up the parent's scratch directory.
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // Output is read before waiting, or a child filling the terminal's buffer would block for ever.
  // On Linux the read fails with EIO once the child has closed its end, so -1 is a normal end here
  // just as 0 is.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    seen.append(buf, size_t(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  for (const char *section : {"processor", "SMBIOS", "memory", "disks", "network", "battery",
                              "graphics", "backlight", "sound", "device tree"})
    EXPECT_NE(seen.find(std::string("capturing ") + section + "..."), std::string::npos) << section;
}

// The machine the tests run on, whatever it has.
TEST_F(MachineCapture, ThisMachineLoadsBack) {
  fs::path file = scratch_.path() / "this.json";
  // Without a root argument halctl captures the running system. What it finds differs from machine
  // to machine, so the checks keep to what every computer has.
  Outcome c = Halctl(scratch_.path(), {"--json", "machine", "capture", file.string()});
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  EXPECT_EQ(json::parse(c.out)["file"], file.string());
  Outcome info = Halctl(scratch_.path(), {"--json", "--machine", file.string(), "info"});
  EXPECT_EQ(info.status, 0) << info.err;
  // With exceptions turned off, unreadable text gives a discarded value that contains nothing, so
  // the test fails with a check instead of a thrown error.
  EXPECT_TRUE(json::parse(info.out, nullptr, false).contains("processor"));
}

TEST_F(MachineCapture, BadArgumentsAreRefusedFirst) {
  fs::path file = scratch_.path() / "x.json";
  // A root that does not exist is refused with status 2, the code for bad arguments, before the
  // output file is created.
  EXPECT_EQ(Halctl(scratch_.path(),
                   {"machine", "capture", file.string(), (scratch_.path() / "none").string()})
                .status,
            2);
  // Here the output is an existing directory, which cannot be written as a file.
  EXPECT_EQ(Halctl(scratch_.path(), {"machine", "capture", scratch_.path().string()}).status, 2);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Halctl(scratch_.path(),
                   {"machine", "anonymize", (scratch_.path() / "none").string(), file.string()})
                .status,
            2);
  EXPECT_FALSE(fs::exists(file));
  // Empty words are refused, not taken for a file or the root.
  for (const std::vector<std::string> &words : {std::vector<std::string>{"machine", "capture", ""},
                                                {"machine", "capture", file.string(), ""},
                                                {"machine", "anonymize", file.string(), ""}})
    EXPECT_EQ(Halctl(scratch_.path(), words).status, 2) << words.back();
  EXPECT_FALSE(fs::exists(file));
}

// --- Anonymizing ------------------------------------------------------------

std::vector<uint8_t> TableOf(const json &p) { return capture::FromHex(p["smbios"]["hex"]); }

TEST_F(MachineCapture, AnonymizingReplacesIdentifyingValuesStably) {
  json original = halctl::capture_linux(root());
  json a = capture::anonymize_profile(original);
  EXPECT_EQ(capture::anonymize_profile(original), a) << "the same input gives the same output";
  // The search runs over the whole document as text, so a value left behind in any section is
  // found, even inside a longer string.
  std::string text = a.dump();
  for (const std::string &s : kSerials)
    EXPECT_EQ(text.find(s), std::string::npos) << s;
  EXPECT_EQ(text.find("3C:A9:F4:5E:21:7B"), std::string::npos);
  EXPECT_EQ(text.find(original["wifi"]["interfaces"][0]["guid"].get<std::string>()),
            std::string::npos);
  // The same value gets the same replacement everywhere it stands.
  const json *card = Device(a, "PCI\\VEN_C057&DEV_1103");
  EXPECT_EQ(a["wifi"]["interfaces"][0]["guid"], (*card)["network"]["guid"]);
  std::string mac = (*card)["network"]["mac_address"];
  EXPECT_TRUE(mac.starts_with("02:")) << mac; // locally administered
  EXPECT_EQ(mac.size(), 17u);
  // The replacement has the length of the original, 11 characters here. In the SMBIOS table this
  // is what keeps the later strings and structures in place.
  EXPECT_EQ(a["wmi"]["ROOT\\CIMV2"]["Win32_BaseBoard"]["instances"][0]["SerialNumber"]
                .get<std::string>()
                .size(),
            kSerials[1].size());
  // The table keeps its layout and walks the same way; only the identifying
  // strings and the UUID changed.
  std::vector<uint8_t> before = TableOf(original), after = TableOf(a);
  ASSERT_EQ(before.size(), after.size());
  auto w1 = capture::walk_smbios(before), w2 = capture::walk_smbios(after);
  ASSERT_EQ(w1.size(), w2.size());
  // Type and string position must match one by one. A replacement of another length would shift
  // everything after it.
  for (size_t i = 0; i < w1.size(); ++i) {
    EXPECT_EQ(w1[i].type, w2[i].type);
    EXPECT_EQ(w1[i].strings, w2[i].strings);
  }
  // 0x05 and 0x07 are the product and serial fields of the system structure, the first in the
  // table. The product name must survive because it describes the model, not the single machine.
  EXPECT_EQ(capture::smbios_string(after, w2[0], 0x05), "Aero 14");
  EXPECT_NE(capture::smbios_string(after, w2[0], 0x07), kSerials[0]);
  EXPECT_NE(std::vector<uint8_t>(before.begin() + 8 + 4, before.begin() + 24 + 4),
            std::vector<uint8_t>(after.begin() + 8 + 4, after.begin() + 24 + 4));
  // The kinds are recognized by form, so an anonymized profile still reports them. An empty list
  // cannot serve as proof that a profile was anonymized.
  EXPECT_EQ(capture::identifying_kinds(a), capture::identifying_kinds(original))
      << "made-up values still have the form of what they replace";
  ASSERT_NO_THROW(sim::load_profile(sim::json(a)));
}

// A profile written elsewhere (the Windows capture's form): registry values,
// WMI rows and an SMBIOS table kept as structures; the values are found by
// the keys that hold them and replaced in other texts too.
TEST_F(MachineCapture, AnonymizingAnyProfile) {
  json p = json::parse(R"({
    "registry": {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Microsoft\\Cryptography": {
      "MachineGuid": "8c1e6f4a-3b2d-4e5f-9a0b-1c2d3e4f5a6b"}}},
    "wmi": {"ROOT\\CIMV2": {"Win32_LogicalDisk": {
      "properties": {"DeviceID": "string", "VolumeName": "string", "VolumeSerialNumber": "string"},
      "key": "DeviceID",
      "instances": [{"DeviceID": "C:", "VolumeName": "Anna's Files", "VolumeSerialNumber": "5C1E0A9B"}]}}},
    "smbios": {"structures": [
      {"type": 1, "data": "01 02 00 03 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 06 00 00",
       "strings": ["Contoso", "Aero 14", "CTS7QZXB34"]},
      {"type": 11, "data": [1], "strings": ["Owner: CTS7QZXB34"]},
      {"type": 127}]},
    "devices": {"tree": [{"instance_id": "ROOT\\X\\0000", "properties": {
      "DeviceDesc": "Volume 8C1E6F4A-3B2D-4E5F-9A0B-1C2D3E4F5A6B"}}]}
  })");
  json a = capture::anonymize_profile(p);
  std::string text = a.dump();
  // The GUID is stored in lower case but repeated in upper case in the device's description, so
  // the replacement must ignore case.
  for (const char *gone : {"8c1e6f4a", "8C1E6F4A", "Anna", "5C1E0A9B", "CTS7QZXB34"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  EXPECT_EQ(capture::identifying_kinds(p),
            (std::vector<std::string>{"serial numbers", "UUIDs", "volume names"}));
  const json &s = a["smbios"]["structures"];
  // The serial number had 10 characters and so has its replacement. The next check wants the same
  // text inside the longer string of another structure.
  EXPECT_EQ(s[0]["strings"][2].get<std::string>().size(), 10u);
  EXPECT_EQ(s[1]["strings"][0], "Owner: " + s[0]["strings"][2].get<std::string>());
  // These 12 characters are the first four bytes with their spaces: the string numbers, which must
  // stay or the strings would be read wrongly. The UUID after them is what must change.
  EXPECT_EQ(s[0]["data"].get<std::string>().substr(0, 12), "01 02 00 03 ");
  EXPECT_NE(s[0]["data"], p["smbios"]["structures"][0]["data"]);
  ASSERT_NO_THROW(sim::load_profile(sim::json(a)));
  // A value too plain to look for elsewhere is replaced only where it stands.
  json plain = json::parse(R"({"memory": {"modules": [{"SerialNumber": "on"}]},
    "wifi": {"interfaces": [{"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", "description": "on",
             "phys": [{"software": "on", "hardware": "on"}]}]}})");
  // The serial number "on" is also the word for a switched-on radio. Replacing it everywhere would
  // put an invalid state into the WiFi section, and the profile would no longer load.
  json b = capture::anonymize_profile(plain);
  EXPECT_NE(b["memory"]["modules"][0]["SerialNumber"], "on");
  EXPECT_EQ(b["wifi"]["interfaces"][0]["phys"][0]["software"], "on");
  EXPECT_EQ(b["wifi"]["interfaces"][0]["description"], "on");
  EXPECT_NO_THROW(sim::load_profile(sim::json(b)));
  // Fillers that firmware writes in place of a serial number identify nothing and must not be
  // reported.
  EXPECT_TRUE(capture::identifying_kinds(json::parse(R"({"memory": {"modules": [
      {"SerialNumber": "00000000"}, {"SerialNumber": "Not Specified"}]}})"))
                  .empty());
  // A USB device's serial number in its instance ID goes, wherever the ID
  // stands; an ID the PnP manager made up (with '&') stays.
  json usb = json::parse(R"({"devices": {"tree": [
      {"instance_id": "USB\\VID_0781&PID_5567\\4C530001131209106484", "properties": {}},
      {"instance_id": "USB\\VID_046D&PID_C52B\\5&2C9BD0A1&0&2", "properties": {}},
      {"instance_id": "ACPI\\PNP0C0A\\1", "properties": {}}]},
    "graphics": {"displays": [{"adapter": "USB\\VID_0781&PID_5567\\4C530001131209106484"}]}})");
  json c = capture::anonymize_profile(usb);
  EXPECT_EQ(c.dump().find("4C530001131209106484"), std::string::npos) << c.dump();
  std::string id = c["devices"]["tree"][0]["instance_id"];
  // The first 22 characters name the model and stay. The serial number after them has 20, which
  // makes the 42 of the next check.
  EXPECT_EQ(id.substr(0, 22), "USB\\VID_0781&PID_5567\\");
  EXPECT_EQ(id.size(), 42u);
  // The display refers to the device by its full ID, so the reference must change together with
  // it.
  EXPECT_EQ(c["graphics"]["displays"][0]["adapter"], id);
  EXPECT_EQ(c["devices"]["tree"][1]["instance_id"], "USB\\VID_046D&PID_C52B\\5&2C9BD0A1&0&2");
  EXPECT_EQ(c["devices"]["tree"][2]["instance_id"], "ACPI\\PNP0C0A\\1");
  EXPECT_EQ(capture::identifying_kinds(usb), (std::vector<std::string>{"serial numbers"}));
}

TEST_F(MachineCapture, HalctlAnonymizesAFile) {
  fs::path in = scratch_.path() / "in.json", out = scratch_.path() / "out.json";
  ASSERT_EQ(Halctl(scratch_.path(), {"machine", "capture", in.string(), root().string()}).status,
            0);
  Outcome o = Halctl(scratch_.path(), {"machine", "anonymize", in.string(), out.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::string text = Read(out);
  for (const std::string &s : kSerials)
    EXPECT_EQ(text.find(s), std::string::npos) << s;
  // This run overwrites in.json, which held the plain capture, so from here on it holds the result
  // of capturing and anonymizing in one step.
  Outcome c =
      Halctl(scratch_.path(), {"machine", "capture", "--anonymize", in.string(), root().string()});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err.find("holds"), std::string::npos) << c.err;
  // The same but for the free space, which the file system of the tree gives.
  json direct = json::parse(Read(in)), later = json::parse(text);
  // Two captures were made at different moments and the free space may have changed between them.
  // Everything else must be equal, which also shows that replacements don't vary from one process
  // to the next.
  direct.erase("disks");
  later.erase("disks");
  EXPECT_EQ(direct, later) << "capture --anonymize gives what anonymize gives";
}

// --- Checking a profile ---------------------------------------------------

std::vector<std::string> CheckText(const Scratch &dir, const std::string &text) {
  // The same file is rewritten on each call. The unnamed stream closes at the end of its
  // statement, so the text is complete on disk before it is checked.
  fs::path file = dir.path() / "check.json";
  std::ofstream(file) << text;
  return halctl::check_profile(file.string());
}

// Every problem is listed, each with its path in the profile as written.
TEST_F(MachineCapture, CheckListsEveryProblemWithItsPath) {
  // problems holds pieces of the expected messages, and an empty list means a valid profile. A
  // piece may stop early, as with the state of interface 1, so that the exact wording is free.
  struct Case {
    const char *profile;
    std::vector<std::string> problems;
  } cases[] = {
      {R"({"wifi": {"interfaces": []}})", {}},
      {R"({"base": "default", "power": {"battery_life_percent": 80}})", {}},
      {R"({"wifi": {"interfaces": [{"description": "a"}, {"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", "description": "b", "state": "sleeping"}]},
          "display": {"internal": {"brightness": 150}}, "nonsense": 1})",
       {"nonsense: unknown section",
        "display.internal.brightness: must be an integer from 0 to 100",
        "wifi.interfaces[0].guid: missing", "wifi.interfaces[1].state: "}},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": -1}}, {"number": "x", "geometry": {"cylinders": 1}}]})",
       {"disks[0].geometry: cylinders must not be negative", "disks[1].number: must be a number"}},
      {R"([1, 2])", {"the document must be an object"}},
      {R"({"wifi": )", {"not JSON"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    std::vector<std::string> got = CheckText(scratch_, c.profile);
    std::string all;
    for (const std::string &g : got)
      all += g + "\n";
    // Equal counts combined with a match for each wanted piece leave no room for an extra message.
    // The order doesn't matter, since each piece is sought in the whole list.
    ASSERT_EQ(got.size(), c.problems.size()) << all;
    for (const std::string &want : c.problems) {
      bool found = false;
      for (const std::string &g : got)
        found = found || g.find(want) != std::string::npos;
      EXPECT_TRUE(found) << want << " in\n" << all;
    }
  }
}

TEST_F(MachineCapture, HalctlCheckReportsProblemsWithExitOne) {
  fs::path good = ProfilesDirectory() / "examples" / "intel-laptop";
  Outcome o = Halctl(scratch_.path(), {"--json", "machine", "check", good.string()});
  // The command's exit codes differ by cause: 0 for a valid profile, 1 for problems found, and 2
  // for bad arguments.
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(json::parse(o.out)["valid"], true);
  fs::path bad = scratch_.path() / "bad.json";
  std::ofstream(bad) << R"({"power": {"ac_line_status": "on"}, "wifi": {"interfaces": [{}]}})";
  o = Halctl(scratch_.path(), {"--json", "machine", "check", bad.string()});
  EXPECT_EQ(o.status, 1);
  json j = json::parse(o.out);
  EXPECT_EQ(j["valid"], false);
  // One problem in the power section and one in the WiFi section: the check goes on after the
  // first.
  EXPECT_EQ(j["problems"].size(), 2u) << o.out;
}

// --- The JSON Schema --------------------------------------------------------

// The schema holds the captures (of the made-up laptop, anonymized or not,
// and of this machine).
TEST_F(MachineCapture, TheSchemaHoldsEveryCapture) {
  std::vector<fs::path> files = {scratch_.path() / "a.json", scratch_.path() / "b.json",
                                 scratch_.path() / "c.json"};
  ASSERT_EQ(
      Halctl(scratch_.path(), {"machine", "capture", files[0].string(), root().string()}).status,
      0);
  ASSERT_EQ(Halctl(scratch_.path(),
                   {"machine", "capture", "--anonymize", files[1].string(), root().string()})
                .status,
            0);
  ASSERT_EQ(Halctl(scratch_.path(), {"machine", "capture", files[2].string()}).status, 0);
  for (const fs::path &f : files) {
    // The validator takes the schema first, then the profiles to test.
    Outcome o =
        Spawn(scratch_.path(), {kSchemaPython, kValidator.string(), kSchema.string(), f.string()});
    EXPECT_EQ(o.status, 0) << f << o.out << o.err;
    // The same files go through the loader's check, so a capture must satisfy both.
    EXPECT_TRUE(halctl::check_profile(f.string()).empty()) << f;
  }
}

// The schema and the loader agree: a profile the loader refuses fails the
// schema, and one it loads passes.
TEST_F(MachineCapture, TheSchemaAndTheLoaderAgree) {
  // No expected verdict stands with the cases; the test only compares the two. Add both a good and
  // a bad form for every new rule. Pairs such as brightness 1.5 and 100.0 probe where they could
  // part, as JSON Schema counts 100.0 as an integer.
  const char *cases[] = {
      R"({})",
      R"({"base": "default"})",
      R"({"base": "other"})",
      R"({"_note": "comments", "wifi": {"interfaces": []}})",
      R"({"unknown": {}})",
      R"({"wifi": {"interfaces": [{"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", "description": "x"}]}})",
      R"({"wifi": {"interfaces": [{"description": "x"}]}})",
      R"({"wifi": {"interfaces": [{"guid": "not a guid", "description": "x"}]}})",
      R"({"wifi": {"interfaces": [{"guid": "5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83", "description": "x", "state": "connected", "phys": [{"software": "off"}]}]}})",
      R"({"wifi": {"interfaces": [{"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", "description": "x", "phys": [{"software": "dim"}]}]}})",
      R"({"wifi": {"interfaces": [], "extra": 1}})",
      R"({"display": {"internal": {"brightness": 60, "levels": [0, 50, 100]}}})",
      R"({"display": {"internal": {"brightness": 101}}})",
      R"({"display": {"internal": {"brightness": 1.5}}})",
      R"({"display": {"internal": {"brightness": 100.0}}})",
      R"({"display": {"internal": null}})",
      R"({"power": {"ac_line_status": 1, "battery_flag": 128, "battery_life_percent": 255}})",
      R"({"power": {"battery_life_percent": 256}})",
      R"({"power": {"battery_life_time": null}})",
      R"({"power": {"battery_saver": 1}})",
      R"({"battery": null})",
      R"({"battery": {"device": null, "designed_capacity": 52000, "rate": -7800}})",
      R"({"battery": {"device": null, "chemistry": "LITHIUM"}})",
      R"({"battery": {"device": null, "colour": "red"}})",
      R"({"memory": {"modules": [{"DeviceLocator": "DIMM 0", "Capacity": 17179869184, "Speed": 5600}]}})",
      R"({"memory": {"modules": [{"Capacity": "big"}]}})",
      R"({"memory": {"modules": [{"Colour": "green"}]}})",
      R"({"disks": [{"number": 0, "geometry": {"cylinders": 10}, "trim": true, "volumes": [{"letter": "C", "size": 1, "free": 1}]}]})",
      R"({"disks": [{"number": 0}]})",
      R"({"disks": [{"number": 0, "geometry": {"cylinders": 10, "bytes_per_sector": 500}}]})",
      R"({"disks": [{"number": 0, "geometry": {"cylinders": 10}, "volumes": [{"letter": "1"}]}]})",
      R"({"devices": {"tree": [{"instance_id": "PCI\\VEN_1\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}", "properties": {"DeviceDesc": "a", "HardwareIds": ["x"], "ProblemCode": 0}}]}})",
      R"({"devices": {"tree": [{"class": null}]}})",
      R"({"devices": {"tree": [{"instance_id": "A", "present": "yes"}]}})",
      R"({"devices": {"tree": [{"instance_id": "A", "network": {"mac_address": "x", "speed": -1}}]}})",
      R"({"smbios": {"hex": "7F 04 00 00 00 00", "version": {"major": 3, "minor": 5}}})",
      R"({"smbios": {"hex": "zz"}})",
      R"({"smbios": {"structures": [{"type": 1, "data": "01", "strings": ["a"]}, {"type": 127}]}})",
      R"({"smbios": {"structures": [{"type": 300}]}})",
      R"({"smbios": {"version": {"major": 3, "minor": 0, "dmi_revision": 0}, "structures": [], "wmi": "no"}})",
      R"({"graphics": {"displays": [{"name": "\\\\.\\DISPLAY1", "mode": {"width": 1920, "height": 1080}}], "dxgi": {"adapters": [{"description": "x", "vendor_id": 1}]}}})",
      R"({"graphics": {"displays": [{"name": "\\\\.\\DISPLAY1", "mode": {"width": 1920}}]}})",
      R"({"graphics": {"dxgi": {"adapters": [{"vendor_id": 1}]}}})",
      R"({"registry": {"HKEY_LOCAL_MACHINE": {"A\\B": {"v": "text", "d": {"type": "REG_DWORD", "data": 5}}}}})",
      R"({"registry": {"HKEY_NOWHERE": {}}})",
      R"({"registry": {"HKEY_LOCAL_MACHINE": {"A": {"d": {"type": "REG_DWORD", "data": -5}}}}})",
      R"({"wmi": {"ROOT\\CIMV2": {"Win32_X": {"properties": {"A": "uint32"}, "key": "A", "instances": [{"A": 1}]}}}})",
      R"({"wmi": {"ROOT\\CIMV2": {"Win32_X": {"properties": {"A": "integer"}}}}})",
      R"({"audio": {"render": {"id": "a", "name": "b", "volume": 0.5}, "capture": null}})",
      R"({"audio": {"render": {"id": "a", "name": "b", "volume": 2}}})",
  };
  // One validator run over every case: it names each profile it refuses.
  std::vector<fs::path> files;
  std::vector<std::string> args = {kSchemaPython, kValidator.string(), kSchema.string()};
  for (const char *text : cases) {
    // The number is the count before the file is added, so the names start with case0.json and
    // match the index in cases.
    files.push_back(scratch_.path() / ("case" + std::to_string(files.size()) + ".json"));
    std::ofstream(files.back()) << text;
    args.push_back(files.back().string());
  }
  Outcome o = Spawn(scratch_.path(), args);
  // 0 and 1 are verdicts; anything else, including -1 for a validator that didn't start, is a
  // fault. The test must stop then, because with no output every profile would look valid below.
  ASSERT_TRUE(o.status == 0 || o.status == 1) << "validator fault: " << o.err;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    bool loads = halctl::check_profile(files[i].string()).empty();
    // A refused profile appears in the output as its path and a colon, so absence counts as valid.
    // The full file name keeps case1.json from matching case10.json.
    bool valid = o.out.find(files[i].string() + ": ") == std::string::npos;
    EXPECT_EQ(valid, loads) << (loads ? "the loader takes it, the schema does not:\n" + o.out
                                      : "the loader refuses it, the schema takes it");
  }
}

} // namespace
