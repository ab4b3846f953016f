// The outcome of one run, reported into by the cure routines and read by the report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hc {

struct RunStateRecord {
  std::int32_t cured;         // a cure routine removed, replaced or scheduled something
  std::int32_t rebootNeeded;  // some removal or replacement waits for the next boot
  std::int16_t hideMode;      // the tail asked for silence when nothing is found
  std::int32_t notCured;      // a family file was found but neither removed nor scheduled
  std::int32_t damagedShown;  // a damaged-library box told the user to bring a clean copy
};
extern RunStateRecord RunState;

void MarkCured();
void MarkRebootNeeded();
void MarkNotCured();
void MarkDamagedShown();

// A cure routine: returns 1 when it found (and handled) its variant, else 0.
using CureRoutine = int (*)();

// The six routines, in the order the walk takes them.
extern const CureRoutine CureChain[6];

// Calls the routines in order and stops after the first that returns exactly 1.
void WalkCureChain(const CureRoutine* chain, std::size_t count);

// The title of every message box the cleaner shows.
extern const char16_t* const kMessageTitle;

// The box that ends a run, chosen from the run's outcome.
enum class FinalBox {
  None,           // hide mode with nothing found, or a damaged-library box said it all
  NothingFound,
  Cleared,
  ClearedReboot,
  NotCured,       // something of the family is still there: reboot and run again
};
FinalBox FinalBoxFor(const RunStateRecord& state);
// Its text and style; null text for None.
const char16_t* FinalBoxText(FinalBox box);
unsigned FinalBoxStyle(FinalBox box);

// Shows at most one message box, chosen from RunState.
void ReportResult();

// One whole run, as the entry point makes it; returns the exit code (always 0).
int RunCleaner();

// Tests only: the records a new process of the cleaner starts with (zeroed, no look-up
// made yet), for running the cleaner again on the same simulated host.
void ResetProcessRecords();

}  // namespace hc
