// The calls the handle tests make of either binding: opens kept for the test's end, what
// a handle shows, and the opens the cure code asks for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace handle_calls {

using namespace win;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// The open the cure code asks of a family file: delete it and set its attributes.
constexpr DWORD kCureAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Opens of existing names, closed by CloseAll (the test's TearDown, before its files go).
struct Opens {
  std::vector<HANDLE> opened;
  DWORD error = 0;  // the last failed open's error

  void CloseAll() {
    for (HANDLE h : opened) CloseHandle(h);
    opened.clear();
  }
  // INVALID_HANDLE_VALUE and `error` when it fails.
  HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD flags = 0) {
    SetLastError(0xdeadbeef);
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) opened.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    EXPECT_EQ(CloseHandle(h), 1);
    opened.erase(std::remove(opened.begin(), opened.end(), h), opened.end());
  }
  static BY_HANDLE_FILE_INFORMATION Info(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0xCC, sizeof info);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFileInformationByHandle(h, &info), 1) << "error " << GetLastError();
    return info;
  }
};

// ntdll's call, looked up as the cure code looks it up.
inline PFN_NtSetInformationFile SetInformation() {
  return reinterpret_cast<PFN_NtSetInformationFile>(
      GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtSetInformationFile"));
}

// The rename record: its fixed part, then the new name (`ntName`, "\\??\\" and a path,
// or a name below the folder `root` is open on) in bytes without a terminator. The status
// block is the caller's to read, or one of its own.
inline NTSTATUS Rename(HANDLE h, const std::u16string& ntName, bool replace, IO_STATUS_BLOCK* io = nullptr,
                       HANDLE root = nullptr) {
  IO_STATUS_BLOCK own{};
  if (!io) io = &own;
  constexpr size_t kFixed = offsetof(FILE_RENAME_INFORMATION, FileName);
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + ntName.size() * 2);
  FILE_RENAME_INFORMATION head{};
  head.ReplaceIfExists = replace;
  head.RootDirectory = root;
  head.FileNameLength = static_cast<DWORD>(ntName.size() * 2);
  std::memcpy(buffer.data(), &head, kFixed);
  std::memcpy(buffer.data() + kFixed, ntName.data(), ntName.size() * 2);
  return SetInformation()(h, io, buffer.data(), static_cast<ULONG>(kFixed + ntName.size() * 2),
                          FileRenameInformation);
}

}  // namespace handle_calls
