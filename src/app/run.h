// One run of the cleaner: the chain of cure routines, the box that ends it, and the run
// as the entry point makes it.
#pragma once

#include <cstddef>

#include "actions/outcome.h"
#include "platform/platform.h"

namespace hc {

// A cure routine: returns 1 when it found (and handled) its variant, else 0.
using CureRoutine = int (*)();

// A routine of the chain, with the name by which traces, scenarios and the scanner's
// report know it.
struct ChainLink {
  CureRoutine routine;
  const char* name;
  bool restoresLibrary;  // it puts back a system library; its box asks for a clean copy
};

// The six routines, in the order the walk takes them.
constexpr std::size_t kChainLength = 6;
extern const ChainLink CureChain[kChainLength];

// Calls the routines in order and stops after the first that returns exactly 1.
void WalkCureChain(const ChainLink* chain, std::size_t count);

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
