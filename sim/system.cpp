// Shell folders, version information, module look-up, the command line, the boxes, the
// debugger's lines and standard output of the simulated host.
#include <algorithm>
#include <cstring>

#include "sim/files.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Where a fresh Windows 7 puts every folder the cleaner's token table can name.
struct ShellFolder {
  int csidl;
  const char16_t* path;
};
constexpr ShellFolder kWin7Folders[] = {
    {0x00, u"C:\\Users\\user\\Desktop"},
    {0x02, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {0x05, u"C:\\Users\\user\\Documents"},
    {0x06, u"C:\\Users\\user\\Favorites"},
    {0x07, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {0x08, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {0x09, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {0x0B, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {0x0D, u"C:\\Users\\user\\Music"},
    {0x0E, u"C:\\Users\\user\\Videos"},
    {0x10, u"C:\\Users\\user\\Desktop"},
    {0x14, u"C:\\Windows\\Fonts"},
    {0x15, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {0x16, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
    {0x17, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {0x18, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {0x19, u"C:\\Users\\Public\\Desktop"},
    {0x1A, u"C:\\Users\\user\\AppData\\Roaming"},
    {0x1C, u"C:\\Users\\user\\AppData\\Local"},
    {0x1F, u"C:\\Users\\user\\Favorites"},
    {0x20, u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {0x21, u"C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {0x23, u"C:\\ProgramData"},
    {0x24, u"C:\\Windows"},
    {0x25, u"C:\\Windows\\system32"},
    {0x26, u"C:\\Program Files"},
    {0x27, u"C:\\Users\\user\\Pictures"},
    {0x28, u"C:\\Users\\user"},
    {0x2B, u"C:\\Program Files\\Common Files"},
    {0x2D, u"C:\\ProgramData\\Microsoft\\Windows\\Templates"},
    {0x2E, u"C:\\Users\\Public\\Documents"},
    {0x35, u"C:\\Users\\Public\\Music"},
    {0x36, u"C:\\Users\\Public\\Pictures"},
    {0x37, u"C:\\Users\\Public\\Videos"},
    {0x38, u"C:\\Windows\\Resources"},
    {0x3B, u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn"},
};

// The modules every process of the cleaner has loaded, with made-up handle values.
struct Module {
  const char16_t* name;  // lower case
  std::uintptr_t handle;
};
constexpr Module kModules[] = {
    {u"ntdll.dll", 0x7C900000}, {u"kernel32.dll", 0x7C800000}, {u"advapi32.dll", 0x77DD0000},
    {u"user32.dll", 0x7E410000}, {u"shell32.dll", 0x7C9C0000}, {u"shlwapi.dll", 0x77F60000},
    {u"msvcrt.dll", 0x77C10000},
};
constexpr std::uintptr_t kExeModule = 0x400000;

const char16_t* moduleName(HMODULE module) {
  for (const auto& m : kModules)
    if (reinterpret_cast<std::uintptr_t>(module) == m.handle) return m.name;
  if (S().wtsApiLoaded && reinterpret_cast<std::uintptr_t>(module) == kWtsApiModule)
    return u"wtsapi32.dll";
  if (S().psapiLoaded && reinterpret_cast<std::uintptr_t>(module) == kPsapiModule) return u"psapi.dll";
  return nullptr;
}


// The shell's task allocator: one object whose references are counted, as item lists
// are, so that a test sees what the cleaner did not give back.
struct Allocator final : IMalloc {
  void Free(void* block) override {
    auto value = reinterpret_cast<std::uintptr_t>(block);
    Args name;
    if (logging()) name.handle(value);  // the name it had before it was freed
    int r = 1;
    if (block) r = findHandle(value, Kind::ItemList) ? (closeHandle(value), 1) : 0;
    if (logging()) record("IMalloc::Free", name, r);
  }
  ULONG Release() override {
    int& refs = S().mallocRefs;
    std::int64_t r = refs > 0 ? --refs : -1;  // -1: released more often than obtained
    if (logging()) record("IMalloc::Release", Args(), r);
    return r < 0 ? 0 : static_cast<ULONG>(r);
  }
};
Allocator theAllocator;

// A one-processor machine as a 32-bit process sees it, with the given architecture.
void fillSystemInfo(SYSTEM_INFO* info, WORD arch) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = arch;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x7FFEFFFF});
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = 586;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

Version makeVersion(DWORD major, DWORD minor, DWORD build, const char16_t* csd, WORD sp,
                    BYTE productType, bool host64) {
  Version v{};
  v.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  v.info.dwMajorVersion = major;
  v.info.dwMinorVersion = minor;
  v.info.dwBuildNumber = build;
  v.info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::u16string text(csd);
  std::copy(text.begin(), text.end(), v.info.szCSDVersion);
  v.info.wServicePackMajor = sp;
  v.info.wSuiteMask = 0;
  v.info.wProductType = productType;
  v.arch = PROCESSOR_ARCHITECTURE_INTEL;  // what a 32-bit process is told
  v.nativeArch = host64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
  bool six = major >= 6;
  v.hasNativeSystemInfo = !(major == 5 && minor == 0);
  v.hasProductInfo = six;
  v.hasSystemWow64Directory = !(major == 5 && minor == 0);
  v.hasConsoleSession = !(major == 5 && minor == 0);
  v.productType = six ? (productType == VER_NT_WORKSTATION ? 0x1C : 0x07) : 0;
  return v;
}

}  // namespace

void resetSystem() {
  State& s = S();
  s.windowsDir = u"C:\\Windows";
  s.systemDir = u"C:\\Windows\\system32";
  s.tempDir = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
  for (const auto& f : kWin7Folders) s.shellFolders[f.csidl] = std::u16string(f.path);
  s.version = *namedVersion("win7", false);
  s.commandLine = u"\"C:\\Users\\user\\Desktop\\HaesolClear.exe\"";
  s.computerName = u"USER-PC";
  s.userName = u"user";
  s.userSid = u"S-1-5-21-0-0-0-1000";
  s.systemTime = SYSTEMTIME{2024, 5, 5, 17, 8, 30, 0, 0};
}

void HC_WINAPI NativeSystemInfo(SYSTEM_INFO* info) {
  fillSystemInfo(info, S().version.nativeArch);
  if (logging()) record("GetNativeSystemInfo", Args(), 0);
}

// The real name of the folder a 32-bit process sees as system32; fails on a 32-bit host.
UINT HC_WINAPI SystemWow64Directory(LPWSTR buffer, UINT size) {
  State& s = S();
  UINT r = 0;
  if (injected("GetSystemWow64DirectoryW")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if (!s.host64) {
    s.lastError = ERROR_CALL_NOT_IMPLEMENTED;
  } else {
    const std::u16string dir = s.windowsDir + u"\\SysWOW64";
    if (buffer && dir.size() < size) {
      std::copy(dir.begin(), dir.end(), buffer);
      buffer[dir.size()] = 0;
      r = static_cast<UINT>(dir.size());
    } else {
      r = static_cast<UINT>(dir.size() + 1);
    }
  }
  if (logging()) record("GetSystemWow64DirectoryW", Args().dec(size), r, r && buffer ? Args().text(buffer) : Args());
  return r;
}

BOOL HC_WINAPI ProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor,
                           DWORD* productType) {
  BOOL r = FALSE;
  const Version& v = S().version;
  if (injected("GetProductInfo") || v.productInfoFails || !productType || major < 6) {
    if (productType) *productType = 0;  // PRODUCT_UNDEFINED
  } else {
    *productType = v.productType;
    r = TRUE;
  }
  if (logging())
    record("GetProductInfo", Args().dec(major).dec(minor).dec(spMajor).dec(spMinor), r,
           r ? Args().hex(*productType) : Args());
  return r;
}

}  // namespace detail

using namespace detail;

// What Wine 8 reports for each version name, measured with winecfg -v NAME and a probe
// built with MinGW (32-bit prefix; 64-bit prefix for winxp64 and the host64 rows):
//   win2k     5.0.2195 "Service Pack 4" product type 1
//   winxp     5.1.2600 "Service Pack 3" product type 1
//   winxp64   5.2.3790 "Service Pack 2" product type 1, native AMD64
//   win2003   5.2.3790 "Service Pack 2" product type 3
//   vista     6.0.6002 "Service Pack 2" product type 1, GetProductInfo 0x1C
//   win2008   6.0.6002 "Service Pack 2" product type 3, GetProductInfo 7
//   win7      6.1.7601 "Service Pack 1" product type 1, GetProductInfo 0x1C
//   win2008r2 6.1.7601 "Service Pack 1" product type 3, GetProductInfo 7
// Every name: suite mask 0, SM_SERVERR2 0, GetSystemInfo says Intel in a 32-bit process,
// GetProductInfo asked about a major version below 6 fails with type 0. Wine exports
// all three late-bound entries whatever the version; the flags here follow Windows.
std::optional<Version> namedVersion(const std::string& name, bool host64) {
  if (name == "win2k" && !host64) return makeVersion(5, 0, 2195, u"Service Pack 4", 4, 1, false);
  if (name == "winxp" && !host64) return makeVersion(5, 1, 2600, u"Service Pack 3", 3, 1, false);
  if (name == "winxp64" && host64) return makeVersion(5, 2, 3790, u"Service Pack 2", 2, 1, true);
  if (name == "win2003") return makeVersion(5, 2, 3790, u"Service Pack 2", 2, 3, host64);
  if (name == "vista") return makeVersion(6, 0, 6002, u"Service Pack 2", 2, 1, host64);
  if (name == "win2008") return makeVersion(6, 0, 6002, u"Service Pack 2", 2, 3, host64);
  if (name == "win7") return makeVersion(6, 1, 7601, u"Service Pack 1", 1, 1, host64);
  if (name == "win2008r2") return makeVersion(6, 1, 7601, u"Service Pack 1", 1, 3, host64);
  // Windows 8 and later tell a program whose manifest does not name them that they are
  // 6.2 (build 9200), as Wine does for them too.
  if (name == "win8" || name == "win81" || name == "win10")
    return makeVersion(6, 2, 9200, u"", 0, 1, host64);
  return std::nullopt;
}

void setVersion(const Version& version) { S().version = version; }
Version version() { return S().version; }

void setShellFolder(int csidl, const std::optional<std::u16string>& path) {
  S().shellFolders[csidl] = path;
}
void setMallocFails(bool fails) { S().mallocFails = fails; }

void setCommandLine(const std::optional<std::u16string>& line) { S().commandLine = line; }
std::vector<Box> boxes() { return S().boxes; }
std::vector<std::u16string> debugLines() { return S().debugLines; }
std::string standardOutput() { return S().standardOutput; }
std::string standardError() { return S().standardError; }
void shortenWrite(int countdown) { S().shortWriteIn = countdown > 0 ? countdown : 0; }
void setStandardOutputRoom(std::optional<std::size_t> bytes) { S().outputRoom = bytes; }
void closeStandardOutput() { S().outputClosed = true; }

}  // namespace sim

namespace win {

using namespace sim::detail;

HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list) {
  HRESULT r = S_OK;
  if (list) *list = nullptr;
  auto it = S().shellFolders.find(csidl & 0xFF);
  if (injected("SHGetSpecialFolderLocation")) r = E_ACCESSDENIED;
  else if (!list) r = E_INVALIDARG;
  else if (it == S().shellFolders.end()) r = E_INVALIDARG;
  else if (!it->second) r = HRESULT_FILE_NOT_FOUND;
  else {
    HandleRec h{Kind::ItemList};
    h.folderPath = *it->second;
    *list = reinterpret_cast<LPITEMIDLIST>(newHandle(std::move(h)));
  }
  if (logging())
    record("SHGetSpecialFolderLocation", Args().handle(owner).hex(static_cast<unsigned>(csidl)), r,
           r == S_OK ? Args().handle(*list) : Args());
  return r;
}

BOOL SHGetPathFromIDListW(LPITEMIDLIST list, LPWSTR path) {
  BOOL r = FALSE;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(list), Kind::ItemList);
  if (path) path[0] = 0;
  if (!injected("SHGetPathFromIDListW") && h && path && h->folderPath.size() < MAX_PATH) {
    std::copy(h->folderPath.begin(), h->folderPath.end(), path);
    path[h->folderPath.size()] = 0;
    r = TRUE;
  }
  if (logging())
    record("SHGetPathFromIDListW", Args().handle(list), r, r ? Args().text(path) : Args());
  return r;
}

HRESULT SHGetMalloc(IMalloc** allocator) {
  HRESULT r = S_OK;
  if (allocator) *allocator = nullptr;
  if (injected("SHGetMalloc")) r = E_ACCESSDENIED;
  else if (!allocator) r = E_INVALIDARG;
  else if (S().mallocFails) r = E_FAIL;
  else {
    *allocator = &theAllocator;
    ++S().mallocRefs;
  }
  if (logging()) record("SHGetMalloc", Args(), r);
  return r;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
  BOOL r = FALSE;
  const sim::Version& v = S().version;
  if (injected("GetVersionExW") || v.versionFails) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (!info) {
    S().lastError = ERROR_INVALID_PARAMETER;
  } else if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) &&
             info->dwOSVersionInfoSize != 276) {
    S().lastError = ERROR_INSUFFICIENT_BUFFER;
  } else {
    // The short record (276 bytes) ends before the service-pack numbers.
    DWORD size = info->dwOSVersionInfoSize;
    std::memcpy(reinterpret_cast<char*>(info) + 4, reinterpret_cast<const char*>(&v.info) + 4,
                size - 4);
    r = TRUE;
  }
  if (logging())
    record("GetVersionExW", Args().dec(info ? info->dwOSVersionInfoSize : 0), r);
  return r;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  fillSystemInfo(info, S().version.arch);
  if (logging()) record("GetSystemInfo", Args(), 0);
}

int GetSystemMetrics(int index) {
  constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
  int r = 0;
  if (injected("GetSystemMetrics")) r = 0;
  else if (index == SM_SERVERR2) r = S().version.serverR2;
  else if (index == SM_CXSCREEN) r = 1024;
  else if (index == SM_CYSCREEN) r = 768;
  if (logging()) record("GetSystemMetrics", Args().dec(index), r);
  return r;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  HMODULE r = nullptr;
  if (injected("GetModuleHandleW")) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (!moduleName) {
    r = reinterpret_cast<HMODULE>(kExeModule);
  } else {
    std::u16string n = fold(moduleName);
    if (n.find(u'.') == std::u16string::npos) n += u".dll";  // the default extension
    for (const auto& m : kModules)
      if (n == m.name) r = reinterpret_cast<HMODULE>(m.handle);
    if (n == u"wtsapi32.dll" && S().wtsApiLoaded) r = reinterpret_cast<HMODULE>(kWtsApiModule);
    if (n == u"psapi.dll" && S().psapiLoaded) r = reinterpret_cast<HMODULE>(kPsapiModule);
    if (!r) S().lastError = ERROR_MOD_NOT_FOUND;
  }
  if (logging()) record("GetModuleHandleW", Args().text(moduleName), r != nullptr);
  return r;
}


// The look-up the recorder filters (host.h): the late-bound changes are its own.
FARPROC host::GetProcAddress(HMODULE module, const char* procName) {
  FARPROC r = nullptr;
  const sim::Version& v = S().version;
  const char16_t* mod = moduleName(module);
  // Only the late-bound entries are known here; names compare exactly, as Windows does.
  bool named = procName && reinterpret_cast<std::uintptr_t>(procName) > 0xFFFF;
  std::string name = named ? procName : "";
  if (injected("GetProcAddress")) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (!mod) {
    S().lastError = ERROR_MOD_NOT_FOUND;
  } else {
    std::u16string m = mod;
    if (m == u"kernel32.dll" && name == "GetNativeSystemInfo" && v.hasNativeSystemInfo)
      r = reinterpret_cast<FARPROC>(static_cast<PFN_GetNativeSystemInfo>(&NativeSystemInfo));
    else if (m == u"kernel32.dll" && name == "GetProductInfo" && v.hasProductInfo)
      r = reinterpret_cast<FARPROC>(static_cast<PFN_GetProductInfo>(&ProductInfo));
    else if (m == u"kernel32.dll" && name == "GetSystemWow64DirectoryW" && v.hasSystemWow64Directory)
      r = reinterpret_cast<FARPROC>(static_cast<PFN_GetSystemWow64DirectoryW>(&SystemWow64Directory));
    // ntdll's own: there since NT 3.1.
    else if (m == u"ntdll.dll" && name == "NtSetInformationFile")
      r = reinterpret_cast<FARPROC>(static_cast<PFN_NtSetInformationFile>(&SetInformationFile));
    else if (m == u"ntdll.dll" && name == "NtDeleteKey")
      r = reinterpret_cast<FARPROC>(static_cast<PFN_NtDeleteKey>(&DeleteKeyNt));
    else if (m == u"kernel32.dll" && name == "WTSGetActiveConsoleSessionId" && v.hasConsoleSession)
      r = reinterpret_cast<FARPROC>(static_cast<PFN_WTSGetActiveConsoleSessionId>(&ConsoleSession));
    else if (m == u"wtsapi32.dll" && name == "WTSSendMessageW")
      r = reinterpret_cast<FARPROC>(static_cast<PFN_WTSSendMessageW>(&SendBox));
    else
      r = processQuery(m, name);
    if (!r) S().lastError = ERROR_PROC_NOT_FOUND;
  }
  if (logging())
    record("GetProcAddress", Args().text(mod ? std::u16string(mod) : u"?").plain(named ? name : "#ordinal"),
           r != nullptr);
  return r;
}

LPWSTR GetCommandLineW() {
  static std::u16string line;
  LPWSTR r = nullptr;
  if (!injected("GetCommandLineW") && S().commandLine) {
    line = *S().commandLine;
    r = line.data();
  }
  if (logging()) record("GetCommandLineW", Args(), r != nullptr, r ? Args().text(line) : Args());
  return r;
}

int host::MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  int r = 0;
  if (!injected("MessageBoxW")) {
    S().boxes.push_back(sim::Box{fromW(text), fromW(caption), type});
    r = IDOK;  // every box is answered with OK
  }
  if (logging()) record("MessageBoxW", Args().handle(owner).text(text).text(caption).hex(type), r);
  return r;
}

void OutputDebugStringW(LPCWSTR text) {
  if (text) S().debugLines.push_back(text);
  if (logging()) record("OutputDebugStringW", Args().text(text), 0);
}

// ---- standard output: a pipe, not a console ----

namespace {
HANDLE const kStandardOutput = reinterpret_cast<HANDLE>(std::uintptr_t{0x7003});
HANDLE const kStandardError = reinterpret_cast<HANDLE>(std::uintptr_t{0x7007});

// A short write, when one was asked for: this write passes on all but its last byte.
DWORD shortened(DWORD size) {
  State& s = S();
  if (s.shortWriteIn == 0 || --s.shortWriteIn != 0) return size;
  return size ? size - 1 : 0;
}
}  // namespace

HANDLE GetStdHandle(DWORD which) {
  HANDLE r = which == STD_OUTPUT_HANDLE ? kStandardOutput
             : which == STD_ERROR_HANDLE ? kStandardError
                                         : INVALID_HANDLE_VALUE;
  if (r == INVALID_HANDLE_VALUE) S().lastError = ERROR_INVALID_PARAMETER;
  if (logging()) record("GetStdHandle", Args().hex(which), r != INVALID_HANDLE_VALUE);
  return r;
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  S().lastError = ERROR_INVALID_HANDLE;  // what Windows says for a pipe
  if (mode) *mode = 0;
  if (logging()) record("GetConsoleMode", Args().handle(console), FALSE);
  return FALSE;
}

BOOL WriteConsoleW(HANDLE console, const WCHAR*, DWORD length, DWORD* written) {
  S().lastError = ERROR_INVALID_HANDLE;
  if (written) *written = 0;
  if (logging()) record("WriteConsoleW", Args().handle(console).dec(length), FALSE);
  return FALSE;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  State& s = S();
  BOOL r = FALSE;
  DWORD done = 0;
  HandleRec* report = findHandle(reinterpret_cast<std::uintptr_t>(file), Kind::FileHandle);
  if (injected("WriteFile")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if ((file != kStandardOutput && file != kStandardError && !report) || (!data && size)) {
    s.lastError = ERROR_INVALID_HANDLE;
  } else if (report) {
    r = writeReportFile(*report, data, shortened(size), &done);
  } else if (file == kStandardError) {
    done = shortened(size);
    s.standardError.append(static_cast<const char*>(data), done);
    r = TRUE;
  } else if (s.outputClosed) {
    s.lastError = ERROR_NO_DATA;
  } else if (s.outputRoom && *s.outputRoom < size) {
    s.lastError = ERROR_DISK_FULL;
  } else {
    done = shortened(size);
    s.standardOutput.append(static_cast<const char*>(data), done);
    if (s.outputRoom) *s.outputRoom -= done;
    r = TRUE;
  }
  if (written) *written = r ? done : 0;
  if (logging()) record("WriteFile", Args().handle(file).dec(size), r, r ? Args().dec(done) : Args());
  return r;
}

}  // namespace win
