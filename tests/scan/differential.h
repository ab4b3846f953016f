// The scan against the cleaner on one simulated host: the scan must leave the host as it
// was, and the changes it lists for the next run must be exactly the change operations
// the cleaner's next run then makes there (same operations, order, arguments, results).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scan/scan.h"
#include "sim/host.h"

namespace scan_test {

// All of the simulated host a run can change, compared whole.
struct HostState {
  std::map<std::u16string, std::pair<std::string, win::DWORD>> files;  // content, attributes
  std::vector<std::u16string> keys;
  std::vector<std::pair<std::u16string, sim::Value>> values;
  std::vector<std::tuple<win::DWORD, bool, std::int64_t>> processes;  // id, running, exit code
  std::vector<std::tuple<std::u16string, std::u16string, bool>> pending;
  std::vector<std::u16string> boxes;
};
HostState Take();
// The first difference, or "" when there is none.
std::string FirstDifference(const HostState& before, const HostState& after);

// One change operation as the simulated host's log shows it, handles named by what they
// stand for (a key's whole path, a process's id).
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::int64_t result;
  bool operator==(const Call& other) const {
    return name == other.name && args == other.args && result == other.result;
  }
};
std::string Show(const Call& call);

// The recorder's changes of the routines the next run goes through.
std::vector<Call> ScanNextRun(const hc::scan::Outcome& o);
// The change operations in a stretch of the simulated host's log.
std::vector<Call> CleanerChanges(const std::vector<sim::Op>& ops);

// On the host as it is set up now: scans it, checks that nothing changed, runs the
// cleaner once and compares. Every fault as a sentence; `outcome` gets the scan's.
std::vector<std::string> ScanThenClean(hc::scan::Outcome& outcome);

}  // namespace scan_test
