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

bool KillProcessByName(const WCHAR* name) {
  win::HANDLE snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  const bool haveSnapshot = snapshot != win::INVALID_HANDLE_VALUE && snapshot != nullptr;

  const DWORD self = win::GetCurrentProcessId();
  win::PROCESSENTRY32W entry{};
  entry.dwSize = win::PROCESSENTRY32W_SIZE;
  bool matched = false;
  if (haveSnapshot && win::Process32FirstW(snapshot, &entry)) {
    do {
      entry.szExeFile[win::MAX_PATH - 1] = 0;
      // The whole name: "ah.exe" must never end Noah.exe or yeah.exe. The cleaner's own
      // copy may carry a family name in its file name: never end it.
      if (entry.th32ProcessID != self && AsciiEqualNoCase(entry.szExeFile, name)) {
        if (!TerminateProcessById(entry.th32ProcessID))
          TerminateProcessById(entry.th32ProcessID);
        matched = true;
        break;
      }
    } while (win::Process32NextW(snapshot, &entry));
  }
  if (haveSnapshot) win::CloseHandle(snapshot);
  return matched;
}

}  // namespace hc
