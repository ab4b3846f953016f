// HaesolScan: every cure routine of the chain, run unchanged over the recording binding
// (platform/recorder/recorder.h), so that what it reports is exactly what the cleaner would do on
// this host, and nothing is changed.
#pragma once

#include <cstddef>

#include "actions/actions.h"
#include "app/run.h"
#include "platform/recorder/recorder.h"

namespace hc::scan {

constexpr int kRoutines = static_cast<int>(kChainLength);

struct RoutineOutcome {
  const char* name;  // as the cleaner's traces and scenarios name it: smx4pnp, ...
  bool found;        // it returned 1: it found its variant
};

struct Outcome {
  // Whose report it is, learnt before the routines run; empty names when the host would
  // not tell.
  win::WCHAR computer[256];
  win::WCHAR account[win::UNLEN + 1];  // the temporary, profile and cache folders are its
  win::SYSTEMTIME time;                // UTC, at the start
  bool wow64;          // a 32-bit program on 64-bit Windows: paths and keys are its view
  bool administrator;  // the process is a member of Administrators
  bool complete;       // the recorder kept up: memory never ran out
  RoutineOutcome routines[kRoutines];
  // The routine at which the cleaner's next run stops (the first that finds), or -1 when
  // none finds and the next run goes through all of them.
  int stop;
  // The run's outcome as the next run leaves it: taken right after the routine at which
  // it stops, or after the last. Its hide mode is the scanner's own (off).
  RunStateRecord nextRun;
  // Where the boxes of a run started as this scan was go: its screen, the console
  // session's, or nowhere.
  BoxWay boxes;
  // The finds that stay (StayedAt) once each routine has run: those of routine i are
  // from stayedAfter[i-1] (0 for the first) to stayedAfter[i].
  std::size_t stayedAfter[kRoutines];
};

// Learns the host as a run does and runs every routine of the chain, each on the host as
// the recorded changes of the ones before it leave it. The changes are the recorder's
// (win::record::ChangeAt), each tagged with the index of the routine that asked for it.
void Scan(Outcome& out);

// The routines the next run goes through: up to and including `stop`, or all.
inline bool InNextRun(const Outcome& o, int routine) { return o.stop < 0 || routine <= o.stop; }
// Changes the next run makes that alter the host or show a box.
std::size_t NextRunChanges(const Outcome& o);
// The finds that stay in the next run (the first of StayedAt).
inline std::size_t NextRunStayed(const Outcome& o) { return static_cast<std::size_t>(o.nextRun.stayed); }
// The routine whose run met the find that stays at `index`.
int RoutineOfStayed(const Outcome& o, std::size_t index);
// Entries the next run puts on the boot-time list.
std::size_t BootTimeEntries(const Outcome& o);
// The box that ends the next run, for a cleaner started in hide mode or not.
FinalBox NextRunBox(const Outcome& o, bool hideMode = false);
// The next run asks for a reboot: its last box says so.
bool RebootNeeded(const Outcome& o);
// The next run shows a damaged-library box (a clean copy must be brought by hand) or
// ends "not cured": a person must act.
bool ManualAction(const Outcome& o);
// 0: the next run would find nothing and change nothing; 1: it would.
int ExitCodeOf(const Outcome& o);

enum class Format { Readable, Json };
struct Arguments {
  Format format;
  win::WCHAR out[win::MAX_PATH];  // the file /out names; empty: standard output
};
// The command tail: "/json" for JSON Lines (else readable lines) and "/out FILE" for a
// report file, each at most once and in either order, the switches in ASCII letters of
// any case. Any word may be in double quotes ("/json", "C:\My Reports\PC.jsonl"), the
// quotes left out; blanks and tabs between and around the words are ignored. False for
// anything else ("/?" included), an empty FILE and one of MAX_PATH characters or more.
bool ReadTail(const win::WCHAR* tail, Arguments& args);

// Writes the report to standard output; false when memory for it ran out (it then says
// so instead).
bool Report(const Outcome& o, Format format);
void ReportUsage();
void ReportCannotRun(const char* why);

// The whole program: the tail, the scan, the report. Exit code 0 nothing found, 1 found,
// 2 the scan could not run or its report could not be written whole (an unknown
// argument, for which it prints the usage; a standard output that is closed or full; a
// report file that cannot be made, written or renamed).
int RunScan();

}  // namespace hc::scan
