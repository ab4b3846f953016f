#include "actions/outcome.h"

#include <cstdlib>
#include <cstring>

#include "text/wtext.h"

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

const char16_t kMessageTitle[] = u"해솔 클리어 시스템";

void ForgetOutcome() {
  RunState = RunStateRecord{};
  ForgetStayed();
}

}  // namespace hc
