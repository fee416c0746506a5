// The table of exported operations that the fault sweep runs (fault_sweep.cpp).
//
// One row per exported operation: every C export with representative
// arguments and every member of the exported classes. A module that adds an
// export adds its row to the table in operations.cpp, one line each:
//
//   CExport("CpuQueryInformation name",
//           [](Outputs &o) { return CpuQueryInformation(CPU_NAME, o.Buffer(64), 64, o.Length());
//           }),
//   WithWifiList("HalQueryInformation wifi", [](Outputs &o, PVOID list) { ... }),
//   Member("CWMI::SelectStr", [](Outputs &o) { return o.Answer(CWMI(ns).SelectStr(q, p)); }),
//
// A row's body makes the call, taking every pointer it hands the library
// from `o` (buffers filled with a marker, so the sweep can tell what was
// written), and returns the call's result: 0 for the operation's failure
// value, anything else for success. A member that answers by value reports it
// through o.Answer / o.Flag / o.Number, which turn the value into that result
// and record it. `.Holds(...)` names what a successful run keeps in the
// platform's ledger (a WiFi list keeps its WLAN handle; a negative count is
// what it gives back) and `.Release(...)` gives it back after the checks.
#pragma once

#include <hal/hal.h>
#include <sim/ledger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace sweep {

using Bytes = std::vector<uint8_t>;

// The caller-side memory of one run: every buffer, length and pointer the
// library may write, each filled with kMarker before the call, and the
// answers of members that return by value.
class Outputs {
public:
  static constexpr uint8_t kMarker = 0xCD;

  // A caller buffer of `size` bytes.
  PVOID Buffer(size_t size);
  // A returned-length variable.
  PULONG Length();
  // A pointer variable (a context that HalInit fills).
  PVOID *Pointer();

  // A member's answer by value; success unless it is the member's failure
  // value (empty text, false, `failure`).
  INT Answer(const std::basic_string<WCHAR> &text);
  INT Answer(const std::string &text);
  INT Flag(bool value);
  INT Number(UINT value, UINT failure = 0xFFFFFFFFu);

  // What the caller sees: every area and answer in order.
  Bytes Seen() const;
  // Nothing was written and no answer recorded.
  bool Untouched() const;

private:
  std::vector<std::unique_ptr<Bytes>> areas_;
  std::vector<void *> pointers_;
  Bytes answers_;
};

// What the row passes from its setup to its body and release.
struct Context {
  PVOID list = nullptr;  // a list from HalInit, when the row works on one
  PVOID entry = nullptr; // the entry of that list the row works on
};

enum class Boundary {
  // A plain C export: no exception may leave it.
  CExport,
  // A member of an exported C++ class: it may throw ATL::CAtlException or
  // _com_error with E_OUTOFMEMORY when a COM string cannot be allocated, and
  // nothing else.
  Member,
};

struct Operation {
  std::string name;
  Boundary boundary = Boundary::CExport;
  // Runs before the faults are armed (may be empty).
  std::function<void(Context &)> setup;
  std::function<INT(Outputs &, Context &)> body;
  // Runs after the checks: releases what the row's setup and a successful
  // body hold (may be empty).
  std::function<void(Outputs &, Context &, INT result)> release;
  // What a successful body leaves live in the ledger beyond what the setup
  // holds (negative: what it gives back); a failed one changes nothing.
  std::map<sim::Resource, long> holds;

  Operation &Holds(sim::Resource resource, long count) {
    holds[resource] = count;
    return *this;
  }
  // The answer is a ";"-joined list of every row's value. A row that WMI
  // fails to fetch or read ends or skips its part of the list, as CWMI
  // documents: a success that lists some of the fault-free values, in their
  // order, is accepted.
  bool joined = false;
  Operation &Joined() {
    joined = true;
    return *this;
  }

  // A fault may give another success, by design (a row that cannot be read
  // is an empty text or one item less): any success is accepted.
  bool other_success = false;

  // The row may change the machine (a set, a setup that edits it): each run
  // loads the machine afresh. A row that only reads it runs every time on the
  // machine its fault-free run met, which spares reloading it.
  bool changes_machine = true;

  Operation &Release(std::function<void(Outputs &, Context &, INT)> f) {
    release = std::move(f);
    return *this;
  }
};

Operation CExport(std::string name, std::function<INT(Outputs &)> body);
Operation Member(std::string name, std::function<INT(Outputs &)> body);
// A C export that works on the WiFi list of HalInit(HAL_DEVICE_WIFI), made
// before and released after the faulted call.
Operation WithWifiList(std::string name, std::function<INT(Outputs &, PVOID list)> body);

// Test names print the row's name.
inline void PrintTo(const Operation &op, std::ostream *os) { *os << op.name; }

// Every row of the table.
const std::vector<Operation> &Operations();

// The rows of the class-taking exports (HalQueryInformation and
// HalSetInformation of every type and HalControl's operations; on the
// built-in machine the per-family query and set exports too, which are what
// those reach) that answer on a machine: one per (export, class),
// on the first context that answers (null, the list HalInit hands out, its
// first entry, that entry opened) with the first buffer length that answers,
// a set's value all zeros. `load` puts `machine` (a profile path, "" for the
// built-in one) in its start state; the rows are found by calling each class
// on it.
std::vector<Operation> ClassOperations(const std::string &machine,
                                       const std::function<void()> &load);

} // namespace sweep
