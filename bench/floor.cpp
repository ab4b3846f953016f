// floor.exe: the floors the cleaner's clean-host run is measured against under Wine,
// built as the cleaner is (same rules, same six libraries in its import table).
//
//   floor.exe          loads the cleaner's libraries and returns: a start that does nothing
//   floor.exe LIST     then learns the cleaner's folders as the cleaner does and makes the
//                      calls of LIST, in order, and nothing else
//
// LIST is UTF-16 text, one call a line: an existence probe, a path starting with the
// token of the folder it lies in: %system%, %temp% (which ends with a backslash),
// %cache%, %profile%, %windows%, or %drive% (the system folder's drive, "C:"); or
// %snapshot%, a process snapshot walked to its end as the cleaner walks one that lists
// no family process. The exit code is the number of lines carried out when no probe
// found anything and every snapshot could be taken, else 0x80000000 plus the number
// carried out before the line that found something or failed.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <stdlib.h>
#include <string.h>

// The cleaner's own comparison of process names (text/wtext.h, whose platform types
// cannot stand beside windows.h).
namespace hc {
bool AsciiEqualNoCase(const char16_t* a, const char16_t* b);
}

namespace {

constexpr DWORD kFault = 0x80000000;

struct FolderValue {
  const wchar_t* token;
  wchar_t path[MAX_PATH];
};

// A shell folder, asked for as the cleaner asks for it: item list, path, the shell's
// allocator frees the list.
void ShellFolder(int csidl, wchar_t* path) {
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list))) return;
  SHGetPathFromIDListW(list, path);
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return;
  allocator->Free(list);
  allocator->Release();
}

// The whole file, zero-terminated, or null.
wchar_t* ReadList(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const DWORD size = GetFileSize(file, nullptr);
  auto* text = static_cast<wchar_t*>(malloc(size + sizeof(wchar_t)));
  DWORD read = 0;
  const bool ok = text && size != INVALID_FILE_SIZE && ReadFile(file, text, size, &read, nullptr) &&
                  read == size;
  CloseHandle(file);
  if (!ok) return nullptr;
  text[size / sizeof(wchar_t)] = 0;
  return text;
}

// A snapshot of the processes, each entry's name compared as the cleaner compares it with
// a family name (none runs on the bench's host); false when none could be taken or the
// name was found.
bool Snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  DWORD matched = 0;
  if (Process32FirstW(snapshot, &entry)) {
    do {
      entry.szExeFile[MAX_PATH - 1] = 0;
      const auto* name = reinterpret_cast<const char16_t*>(entry.szExeFile);
      if (entry.th32ProcessID != self && hc::AsciiEqualNoCase(name, u"ah.exe")) ++matched;
    } while (Process32NextW(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return matched == 0;
}

DWORD Probe(const wchar_t* listPath) {
  FolderValue folders[] = {
      {L"%system%", {}}, {L"%temp%", {}},    {L"%cache%", {}},
      {L"%profile%", {}}, {L"%windows%", {}}, {L"%drive%", {}},
  };
  GetSystemDirectoryW(folders[0].path, MAX_PATH);
  GetTempPathW(MAX_PATH, folders[1].path);
  ShellFolder(CSIDL_INTERNET_CACHE, folders[2].path);
  ShellFolder(CSIDL_PROFILE, folders[3].path);
  GetWindowsDirectoryW(folders[4].path, MAX_PATH);
  folders[5].path[0] = folders[0].path[0];
  folders[5].path[1] = L':';

  wchar_t* line = ReadList(listPath);
  if (!line) return kFault;
  if (*line == 0xFEFF) ++line;
  DWORD made = 0;
  while (*line) {
    wchar_t* end = line;
    while (*end && *end != L'\n' && *end != L'\r') ++end;
    const wchar_t next = *end;
    *end = 0;
    if (wcscmp(line, L"%snapshot%") == 0) {
      if (!Snapshot()) return kFault + made;
      ++made;
    } else if (*line) {
      const FolderValue* folder = nullptr;
      for (const FolderValue& f : folders)
        if (wcsncmp(line, f.token, wcslen(f.token)) == 0) folder = &f;
      if (!folder) return kFault + made;
      const wchar_t* rest = line + wcslen(folder->token);
      wchar_t path[2 * MAX_PATH];
      if (wcslen(folder->path) + wcslen(rest) >= sizeof path / sizeof path[0])
        return kFault + made;
      wcscpy(path, folder->path);
      wcscat(path, rest);
      if (PathFileExistsW(path)) return kFault + made;
      ++made;
    }
    line = next ? end + 1 : end;
  }
  return made;
}

}  // namespace

extern "C" void HcEntry() {
  // Named here, called only with a list: with them the import table names the same six
  // libraries as the cleaner's, so the loader maps and starts the same ones.
  void* volatile libraries[] = {
      reinterpret_cast<void*>(&RegCloseKey), reinterpret_cast<void*>(&MessageBoxW),
      reinterpret_cast<void*>(&CommandLineToArgvW), reinterpret_cast<void*>(&PathFileExistsW),
      reinterpret_cast<void*>(&malloc)};
  (void)libraries;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  ExitProcess(argv && argc > 1 ? Probe(argv[1]) : 0);
}
