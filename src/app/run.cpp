#include <cstring>

#include "actions/actions.h"
#include "app/administrator.h"
#include "app/command_tail.h"
#include "app/run_state.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc {

RunStateRecord RunState;

void MarkCured() {
  if (RunState.cured == 0) RunState.cured = 1;
}

void MarkRebootNeeded() {
  if (RunState.rebootNeeded == 0) RunState.rebootNeeded = 1;
}

void MarkNotCured() {
  if (RunState.notCured == 0) RunState.notCured = 1;
}

void MarkDamagedShown() {
  if (RunState.damagedShown == 0) RunState.damagedShown = 1;
}

const CureRoutine CureChain[6] = {
    CureSmx4pnpFamily, CureAhnabcFamily, RestoreImm32,
    CureCressFamily,   RestoreMidimap,   RestoreLpk,
};

void WalkCureChain(const CureRoutine* chain, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (chain[i]() == 1) return;
}

namespace {
constexpr const win::WCHAR* kTitle = u"해솔 클리어 시스템";
constexpr const win::WCHAR* kClearedReboot =
    u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
constexpr const win::WCHAR* kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
constexpr const win::WCHAR* kNothingFound = u"치료할 바이러스가 발견되지 않았습니다.";
constexpr const win::WCHAR* kNotCured =
    u"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.";
constexpr win::UINT kReportStyle = win::MB_OK | win::MB_ICONINFORMATION | win::MB_TOPMOST;
constexpr win::UINT kWarningStyle = win::MB_OK | win::MB_ICONWARNING | win::MB_TOPMOST;
}  // namespace

const char16_t* const kMessageTitle = kTitle;

FinalBox FinalBoxFor(const RunStateRecord& state) {
  // A family file left in place must never end in "cleared", silent or not.
  if (state.notCured == 1) return FinalBox::NotCured;
  // A cure is always reported, silent or not.
  if (state.cured == 1) return state.rebootNeeded == 1 ? FinalBox::ClearedReboot : FinalBox::Cleared;
  // After a damaged-library box, "nothing found" would contradict it.
  if (state.hideMode == 0 && state.damagedShown == 0) return FinalBox::NothingFound;
  return FinalBox::None;
}

const char16_t* FinalBoxText(FinalBox box) {
  switch (box) {
    case FinalBox::NothingFound: return kNothingFound;
    case FinalBox::Cleared: return kCleared;
    case FinalBox::ClearedReboot: return kClearedReboot;
    case FinalBox::NotCured: return kNotCured;
    case FinalBox::None: break;
  }
  return nullptr;
}

unsigned FinalBoxStyle(FinalBox box) { return box == FinalBox::NotCured ? kWarningStyle : kReportStyle; }

void ReportResult() {
  const FinalBox box = FinalBoxFor(RunState);
  if (const win::WCHAR* text = FinalBoxText(box))
    win::MessageBoxW(nullptr, text, kTitle, FinalBoxStyle(box));
}

namespace {
constexpr const win::WCHAR* kNeedsAdministrator = u"관리자 권한으로 실행해 주십시오.";
}  // namespace

int RunCleaner() {
  RunState.hideMode = IsHideTail(CommandTail(win::GetCommandLineW())) ? 1 : 0;
  if (!RunsAsAdministrator()) {
    // Shown in hide mode too: a pushed run that could do nothing must not pass for clean.
    win::MessageBoxW(nullptr, kNeedsAdministrator, kTitle, kWarningStyle);
    win::OutputDebugStringW(u"quillvex");
    return 0;
  }
  InitEnvironment();
  WalkCureChain(CureChain, sizeof CureChain / sizeof CureChain[0]);
  ReportResult();
  win::OutputDebugStringW(u"quillvex");
  return 0;
}

void ResetProcessRecords() {
  RunState = RunStateRecord{};
  std::memset(&KnownDirectories, 0, sizeof KnownDirectories);
  std::memset(OsDescription, 0, sizeof OsDescription);
  OsKind = 0;
  OsVersion = 0;
  ForgetLateBoundLookups();
}

}  // namespace hc
