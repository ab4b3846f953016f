#include "scan/scan.h"

#include "app/administrator.h"
#include "app/command_tail.h"
#include "app/run_state.h"
#include "cures/cures.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc::scan {

namespace {

struct NamedRoutine {
  CureRoutine routine;
  const char* name;
};
// The names by which traces and scenarios know the routines, found by the routine itself
// so that the chain's order is the cleaner's own.
const NamedRoutine kNames[kRoutines] = {
    {CureSmx4pnpFamily, "smx4pnp"}, {CureAhnabcFamily, "ahnabc"}, {RestoreImm32, "imm32"},
    {CureCressFamily, "cress"},     {RestoreMidimap, "midimap"},  {RestoreLpk, "lpk"},
};

const char* NameOf(CureRoutine routine) {
  for (const NamedRoutine& n : kNames)
    if (n.routine == routine) return n.name;
  return "?";
}

}  // namespace

void Scan(Outcome& out) {
  win::record::Reset();
  win::record::SetRoutine(-1);
  out.administrator = RunsAsAdministrator();
  out.stop = -1;
  out.rebootNeeded = false;
  InitEnvironment();
  for (int i = 0; i < kRoutines; ++i) {
    win::record::SetRoutine(i);
    const bool found = CureChain[i]() == 1;
    out.routines[i] = RoutineOutcome{NameOf(CureChain[i]), found};
    if (found && out.stop < 0) {
      out.stop = i;
      out.rebootNeeded = RunState.rebootNeeded == 1;
    }
  }
  out.complete = win::record::Complete();
}

std::size_t NextRunChanges(const Outcome& o) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < win::record::ChangeCount(); ++i) {
    const win::record::Change& c = win::record::ChangeAt(i);
    if (c.effective && InNextRun(o, c.routine)) ++n;
  }
  return n;
}

// Leftovers that the cleaner removes without calling them a find (autostart values, a
// file of a variant whose mark is missing) make a host worth a run as well.
int ExitCodeOf(const Outcome& o) { return o.stop >= 0 || NextRunChanges(o) > 0 ? 1 : 0; }

bool ReadTail(const win::WCHAR* tail, Format& format) {
  if (tail[0] == 0) {
    format = Format::Readable;
    return true;
  }
  if (AsciiEqualNoCase(tail, u"/json")) {
    format = Format::Json;
    return true;
  }
  return false;
}

int RunScan() {
  Format format = Format::Readable;
  if (!ReadTail(CommandTail(win::GetCommandLineW()), format)) {
    ReportUsage();
    return 2;
  }
  Outcome o{};
  Scan(o);
  if (!o.complete) {
    // Without its records the recorder may have answered wrongly: no report at all.
    ReportCannotRun("memory ran out");
    return 2;
  }
  Report(o, format);
  return ExitCodeOf(o);
}

}  // namespace hc::scan
