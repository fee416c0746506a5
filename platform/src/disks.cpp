// The "disks" section: the machine's physical disks and their lettered
// volumes. From it answer Win32_DiskDrive (ROOT\CIMV2), the device paths
// "\\.\PHYSICALDRIVEn" and "\\.\X:" with their control requests and raw
// transfers, and GetDiskFreeSpaceExA.
//
// A disk's contents are a sparse image: blocks that the profile or a write
// filled, over an optional image file named in the profile, zeros elsewhere.
// The image file is only read; writes stay in the machine, so running on a
// machine never changes the files it was described with.
#include <sim/deviceio.h>
#include <sim/disks.h>
#include <sim/faults.h>
#include <sim/machine.h>
#include <sim/text.h>
#include <sim/wmi.h>

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr uint64_t kBlockSize = 4096;
constexpr char kDriveClass[] = "Win32_DiskDrive";

struct Volume {
  char letter = 'C';
  uint32_t partition = 1;
  uint64_t size = 0;
  uint64_t free = 0;
  uint64_t available = 0; // free bytes available to the caller (quotas)
};

struct Geometry {
  int64_t cylinders = 0;
  uint32_t tracks_per_cylinder = 255;
  uint32_t sectors_per_track = 63;
  uint32_t bytes_per_sector = 512;
  bool removable = false;

  uint64_t size() const {
    return uint64_t(cylinders) * tracks_per_cylinder * sectors_per_track * bytes_per_sector;
  }
};

struct Disk {
  uint32_t number = 0;
  json drive = json::object(); // Win32_DiskDrive values the profile gives
  Geometry geometry;
  std::optional<bool> trim; // nothing: the TRIM property is not reported
  bool read_only = false;
  std::string image;      // as the profile names it
  std::string image_path; // resolved against the profile's directory
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  std::vector<Volume> volumes;
};

struct DisksState {
  bool present = false; // the section was loaded: Win32_DiskDrive exists
  std::vector<Disk> disks;
};

std::mutex g_disks_lock;
DisksState g_disks;

// ---- profile readers --------------------------------------------------------

const std::vector<wmi::Param> kDriveProperties = {{"Index", "uint32"},
                                                  {"DeviceID", "string"},
                                                  {"Name", "string"},
                                                  {"Caption", "string"},
                                                  {"Model", "string"},
                                                  {"Manufacturer", "string"},
                                                  {"MediaType", "string"},
                                                  {"SerialNumber", "string"},
                                                  {"FirmwareRevision", "string"},
                                                  {"InterfaceType", "string"},
                                                  {"PNPDeviceID", "string"},
                                                  {"Status", "string"},
                                                  {"Size", "uint64"},
                                                  {"BytesPerSector", "uint32"},
                                                  {"SectorsPerTrack", "uint32"},
                                                  {"TracksPerCylinder", "uint32"},
                                                  {"TotalCylinders", "uint64"},
                                                  {"TotalHeads", "uint32"},
                                                  {"TotalSectors", "uint64"},
                                                  {"TotalTracks", "uint64"},
                                                  {"Partitions", "uint32"}};

void CheckDriveValues(const json &drive, const std::string &path) {
  if (!drive.is_object()) throw ProfileError(path, "must be an object");
  for (auto it = drive.begin(); it != drive.end(); ++it) {
    if (it.key().starts_with("_")) continue;
    auto p = std::find_if(kDriveProperties.begin(), kDriveProperties.end(),
                          [&](const wmi::Param &q) { return wmi::same_name(q.name, it.key()); });
    if (p == kDriveProperties.end())
      throw ProfileError(profile_path(path, it.key()), "unknown field");
    try {
      wmi::Value::from_json(wmi::Type::parse(p->type), *it);
    } catch (const std::invalid_argument &e) {
      throw ProfileError(profile_path(path, it.key()), e.what());
    }
  }
}

Geometry LoadGeometry(const json &v, const std::string &path) {
  check_profile_fields(
      v, {"cylinders", "tracks_per_cylinder", "sectors_per_track", "bytes_per_sector", "removable"},
      path);
  Geometry g;
  if (!v.contains("cylinders")) throw ProfileError(path + ".cylinders", "missing");
  g.cylinders = profile_integer<int64_t>(v["cylinders"], path + ".cylinders");
  if (v.contains("tracks_per_cylinder"))
    g.tracks_per_cylinder =
        profile_integer<uint32_t>(v["tracks_per_cylinder"], path + ".tracks_per_cylinder");
  if (v.contains("sectors_per_track"))
    g.sectors_per_track =
        profile_integer<uint32_t>(v["sectors_per_track"], path + ".sectors_per_track");
  if (v.contains("bytes_per_sector"))
    g.bytes_per_sector =
        profile_integer<uint32_t>(v["bytes_per_sector"], path + ".bytes_per_sector");
  if (v.contains("removable")) g.removable = profile_bool(v["removable"], path + ".removable");
  if (g.cylinders < 0 || g.tracks_per_cylinder == 0 || g.sectors_per_track == 0 ||
      g.bytes_per_sector == 0 || (g.bytes_per_sector & (g.bytes_per_sector - 1)))
    throw ProfileError(path, "cylinders must not be negative, the other counts not 0, "
                             "bytes_per_sector a power of two");
  // The size must fit a signed 64-bit number, as the drive geometry's product does.
  unsigned __int128 size = (unsigned __int128)uint64_t(g.cylinders) * g.tracks_per_cylinder *
                           g.sectors_per_track * g.bytes_per_sector;
  if (size > uint64_t(std::numeric_limits<int64_t>::max()))
    throw ProfileError(path, "the disk is larger than 2^63 - 1 bytes");
  return g;
}

// Writes `bytes` at `offset` into the block overlay (image blocks copied in
// first, so the rest of each block keeps its contents).
void Put(Disk &disk, uint64_t offset, const uint8_t *bytes, size_t count);

void LoadContents(Disk &disk, const json &list, const std::string &path) {
  profile_array(list, path);
  for (size_t i = 0; i < list.size(); ++i) {
    std::string at = profile_path(path, i);
    const json &c = list[i];
    check_profile_fields(c, {"offset", "hex", "text"}, at);
    uint64_t offset = profile_integer<uint64_t>(c.at("offset"), at + ".offset");
    std::vector<uint8_t> bytes;
    if (c.contains("hex")) {
      HexBytes hex;
      for (char ch : profile_string(c["hex"], at + ".hex")) {
        if (ch == ' ' || ch == '\n') continue;
        int d = hex_digit(ch);
        if (d < 0) throw ProfileError(at + ".hex", "not a hexadecimal digit");
        hex.add(d);
      }
      if (hex.mid_byte()) throw ProfileError(at + ".hex", "an odd number of digits");
      bytes = hex.take();
    } else {
      if (!c.contains("text")) throw ProfileError(at, "needs \"hex\" or \"text\"");
      std::string text = profile_string(c["text"], at + ".text");
      bytes.assign(text.begin(), text.end());
    }
    if (offset > disk.geometry.size() || bytes.size() > disk.geometry.size() - offset)
      throw ProfileError(at, "the bytes lie past the end of the disk");
    Put(disk, offset, bytes.data(), bytes.size());
  }
}

Volume LoadVolume(const json &v, const std::string &path) {
  check_profile_fields(v, {"letter", "partition", "size", "free", "available"}, path);
  Volume vol;
  if (!v.contains("letter")) throw ProfileError(path + ".letter", "missing");
  std::string letter = profile_string(v["letter"], path + ".letter");
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
    throw ProfileError(path + ".letter", "must be one letter A to Z");
  vol.letter = char(std::toupper(static_cast<unsigned char>(letter[0])));
  if (v.contains("partition"))
    vol.partition = profile_integer<uint32_t>(v["partition"], path + ".partition");
  if (!v.contains("size")) throw ProfileError(path + ".size", "missing");
  vol.size = profile_integer<uint64_t>(v["size"], path + ".size");
  vol.free = profile_integer<uint64_t>(v.value("free", json(0)), path + ".free");
  vol.available = v.contains("available")
                      ? profile_integer<uint64_t>(v["available"], path + ".available")
                      : vol.free;
  if (vol.free > vol.size || vol.available > vol.free)
    throw ProfileError(path, "available <= free <= size does not hold");
  return vol;
}

Disk LoadDisk(const json &v, const std::string &path) {
  check_profile_fields(
      v, {"number", "drive", "geometry", "trim", "read_only", "image", "contents", "volumes"},
      path);
  Disk d;
  if (!v.contains("number")) throw ProfileError(path + ".number", "missing");
  if (!v.contains("geometry")) throw ProfileError(path + ".geometry", "missing");
  d.number = profile_integer<uint32_t>(v["number"], path + ".number");
  if (v.contains("drive")) {
    CheckDriveValues(v["drive"], path + ".drive");
    for (auto it = v["drive"].begin(); it != v["drive"].end(); ++it)
      if (!it.key().starts_with("_")) d.drive[it.key()] = *it;
  }
  d.geometry = LoadGeometry(v["geometry"], path + ".geometry");
  if (v.contains("trim") && !v["trim"].is_null()) d.trim = profile_bool(v["trim"], path + ".trim");
  if (v.contains("read_only")) d.read_only = profile_bool(v["read_only"], path + ".read_only");
  if (v.contains("image")) {
    d.image = profile_string(v["image"], path + ".image");
    std::filesystem::path p(d.image);
    if (p.is_relative() && !profile_directory().empty()) p = profile_directory() / p;
    std::error_code ec;
    uintmax_t bytes = std::filesystem::file_size(p, ec);
    if (ec) throw ProfileError(path + ".image", "cannot read " + p.string());
    if (bytes > d.geometry.size())
      throw ProfileError(path + ".image", "the file is larger than the disk");
    d.image_path = std::filesystem::absolute(p).string();
  }
  if (v.contains("contents")) LoadContents(d, v["contents"], path + ".contents");
  const json &volumes =
      v.contains("volumes") ? profile_array(v["volumes"], path + ".volumes") : json::array();
  for (size_t i = 0; i < volumes.size(); ++i)
    d.volumes.push_back(LoadVolume(volumes[i], profile_path(path + ".volumes", i)));
  return d;
}

// ---- contents ---------------------------------------------------------------

// The image file's bytes of one block (zeros past the file's end).
std::vector<uint8_t> ImageBlock(const Disk &disk, uint64_t block) {
  std::vector<uint8_t> bytes(kBlockSize, 0);
  if (disk.image_path.empty()) return bytes;
  std::ifstream in(disk.image_path, std::ios::binary);
  in.seekg(std::streamoff(block * kBlockSize));
  if (in) in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(kBlockSize));
  return bytes;
}

void Put(Disk &disk, uint64_t offset, const uint8_t *bytes, size_t count) {
  while (count > 0) {
    uint64_t block = offset / kBlockSize;
    size_t within = size_t(offset % kBlockSize);
    size_t n = std::min(count, size_t(kBlockSize - within));
    auto it = disk.blocks.find(block);
    if (it == disk.blocks.end()) it = disk.blocks.emplace(block, ImageBlock(disk, block)).first;
    std::memcpy(it->second.data() + within, bytes, n);
    offset += n;
    bytes += n;
    count -= n;
  }
}

void Get(const Disk &disk, uint64_t offset, uint8_t *bytes, size_t count) {
  while (count > 0) {
    uint64_t block = offset / kBlockSize;
    size_t within = size_t(offset % kBlockSize);
    size_t n = std::min(count, size_t(kBlockSize - within));
    auto it = disk.blocks.find(block);
    if (it != disk.blocks.end())
      std::memcpy(bytes, it->second.data() + within, n);
    else
      std::memcpy(bytes, ImageBlock(disk, block).data() + within, n);
    offset += n;
    bytes += n;
    count -= n;
  }
}

// ---- lookups (with g_disks_lock held) -----------------------------------------------

Disk *FindDisk(uint64_t number) {
  for (Disk &d : g_disks.disks)
    if (d.number == number) return &d;
  return nullptr;
}

struct VolumeOf {
  Disk *disk;
  Volume *volume;
};

std::optional<VolumeOf> FindVolume(char letter) {
  letter = char(std::toupper(static_cast<unsigned char>(letter)));
  for (Disk &d : g_disks.disks)
    for (Volume &v : d.volumes)
      if (v.letter == letter) return VolumeOf{&d, &v};
  return std::nullopt;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// "PHYSICALDRIVE" and a decimal number without leading zeros, any case.
std::optional<uint64_t> DriveNumber(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"PHYSICALDRIVE";
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 9) return std::nullopt;
  for (size_t i = 0; i < kPrefix.size(); ++i)
    if (Upper(name[i]) != kPrefix[i]) return std::nullopt;
  std::u16string_view digits = name.substr(kPrefix.size());
  if (digits.size() > 1 && digits[0] == u'0') return std::nullopt;
  uint64_t n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    n = n * 10 + (c - u'0');
  }
  return n;
}

// ---- control requests -----------------------------------------------------------

using deviceio::Answer;
using deviceio::Request;

Answer GeometryReply(const Disk &d, const Request &r) {
  DISK_GEOMETRY g{};
  g.Cylinders.QuadPart = d.geometry.cylinders;
  g.MediaType = d.geometry.removable ? RemovableMedia : FixedMedia;
  g.TracksPerCylinder = d.geometry.tracks_per_cylinder;
  g.SectorsPerTrack = d.geometry.sectors_per_track;
  g.BytesPerSector = d.geometry.bytes_per_sector;
  return deviceio::record_answer(r, g);
}

// StorageDeviceTrimProperty: an exists query answers with no data; a standard
// query needs room for the descriptor header at least and gets as much of
// the descriptor as fits whole (header alone, or all of it).
Answer QueryProperty(const Disk &d, const Request &r) {
  if (r.in_size < sizeof(STORAGE_PROPERTY_QUERY)) return {ERROR_INVALID_PARAMETER};
  STORAGE_PROPERTY_QUERY q;
  std::memcpy(&q, r.in, sizeof(q));
  if (q.QueryType != PropertyStandardQuery && q.QueryType != PropertyExistsQuery)
    return {ERROR_INVALID_FUNCTION};
  if (q.PropertyId != StorageDeviceTrimProperty || !d.trim) return {ERROR_NOT_SUPPORTED};
  if (q.QueryType == PropertyExistsQuery) return {0, 0};
  DEVICE_TRIM_DESCRIPTOR t{};
  t.Version = sizeof(DEVICE_TRIM_DESCRIPTOR);
  t.Size = sizeof(DEVICE_TRIM_DESCRIPTOR);
  t.TrimEnabled = *d.trim ? 1 : 0;
  if (r.out_size < sizeof(STORAGE_DESCRIPTOR_HEADER)) return {ERROR_INSUFFICIENT_BUFFER};
  DWORD n = r.out_size < sizeof(t) ? DWORD(sizeof(STORAGE_DESCRIPTOR_HEADER)) : DWORD(sizeof(t));
  std::memcpy(r.out, &t, n);
  return {0, n};
}

// The requests of a disk; `partition` is 0 for the whole disk.
Answer DiskControl(const Disk &d, uint32_t partition, const Request &r) {
  switch (r.code) {
  case IOCTL_DISK_GET_DRIVE_GEOMETRY: return GeometryReply(d, r);
  case IOCTL_STORAGE_GET_DEVICE_NUMBER:
    return deviceio::record_answer(r, STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, d.number, partition});
  case IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(d, r);
  default: return {ERROR_INVALID_FUNCTION};
  }
}

// Whole sectors inside the disk. A read may start at the very end and moves
// nothing; anything else past the end is refused before a byte moves.
std::optional<Answer> CheckTransfer(const Disk &d, uint64_t offset, DWORD length, bool writing) {
  uint64_t sector = d.geometry.bytes_per_sector;
  if (offset % sector || length % sector) return Answer{ERROR_INVALID_PARAMETER};
  uint64_t size = d.geometry.size();
  if (length == 0) return Answer{0, 0};
  if (!writing && offset == size) return Answer{0, 0};
  if (offset > size || length > size - offset) return Answer{ERROR_SECTOR_NOT_FOUND};
  if (writing && d.read_only) return Answer{ERROR_WRITE_PROTECT};
  return std::nullopt;
}

const deviceio::DeviceKind kDiskKind = {
    "disk",
    [](std::u16string_view name) -> std::optional<uint64_t> {
      std::optional<uint64_t> n = DriveNumber(name);
      std::lock_guard<std::mutex> g(g_disks_lock);
      if (!n || !FindDisk(*n)) return std::nullopt;
      return n;
    },
    [](uint64_t device, const Request &r) -> Answer {
      std::lock_guard<std::mutex> g(g_disks_lock);
      Disk *d = FindDisk(device);
      if (!d) return {ERROR_NOT_READY}; // the disk left the machine
      return DiskControl(*d, 0, r);
    },
    [](uint64_t device, uint64_t offset, void *buffer, DWORD length) -> Answer {
      std::lock_guard<std::mutex> g(g_disks_lock);
      Disk *d = FindDisk(device);
      if (!d) return {ERROR_NOT_READY};
      if (auto refused = CheckTransfer(*d, offset, length, false)) return *refused;
      Get(*d, offset, static_cast<uint8_t *>(buffer), length);
      return {0, length};
    },
    [](uint64_t device, uint64_t offset, const void *buffer, DWORD length) -> Answer {
      std::lock_guard<std::mutex> g(g_disks_lock);
      Disk *d = FindDisk(device);
      if (!d) return {ERROR_NOT_READY};
      if (auto refused = CheckTransfer(*d, offset, length, true)) return *refused;
      Put(*d, offset, static_cast<const uint8_t *>(buffer), length);
      return {0, length};
    }};

// Volumes answer the requests of the disk they lie on, with their own
// partition number; raw transfers on a volume are not part of the machine.
const deviceio::DeviceKind kVolumeKind = {"volume",
                                          [](std::u16string_view name) -> std::optional<uint64_t> {
                                            if (name.size() != 2 || name[1] != u':' ||
                                                name[0] > 0x7F)
                                              return std::nullopt;
                                            std::lock_guard<std::mutex> g(g_disks_lock);
                                            if (!FindVolume(char(name[0]))) return std::nullopt;
                                            return uint64_t(std::toupper(char(name[0])));
                                          },
                                          [](uint64_t letter, const Request &r) -> Answer {
                                            std::lock_guard<std::mutex> g(g_disks_lock);
                                            std::optional<VolumeOf> v = FindVolume(char(letter));
                                            if (!v) return {ERROR_NOT_READY};
                                            return DiskControl(*v->disk, v->volume->partition, r);
                                          },
                                          nullptr, nullptr};

[[maybe_unused]] const bool g_kinds_registered =
    (deviceio::register_device_kind(kDiskKind), deviceio::register_device_kind(kVolumeKind), true);

// ---- Win32_DiskDrive --------------------------------------------------------

json DriveInstance(const Disk &d) {
  const Geometry &g = d.geometry;
  std::string device_id = "\\\\.\\PHYSICALDRIVE" + std::to_string(d.number);
  uint64_t tracks = uint64_t(g.cylinders) * g.tracks_per_cylinder;
  json row = {{"Index", d.number},
              {"DeviceID", device_id},
              {"Name", device_id},
              {"Manufacturer", "(Standard disk drives)"},
              {"MediaType", g.removable ? "Removable Media" : "Fixed hard disk media"},
              {"InterfaceType", "SCSI"},
              {"Status", "OK"},
              {"Size", g.size()},
              {"BytesPerSector", g.bytes_per_sector},
              {"SectorsPerTrack", g.sectors_per_track},
              {"TracksPerCylinder", g.tracks_per_cylinder},
              {"TotalCylinders", uint64_t(g.cylinders)},
              {"TotalHeads", g.tracks_per_cylinder},
              {"TotalTracks", tracks},
              {"TotalSectors", tracks * g.sectors_per_track},
              {"Partitions", uint32_t(d.volumes.size())}};
  for (auto it = d.drive.begin(); it != d.drive.end(); ++it)
    row[it.key()] = *it;
  if (!row.contains("Caption") && row.contains("Model")) row["Caption"] = row["Model"];
  if (!row.contains("Model") && row.contains("Caption")) row["Model"] = row["Caption"];
  return row;
}

std::vector<json> DriveInstances() {
  std::lock_guard<std::mutex> g(g_disks_lock);
  std::vector<json> rows;
  for (const Disk &d : g_disks.disks)
    rows.push_back(DriveInstance(d));
  return rows;
}

void SyncDriveClass(bool present) {
  if (!present) {
    wmi::unregister_dynamic_class(wmi::kCimv2Namespace, kDriveClass);
    return;
  }
  // The drives change only with the section, which registers the class
  // again: one version serves until then.
  wmi::register_dynamic_class({wmi::kCimv2Namespace,
                               kDriveClass,
                               kDriveProperties,
                               {"DeviceID"},
                               DriveInstances,
                               nullptr,
                               [] { return std::string("as loaded"); }});
}

// ---- section ----------------------------------------------------------------

json SaveDisk(const Disk &d) {
  json v = {{"number", d.number},
            {"drive", d.drive},
            {"geometry",
             {{"cylinders", d.geometry.cylinders},
              {"tracks_per_cylinder", d.geometry.tracks_per_cylinder},
              {"sectors_per_track", d.geometry.sectors_per_track},
              {"bytes_per_sector", d.geometry.bytes_per_sector},
              {"removable", d.geometry.removable}}},
            {"trim", d.trim ? json(*d.trim) : json(nullptr)},
            {"read_only", d.read_only},
            {"volumes", json::array()}};
  // The resolved path, so that the saved machine loads from wherever it is kept.
  if (!d.image_path.empty()) v["image"] = d.image_path;
  if (!d.blocks.empty()) {
    json contents = json::array();
    for (const auto &[block, bytes] : d.blocks)
      contents.push_back({{"offset", block * kBlockSize}, {"hex", hex_text(bytes)}});
    v["contents"] = contents;
  }
  for (const Volume &vol : d.volumes)
    v["volumes"].push_back({{"letter", std::string(1, vol.letter)},
                            {"partition", vol.partition},
                            {"size", vol.size},
                            {"free", vol.free},
                            {"available", vol.available}});
  return v;
}

class DisksSection : public Section {
public:
  const char *key() const override { return "disks"; }
  void clear() override {
    {
      std::lock_guard<std::mutex> g(g_disks_lock);
      g_disks = DisksState{};
    }
    SyncDriveClass(false);
  }

  void load(const json &v) override {
    profile_array(v, "disks");
    DisksState s;
    s.present = true;
    std::string letters;
    for (size_t i = 0; i < v.size(); ++i) {
      std::string path = profile_path("disks", i);
      Disk d = LoadDisk(v[i], path);
      for (const Disk &other : s.disks)
        if (other.number == d.number)
          throw ProfileError(path + ".number",
                             "disk " + std::to_string(d.number) + " is given twice");
      for (const Volume &vol : d.volumes) {
        if (letters.find(vol.letter) != std::string::npos)
          throw ProfileError(path + ".volumes",
                             std::string("volume ") + vol.letter + ": is given twice");
        letters += vol.letter;
      }
      s.disks.push_back(std::move(d));
    }
    {
      std::lock_guard<std::mutex> g(g_disks_lock);
      g_disks = std::move(s);
    }
    SyncDriveClass(true);
  }

  json save() const override {
    std::lock_guard<std::mutex> g(g_disks_lock);
    json v = json::array();
    for (const Disk &d : g_disks.disks)
      v.push_back(SaveDisk(d));
    return v;
  }
};

DisksSection g_disks_section;
[[maybe_unused]] const bool g_disks_registered = (register_section(&g_disks_section), true);

} // namespace

namespace disks {

std::vector<uint8_t> contents(uint32_t number, uint64_t offset, size_t count) {
  ensure_loaded();
  std::lock_guard<std::mutex> g(g_disks_lock);
  Disk *d = FindDisk(number);
  if (!d) throw std::out_of_range("no disk " + std::to_string(number));
  if (offset > d->geometry.size() || count > d->geometry.size() - offset)
    throw std::out_of_range("past the end of disk " + std::to_string(number));
  std::vector<uint8_t> bytes(count);
  Get(*d, offset, bytes.data(), count);
  return bytes;
}

uint64_t size(uint32_t number) {
  ensure_loaded();
  std::lock_guard<std::mutex> g(g_disks_lock);
  Disk *d = FindDisk(number);
  if (!d) throw std::out_of_range("no disk " + std::to_string(number));
  return d->geometry.size();
}

} // namespace disks
} // namespace sim

// "X:" or "X:\" of a lettered volume.
extern "C" BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName,
                                           PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                           PULARGE_INTEGER lpTotalNumberOfBytes,
                                           PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  if (auto f = sim::fault("GetDiskFreeSpaceExA")) return BOOL(f->result);
  sim::ensure_loaded();
  std::string name = lpDirectoryName ? lpDirectoryName : "";
  if (name.size() == 3 && name[2] == '\\') name.pop_back();
  std::lock_guard<std::mutex> g(sim::g_disks_lock);
  std::optional<sim::VolumeOf> v;
  if (name.size() == 2 && name[1] == ':') v = sim::FindVolume(name[0]);
  if (!v) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = v->volume->available;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = v->volume->size;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = v->volume->free;
  return TRUE;
}
