// The conformance fixture on real Windows (and under Wine): real files, keys, handles
// and child processes, made with the Win32 calls the platform layer does not offer.
// fixture.h (and so platform.h) comes first: the Windows headers would clobber its
// constants with their macros.
#include "fixture.h"

#include <windows.h>

#include <sddl.h>
#include <shlwapi.h>

#include <string>
#include <utility>
#include <vector>

namespace conf {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::vector<HANDLE> g_held;     // files held open for a test
std::vector<DWORD> g_children;  // processes started for a test
std::vector<std::pair<HKEY, std::wstring>> g_links;  // registry links made for a test

// The kernel's name of a root: HKCU is the user's own key below \Registry\User.
std::wstring NativeRoot(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return L"\\Registry\\Machine";
  std::wstring name = L"\\Registry\\User\\";
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) BYTE buffer[256];
    DWORD size = 0;
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      name += sid;
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  return name;
}

// A link goes as itself: a delete by its name would open it, follow it and delete the
// key it names.
void RemoveLinks() {
  using DeleteKey = LONG(WINAPI*)(HKEY);
  auto deleteKey = reinterpret_cast<DeleteKey>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  for (const auto& [root, path] : g_links) {
    HKEY link = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, DELETE, &link) != ERROR_SUCCESS) continue;
    if (deleteKey) deleteKey(link);
    RegCloseKey(link);
  }
  g_links.clear();
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

std::u16string Scratch() {
  static const std::u16string path = [] {
    wchar_t buf[64];
    wsprintfW(buf, L"C:\\hcconf%lu", GetCurrentProcessId());
    return std::u16string(reinterpret_cast<const char16_t*>(buf));
  }();
  return path;
}

std::u16string KeyBase() { return u"Software\\HaesolConformance"; }

void SetUpHost() {
  RemoveTree(std::wstring(W(Scratch())));
  CreateDirectoryW(W(Scratch()), nullptr);
  SHDeleteKeyW(HKEY_CURRENT_USER, W(KeyBase()));
  MakeKey(reinterpret_cast<win::HKEY>(HKEY_CURRENT_USER), KeyBase());
}

void TearDownHost() {
  ReleaseFiles();
  for (DWORD id : g_children) {
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
  g_children.clear();
  RemoveLinks();
  RemoveTree(std::wstring(W(Scratch())));
  SHDeleteKeyW(HKEY_CURRENT_USER, W(KeyBase()));
}

void MakeFolder(const std::u16string& path) { CreateDirectoryW(W(path), nullptr); }

void MakeFile(const std::u16string& path, const std::string& content) {
  HANDLE h = CreateFileW(W(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE,
                         nullptr);
  DWORD written = 0;
  if (h != INVALID_HANDLE_VALUE) {
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
  }
}

void MakeKey(win::HKEY root, const std::u16string& path) {
  HKEY key;
  if (RegCreateKeyExW(reinterpret_cast<HKEY>(root), W(path), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS)
    RegCloseKey(key);
}

void MakeRegistryLink(win::HKEY root, const std::u16string& path, win::HKEY targetRoot,
                      const std::u16string& targetPath) {
  HKEY link = nullptr;
  if (RegCreateKeyExW(reinterpret_cast<HKEY>(root), W(path), 0, nullptr, REG_OPTION_CREATE_LINK,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) != ERROR_SUCCESS)
    return;
  g_links.emplace_back(reinterpret_cast<HKEY>(root), W(path));
  // The key's kernel name, without a terminator.
  const std::wstring target = NativeRoot(reinterpret_cast<HKEY>(targetRoot)) + L"\\" + W(targetPath);
  RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                 static_cast<DWORD>(target.size() * sizeof(wchar_t)));
  RegCloseKey(link);
}

void HoldFile(const std::u16string& path, Hold hold) {
  DWORD share = hold == Hold::Exclusive ? 0 : FILE_SHARE_READ;
  HANDLE h = CreateFileW(W(path), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) g_held.push_back(h);
}

void ReleaseFiles() {
  for (HANDLE h : g_held) CloseHandle(h);
  g_held.clear();
}

// A copy of this test program under the wanted name, started in its waiting mode.
win::DWORD StartProcess(const std::u16string& image) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring copy = std::wstring(W(Scratch())) + L"\\" + W(image);
  CopyFileW(self, copy.c_str(), FALSE);
  std::wstring line = L"\"" + copy + L"\" --conformance-child";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(copy.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0;
  // Our own handles would keep an ended process alive: close them at once.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  g_children.push_back(pi.dwProcessId);
  return pi.dwProcessId;
}

// The process object outlives the process until the host lets it go, which under Wine
// takes a moment after the last handle is closed: wait until the id no longer opens.
void WaitEnded(win::DWORD id) {
  for (int i = 0; i < 100; ++i) {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!p) return;
    WaitForSingleObject(p, 100);
    CloseHandle(p);
    Sleep(50);
  }
}

bool OnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace conf
