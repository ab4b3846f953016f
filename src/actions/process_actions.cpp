#include "actions/actions.h"
#include "text/wtext.h"

namespace hc {

namespace {
constexpr win::UINT kKilledExitCode = 0xFFFFFFFFu;
}

bool TerminateProcessById(DWORD id) {
  // Windows ignores the two low bits of an id: these are four tries at one process.
  for (DWORD offset = 0; offset < 4; ++offset) {
    win::HANDLE process = win::OpenProcess(win::PROCESS_TERMINATE, win::FALSE, id + offset);
    if (process == nullptr) continue;
    const bool ended = win::TerminateProcess(process, kKilledExitCode) != 0;
    win::CloseHandle(process);
    if (ended) return true;
  }
  return false;
}

namespace {

bool Taken(win::HANDLE snapshot) { return snapshot != nullptr && snapshot != win::INVALID_HANDLE_VALUE; }

// A failed snapshot is kept as INVALID_HANDLE_VALUE: taken, and listing nothing.
void TakeSnapshot(ProcessList& list) {
  if (Taken(list.snapshot)) win::CloseHandle(list.snapshot);
  list.snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (list.snapshot == nullptr) list.snapshot = win::INVALID_HANDLE_VALUE;
  list.stale = false;
}

bool Tried(const ProcessList& list, DWORD id) {
  for (int i = 0; i < list.triedCount; ++i)
    if (list.tried[i] == id) return true;
  return false;
}

// Ends the first process of the list named `name` that was not tried yet; true when one
// matched.
bool KillFirst(ProcessList& list, const WCHAR* name) {
  if (!Taken(list.snapshot) || list.triedCount == ProcessList::kMaxTried) return false;
  const DWORD self = win::GetCurrentProcessId();
  win::PROCESSENTRY32W entry{};
  entry.dwSize = win::PROCESSENTRY32W_SIZE;
  if (!win::Process32FirstW(list.snapshot, &entry)) return false;
  do {
    entry.szExeFile[win::MAX_PATH - 1] = 0;
    // The whole name: "ah.exe" must never end Noah.exe or yeah.exe. The cleaner's own
    // copy may carry a family name in its file name: never end it.
    if (entry.th32ProcessID != self && !Tried(list, entry.th32ProcessID) &&
        AsciiEqualNoCase(entry.szExeFile, name)) {
      list.tried[list.triedCount++] = entry.th32ProcessID;
      if (TerminateProcessById(entry.th32ProcessID) || TerminateProcessById(entry.th32ProcessID))
        list.stale = true;
      return true;
    }
  } while (win::Process32NextW(list.snapshot, &entry));
  return false;
}

}  // namespace

void KillProcessesByName(ProcessList& list, const WCHAR* const* names, std::size_t count) {
  // A snapshot is a copy of the list at one moment: one serves a whole list of names, and
  // a new one is taken only when a kill since has changed the list.
  if (list.snapshot == nullptr || list.stale) TakeSnapshot(list);
  for (std::size_t i = 0; i < count; ++i) KillFirst(list, names[i]);
}

ProcessList::~ProcessList() {
  if (Taken(snapshot)) win::CloseHandle(snapshot);
}

bool KillProcessByName(const WCHAR* name) {
  ProcessList list;
  TakeSnapshot(list);
  return KillFirst(list, name);
}

}  // namespace hc
