// The conformance fixture on real Windows (and under Wine): real files, keys, handles
// and child processes, made with the Win32 calls the platform layer does not offer.
// fixture.h (and so platform.h) comes first: the Windows headers would clobber its
// constants with their macros.
#include "fixture.h"
#include "platform/host.h"

#include <windows.h>

#include <shlwapi.h>

#include <functional>
#include <string>
#include <vector>

namespace conf {
namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::vector<HANDLE> g_held;     // files held open for a test
std::vector<HANDLE> g_sections;  // images mapped for a test, their files' handles closed
std::vector<void*> g_views;      // and their views
std::vector<DWORD> g_children;  // processes started for a test
std::vector<std::wstring> g_folderLinks;  // Unix links a test made, as Windows names them

using NtDeleteKeyFn = LONG(WINAPI*)(HKEY key);
using UnixNameFn = char*(CDECL*)(const wchar_t* path);

// Under Wine: runs a Unix program (Wine starts a native one as it starts any other) and
// waits until `done` holds; Wine's handle of a Unix process cannot be waited on.
bool RunUnix(const char* program, const std::string& arguments, const std::function<bool()>& done) {
  std::string line = std::string(program) + " " + arguments;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::string image = std::string("Z:") + program;
  if (!CreateProcessA(image.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  return done();
}

// A Windows path as the Unix side names it, quoted for a command line.
std::string UnixName(const std::wstring& path) {
  auto toUnix = reinterpret_cast<UnixNameFn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  char* name = toUnix ? toUnix(path.c_str()) : nullptr;
  if (!name) return {};
  std::string quoted = "\"" + std::string(name) + "\"";
  HeapFree(GetProcessHeap(), 0, name);
  return quoted;
}

// Deletes a key and everything below it without reading through a link: a link is
// removed as itself, as the cleaner removes one.
void DeleteKeyTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD type = 0;
  if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
      type == REG_LINK) {
    auto ntDeleteKey = reinterpret_cast<NtDeleteKeyFn>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey"));
    if (ntDeleteKey) ntDeleteKey(key);
    RegCloseKey(key);
    return;
  }
  std::wstring last;
  for (;;) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (name == last) break;  // it would not go
    last = name;
    DeleteKeyTree(key, name);
  }
  RegCloseKey(key);
  RegDeleteKeyW(root, path.c_str());
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      // A link is removed as itself, never through: its target is not ours.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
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
std::u16string MachineKeyBase() { return u"Software\\HaesolConformance"; }

void SetUpHost() {
  RemoveTree(std::wstring(W(Scratch())));
  CreateDirectoryW(W(Scratch()), nullptr);
  DeleteKeyTree(HKEY_CURRENT_USER, W(KeyBase()));
  DeleteKeyTree(HKEY_LOCAL_MACHINE, W(MachineKeyBase()));
  MakeKey(reinterpret_cast<win::HKEY>(HKEY_CURRENT_USER), KeyBase());
  MakeKey(reinterpret_cast<win::HKEY>(HKEY_LOCAL_MACHINE), MachineKeyBase());
}

void TearDownHost() {
  ReleaseFiles();
  // Unix links go first, while what they lead to is still there to tell they are gone.
  for (const std::wstring& link : g_folderLinks)
    RunUnix("/bin/rm", "-f " + UnixName(link),
            [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  g_folderLinks.clear();
  for (DWORD id : g_children) {
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
      CloseHandle(p);
    }
  }
  g_children.clear();
  RemoveTree(std::wstring(W(Scratch())));
  DeleteKeyTree(HKEY_CURRENT_USER, W(KeyBase()));
  DeleteKeyTree(HKEY_LOCAL_MACHINE, W(MachineKeyBase()));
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

void MakeHardLink(const std::u16string& path, const std::u16string& existing) {
  CreateHardLinkW(W(path), W(existing), nullptr);  // under Wine a Unix hard link, as `ln` makes
}

bool MakeFolderLink(const std::u16string& path, const std::u16string& target) {
  if (!OnWine()) return false;
  const std::wstring link = W(path);
  // The link is made beside a name that does not exist yet: its folder's Unix name, then it.
  const size_t cut = link.rfind(L'\\');
  const std::string folder = UnixName(link.substr(0, cut));
  std::string name;
  for (wchar_t c : link.substr(cut + 1)) name += static_cast<char>(c);  // ASCII names only
  if (folder.empty()) return false;
  const std::string at = folder.substr(0, folder.size() - 1) + "/" + name + "\"";
  if (!RunUnix("/bin/ln", "-s " + UnixName(W(target)) + " " + at,
               [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }))
    return false;
  g_folderLinks.push_back(link);
  return true;
}

void MakeRegistryLink(win::HKEY root, const std::u16string& path, const std::u16string& machinePath) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(reinterpret_cast<HKEY>(root), W(path), 0, nullptr, REG_OPTION_CREATE_LINK,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  const std::wstring target = L"\\Registry\\Machine\\" + std::wstring(W(machinePath));
  RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                 static_cast<DWORD>(target.size() * sizeof(wchar_t)));
  RegCloseKey(key);
}

void MakeImage(const std::u16string& path) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  CopyFileW(self, W(path), FALSE);
}

void HoldFile(const std::u16string& path, Hold hold) {
  if (hold == Hold::Image) {
    // The section keeps the file as the loader's does, with no handle to it left open.
    HANDLE file = CreateFileW(W(path), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    CloseHandle(file);
    if (!section) return;
    g_sections.push_back(section);
    if (void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0)) g_views.push_back(view);
    return;
  }
  DWORD share = hold == Hold::Exclusive ? 0 : FILE_SHARE_READ;
  HANDLE h = CreateFileW(W(path), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) g_held.push_back(h);
}

void ReleaseFiles() {
  for (HANDLE h : g_held) CloseHandle(h);
  g_held.clear();
  for (void* view : g_views) UnmapViewOfFile(view);
  g_views.clear();
  for (HANDLE h : g_sections) CloseHandle(h);
  g_sections.clear();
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
  // Until its main runs, Windows may not have its modules listed yet: wait for its word.
  wchar_t name[64];
  wsprintfW(name, L"hc-conformance-child-%lu", pi.dwProcessId);
  if (HANDLE started = CreateEventW(nullptr, TRUE, FALSE, name)) {
    HANDLE both[2] = {started, pi.hProcess};
    WaitForMultipleObjects(2, both, FALSE, 30000);
    CloseHandle(started);
  }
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
