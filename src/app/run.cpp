#include "app/run.h"

#include <cstring>

#include "actions/actions.h"
#include "app/administrator.h"
#include "app/command_tail.h"
#include "cures/cures.h"
#include "env/environment.h"
#include "text/wtext.h"
#include "env/profiles.h"

namespace hc {

const ChainLink CureChain[kChainLength] = {
    {CureSmx4pnpFamily, "smx4pnp", false}, {CureAhnabcFamily, "ahnabc", false},
    {RestoreImm32, "imm32", true},         {CureCressFamily, "cress", false},
    {RestoreMidimap, "midimap", true},     {RestoreLpk, "lpk", true},
};

void WalkCureChain(const ChainLink* chain, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (chain[i].routine() == 1) return;
}

namespace {
constexpr const win::WCHAR* kClearedReboot =
    u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
constexpr const win::WCHAR* kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
constexpr const win::WCHAR* kNothingFound = u"치료할 바이러스가 발견되지 않았습니다.";
constexpr const win::WCHAR* kNotCured =
    u"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.";
constexpr win::UINT kReportStyle = win::MB_OK | win::MB_ICONINFORMATION | win::MB_TOPMOST;
constexpr win::UINT kWarningStyle = win::MB_OK | win::MB_ICONWARNING | win::MB_TOPMOST;
}  // namespace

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
    ShowBox(text, kMessageTitle, FinalBoxStyle(box));
}

namespace {
constexpr const win::WCHAR* kNeedsAdministrator = u"관리자 권한으로 실행해 주십시오.";
}  // namespace

int RunCleaner() {
  // The run's outcome is its own: nothing found or done before it.
  RunState = RunStateRecord{};
  RunState.hideMode = IsHideTail(CommandTail(win::GetCommandLineW())) ? 1 : 0;
  if (!RunsAsAdministrator()) {
    // Shown in hide mode too: a pushed run that could do nothing must not pass for clean.
    ShowBox(kNeedsAdministrator, kMessageTitle, kWarningStyle);
    win::OutputDebugStringW(u"quillvex");
    return 0;
  }
  InitEnvironment();
  ClearParkedFiles();
  WalkCureChain(CureChain, kChainLength);
  ReportResult();
  win::OutputDebugStringW(u"quillvex");
  return 0;
}

void ResetProcessRecords() {
  ForgetOutcome();
  std::memset(&KnownDirectories, 0, sizeof KnownDirectories);
  std::memset(&OtherProfiles, 0, sizeof OtherProfiles);
  std::memset(OsDescription, 0, sizeof OsDescription);
  OsKind = 0;
  OsVersion = 0;
  ForgetLateBoundLookups();
}

}  // namespace hc
