// HaesolScan: every cure routine of the chain, run unchanged over the recording binding
// (platform/recorder.h), so that what it reports is exactly what the cleaner would do on
// this host, and nothing is changed.
#pragma once

#include <cstddef>

#include "platform/recorder.h"

namespace hc::scan {

constexpr int kRoutines = 6;

struct RoutineOutcome {
  const char* name;  // as the cleaner's traces and scenarios name it: smx4pnp, ...
  bool found;        // it returned 1: it found its variant
};

struct Outcome {
  bool administrator;  // the process is a member of Administrators
  bool complete;       // the recorder kept up: memory never ran out
  RoutineOutcome routines[kRoutines];
  // The routine at which the cleaner's next run stops (the first that finds), or -1 when
  // none finds and the next run goes through all of them.
  int stop;
  bool rebootNeeded;  // the next run asks for a reboot (when it cures)
};

// Learns the host as a run does and runs every routine of the chain, each on the host as
// the recorded changes of the ones before it leave it. The changes are the recorder's
// (win::record::ChangeAt), each tagged with the index of the routine that asked for it.
void Scan(Outcome& out);

// The routines the next run goes through: up to and including `stop`, or all.
inline bool InNextRun(const Outcome& o, int routine) { return o.stop < 0 || routine <= o.stop; }
// Changes the next run makes that alter the host or show a box.
std::size_t NextRunChanges(const Outcome& o);
// 0: the next run would find nothing and change nothing; 1: it would.
int ExitCodeOf(const Outcome& o);

enum class Format { Readable, Json };
// The command tail: empty for readable lines, "/json" (ASCII letters in any case) for
// JSON Lines; false for anything else.
bool ReadTail(const win::WCHAR* tail, Format& format);

// Writes the report to standard output.
void Report(const Outcome& o, Format format);
void ReportUsage();
void ReportCannotRun(const char* why);

// The whole program: the tail, the scan, the report. Exit code 0 nothing found, 1 found,
// 2 the scan could not run (an unknown argument, for which it prints the usage).
int RunScan();

}  // namespace hc::scan
