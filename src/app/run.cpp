#include <cstdlib>
#include <cstring>

#include "actions/actions.h"
#include "app/administrator.h"
#include "app/command_tail.h"
#include "app/run_state.h"
#include "cures/cures.h"
#include "env/environment.h"
#include "text/wtext.h"
#include "env/profiles.h"

namespace hc {

RunStateRecord RunState;

void MarkCured() {
  if (RunState.cured == 0) RunState.cured = 1;
}

void MarkRebootNeeded() {
  if (RunState.rebootNeeded == 0) RunState.rebootNeeded = 1;
}

void MarkDamagedShown() {
  if (RunState.damagedShown == 0) RunState.damagedShown = 1;
}

namespace {
// The finds that stay, on the C heap (the scanner has no C++ runtime library).
StayedFind* gStayed = nullptr;
std::size_t gStayedCapacity = 0;
bool gStayedCut = false;  // memory for a find's names ran out

win::WCHAR* CopyText(const win::WCHAR* text) {
  if (!text) return nullptr;
  const std::size_t n = TextLength(text) + 1;
  auto* out = static_cast<win::WCHAR*>(std::malloc(n * sizeof(win::WCHAR)));
  if (out) std::memcpy(out, text, n * sizeof(win::WCHAR));
  else gStayedCut = true;
  return out;
}

void ForgetStayed() {
  for (std::size_t i = 0; i < gStayedCapacity && gStayed; ++i) {
    std::free(gStayed[i].path);
    std::free(gStayed[i].value);
  }
  std::free(gStayed);
  gStayed = nullptr;
  gStayedCapacity = 0;
  gStayedCut = false;
}

const win::WCHAR* RootText(win::HKEY root) {
  if (root == win::HKEY_CLASSES_ROOT) return u"HKCR";
  if (root == win::HKEY_CURRENT_USER) return u"HKCU";
  if (root == win::HKEY_USERS) return u"HKU";
  return u"HKLM";
}

void Record(StayReason reason, FindPlace place, const win::WCHAR* path, const win::WCHAR* value, bool key) {
  // Counted first: a find that stays makes the run "not cured" even when no memory is
  // left to name it.
  if (RunState.notCured == 0) RunState.notCured = 1;
  const std::size_t index = static_cast<std::size_t>(RunState.stayed);
  if (index == gStayedCapacity) {
    const std::size_t capacity = gStayedCapacity ? gStayedCapacity * 2 : 16;
    void* grown = std::realloc(gStayed, capacity * sizeof(StayedFind));
    if (!grown) {
      gStayedCut = true;
      return;
    }
    gStayed = static_cast<StayedFind*>(grown);
    for (std::size_t i = gStayedCapacity; i < capacity; ++i) gStayed[i] = StayedFind{};
    gStayedCapacity = capacity;
  }
  // A record from before RunState was cleared is given back first.
  std::free(gStayed[index].path);
  std::free(gStayed[index].value);
  gStayed[index] = StayedFind{reason, place, CopyText(path), CopyText(value), key};
  ++RunState.stayed;
}
}  // namespace

void MarkStayed(StayReason reason, FindPlace place, const win::WCHAR* path, const win::WCHAR* value) {
  Record(reason, place, path, value, false);
}

void MarkKeyStayed(StayReason reason, FindPlace place, win::HKEY root, const win::WCHAR* path,
                   const win::WCHAR* value) {
  const win::WCHAR* rootText = RootText(root);
  const std::size_t n = TextLength(rootText), m = TextLength(path);
  auto* whole = static_cast<win::WCHAR*>(std::malloc((n + m + 2) * sizeof(win::WCHAR)));
  if (!whole) {
    gStayedCut = true;
    Record(reason, place, nullptr, value, true);
    return;
  }
  std::memcpy(whole, rootText, n * sizeof(win::WCHAR));
  whole[n] = u'\\';
  std::memcpy(whole + n + 1, path, (m + 1) * sizeof(win::WCHAR));
  Record(reason, place, whole, value, true);
  std::free(whole);
}

const StayedFind& StayedAt(std::size_t index) { return gStayed[index]; }

bool StayedListComplete() { return !gStayedCut; }

bool LeftAloneForWhatItIs(StayReason reason) {
  return reason == StayReason::SecondName || reason == StayReason::ThroughLink ||
         reason == StayReason::FolderNotHeld;
}

bool StopsChain(FindPlace place, bool stays) {
  if (place == FindPlace::OtherProfile) return false;
  return !stays || place == FindPlace::AdminOnly;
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
    ShowBox(text, kTitle, FinalBoxStyle(box));
}

namespace {
constexpr const win::WCHAR* kNeedsAdministrator = u"관리자 권한으로 실행해 주십시오.";
}  // namespace

int RunCleaner() {
  RunState.hideMode = IsHideTail(CommandTail(win::GetCommandLineW())) ? 1 : 0;
  if (!RunsAsAdministrator()) {
    // Shown in hide mode too: a pushed run that could do nothing must not pass for clean.
    ShowBox(kNeedsAdministrator, kTitle, kWarningStyle);
    win::OutputDebugStringW(u"quillvex");
    return 0;
  }
  InitEnvironment();
  ClearParkedFiles();
  WalkCureChain(CureChain, sizeof CureChain / sizeof CureChain[0]);
  ReportResult();
  win::OutputDebugStringW(u"quillvex");
  return 0;
}

void ResetProcessRecords() {
  RunState = RunStateRecord{};
  ForgetStayed();
  std::memset(&KnownDirectories, 0, sizeof KnownDirectories);
  std::memset(&OtherProfiles, 0, sizeof OtherProfiles);
  std::memset(OsDescription, 0, sizeof OsDescription);
  OsKind = 0;
  OsVersion = 0;
  ForgetLateBoundLookups();
}

}  // namespace hc
