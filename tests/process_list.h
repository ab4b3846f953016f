// The host's processes as a new snapshot lists them: (id, image name) in the snapshot's
// order. Both bindings' tests use it, so it stands on platform.h alone.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

inline std::vector<std::pair<win::DWORD, std::u16string>> ProcessList() {
  std::vector<std::pair<win::DWORD, std::u16string>> out;
  win::HANDLE snap = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  win::PROCESSENTRY32W entry{};
  entry.dwSize = win::PROCESSENTRY32W_SIZE;
  for (win::BOOL ok = win::Process32FirstW(snap, &entry); ok; ok = win::Process32NextW(snap, &entry))
    out.emplace_back(entry.th32ProcessID, entry.szExeFile);
  win::CloseHandle(snap);
  return out;
}
