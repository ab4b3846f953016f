#include "scan/scan.h"

#include "actions/late_bound.h"
#include "app/administrator.h"
#include "app/command_tail.h"
#include "app/run.h"
#include "env/environment.h"
#include "scan/output.h"
#include "scan/report_file.h"
#include "text/wtext.h"

namespace hc::scan {

namespace {

// The computer, the account and the time, as the report names them.
void LearnWhoseReport(Outcome& out) {
  win::GetSystemTime(&out.time);
  win::DWORD size = sizeof out.computer / sizeof out.computer[0];
  if (!win::GetComputerNameW(out.computer, &size)) out.computer[0] = 0;
  size = sizeof out.account / sizeof out.account[0];
  if (!win::GetUserNameW(out.account, &size)) out.account[0] = 0;
  // Only 64-bit Windows names a 32-bit system folder of its own; Windows 2000 lacks the
  // entry.
  const win::PFN_GetSystemWow64DirectoryW wow64Dir = GetSystemWow64DirectoryWEntry();
  win::WCHAR dir[win::MAX_PATH];
  out.wow64 = wow64Dir && wow64Dir(dir, win::MAX_PATH) != 0;
}

}  // namespace

void Scan(Outcome& out) {
  win::record::Reset();
  win::record::SetRoutine(-1);
  LearnWhoseReport(out);
  out.administrator = RunsAsAdministrator();
  out.stop = -1;
  RunState = RunStateRecord{};
  InitEnvironment();
  ClearParkedFiles();
  for (int i = 0; i < kRoutines; ++i) {
    win::record::SetRoutine(i);
    const bool found = CureChain[i].routine() == 1;
    out.routines[i] = RoutineOutcome{CureChain[i].name, found};
    out.stayedAfter[i] = static_cast<std::size_t>(RunState.stayed);
    if (found && out.stop < 0) {
      out.stop = i;
      out.nextRun = RunState;
    }
  }
  if (out.stop < 0) out.nextRun = RunState;
  out.boxes = FindBoxWay();
  // A find that stays but could not be named would be missing from the report.
  out.complete = win::record::Complete() && StayedListComplete();
}

int RoutineOfStayed(const Outcome& o, std::size_t index) {
  for (int i = 0; i < kRoutines; ++i)
    if (index < o.stayedAfter[i]) return i;
  return kRoutines - 1;
}

namespace {

using win::record::Kind;

// The effective changes the next run makes: all of them, or those of one kind.
std::size_t NextRunCount(const Outcome& o, const Kind* only) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < win::record::ChangeCount(); ++i) {
    const win::record::Change& c = win::record::ChangeAt(i);
    if (c.effective && InNextRun(o, c.routine) && (!only || c.kind == *only)) ++n;
  }
  return n;
}

constexpr Kind kBootTime = Kind::BootTime;
constexpr Kind kShowBox = Kind::ShowBox;

}  // namespace

std::size_t NextRunChanges(const Outcome& o) { return NextRunCount(o, nullptr); }
std::size_t BootTimeEntries(const Outcome& o) { return NextRunCount(o, &kBootTime); }

FinalBox NextRunBox(const Outcome& o, bool hideMode) {
  RunStateRecord state = o.nextRun;
  state.hideMode = hideMode ? 1 : 0;
  return FinalBoxFor(state);
}

bool RebootNeeded(const Outcome& o) {
  const FinalBox box = NextRunBox(o);
  return box == FinalBox::ClearedReboot || box == FinalBox::NotCured;
}

// The routines' own boxes are all of one kind: a damaged library without a clean copy.
// A box that could be shown nowhere still asks a person to act.
bool ManualAction(const Outcome& o) {
  return NextRunCount(o, &kShowBox) > 0 || o.nextRun.damagedShown == 1 ||
         NextRunBox(o) == FinalBox::NotCured;
}

// Leftovers that the cleaner removes without calling them a find (autostart values, a
// file of a variant whose mark is missing) make a host worth a run as well.
// A family file that the next run would find and have to leave (held, refused) makes a
// host worth a look as well.
int ExitCodeOf(const Outcome& o) {
  return o.stop >= 0 || NextRunChanges(o) > 0 || NextRunBox(o) == FinalBox::NotCured ? 1 : 0;
}

namespace {

bool IsBlank(win::WCHAR c) { return c == u' ' || c == u'\t'; }

// The next word of the tail into `word` (`capacity` characters with the terminator): up
// to a blank or tab outside double quotes, the quotes left out. The rest of the tail, or
// null when no word is left; `fits` false when the word did not fit.
const win::WCHAR* NextWord(const win::WCHAR* p, win::WCHAR* word, std::size_t capacity, bool& fits) {
  while (IsBlank(*p)) ++p;
  if (!*p) return nullptr;
  std::size_t n = 0;
  bool quoted = false;
  fits = true;
  for (; *p && (quoted || !IsBlank(*p)); ++p) {
    if (*p == u'"') {
      quoted = !quoted;
    } else if (n + 1 < capacity) {
      word[n++] = *p;
    } else {
      fits = false;
    }
  }
  word[n] = 0;
  return p;
}

}  // namespace

bool ReadTail(const win::WCHAR* tail, Arguments& args) {
  // A command interpreter passes the blank before a redirection on: "/json > file".
  args.format = Format::Readable;
  args.out[0] = 0;
  bool json = false, out = false, fits = true;
  win::WCHAR word[8];
  while ((tail = NextWord(tail, word, sizeof word / sizeof word[0], fits))) {
    if (fits && !json && AsciiEqualNoCase(word, u"/json")) {
      json = true;
      args.format = Format::Json;
    } else if (fits && !out && AsciiEqualNoCase(word, u"/out")) {
      out = true;
      tail = NextWord(tail, args.out, win::MAX_PATH, fits);
      if (!tail || !fits || !args.out[0]) return false;
    } else {
      return false;
    }
  }
  return true;
}

int RunScan() {
  ResetOutput();
  Arguments args{};
  if (!ReadTail(CommandTail(win::GetCommandLineW()), args)) {
    ReportUsage();
    return 2;
  }
  ReportFile file{};
  const bool toFile = args.out[0] != 0;
  // A report file that cannot be made ends the run before the scan: nothing would take it.
  if (toFile && !OpenReportFile(args.out, file)) return 2;
  Outcome o{};
  Scan(o);
  // Without its records the recorder may have answered wrongly: no report at all.
  if (!o.complete && !toFile) ReportCannotRun("memory ran out");
  const bool made = o.complete && Report(o, args.format);
  // A report that did not reach its reader whole is no report: a deployment tool must
  // not count the computer as scanned.
  if (toFile) {
    const bool whole = CloseReportFile(file, made);
    if (!made) ErrorLine("the scan could not run: memory ran out.");
    if (!whole) return 2;
  } else if (!made || OutputFailed()) {
    return 2;
  }
  return ExitCodeOf(o);
}

}  // namespace hc::scan
