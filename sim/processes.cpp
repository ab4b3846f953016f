// Processes of the simulated host: snapshots, opening by id, what a handle tells of its
// process, termination, and the cleaner's debug privilege.
//
// Ids are multiples of four. Opening an id ignores its two low bits, as Windows does, so
// id + 1 to id + 3 reach the process with that id and never another one. An id is handed
// out again once its process has ended (reuseProcessId): a handle stays on the process it
// was opened on, and a snapshot lists the processes it saw.
#include <algorithm>

#include "sim/state.h"

namespace sim {
namespace detail {
namespace {

using namespace win;

constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_PARTIAL_COPY = 299;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD kDebugPrivilege = 20;  // SeDebugPrivilege's LUID on every Windows
const HANDLE kOwnProcess = INVALID_HANDLE_VALUE;  // GetCurrentProcess's pseudo handle

// The newest process of an id: the one an open reaches while it runs.
ProcessRec* processById(DWORD id) {
  auto& all = S().processes;
  for (size_t i = all.size(); i-- > 0;)
    if (all[i].id == id) return &all[i];
  return nullptr;
}

bool fromVista() { return S().version.info.dwMajorVersion >= 6; }

BOOL fail(DWORD error) {
  S().lastError = error;
  return FALSE;
}

// Fills the next record of a snapshot, or fails at its end.
BOOL readEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(snapshot), Kind::Snapshot);
  if (!h) return fail(ERROR_INVALID_HANDLE);
  // The record must say it is the 556-byte one, as the Windows binding demands too.
  if (!entry || entry->dwSize != PROCESSENTRY32W_SIZE) return fail(ERROR_BAD_LENGTH);
  if (first) h->position = 0;
  if (h->position >= h->entries.size()) return fail(ERROR_NO_MORE_FILES);
  const ProcessRec& p = S().processes[h->entries[h->position++]];
  const std::u16string& image = p.image;
  entry->th32ProcessID = p.id;
  size_t n = std::min(image.size(), static_cast<size_t>(MAX_PATH - 1));
  std::copy(image.begin(), image.begin() + static_cast<long>(n), entry->szExeFile);
  entry->szExeFile[n] = 0;
  return TRUE;
}

// What a snapshot read handed back: the process id and its image name.
Args entryRead(BOOL read, const PROCESSENTRY32W* entry) {
  Args out;
  if (read) out.dec(entry->th32ProcessID).text(entry->szExeFile);
  return out;
}

void start(DWORD id, const std::u16string& image, const ProcessOptions& options) {
  State& s = S();
  s.clock += 10000;
  s.processes.push_back(ProcessRec{id, image, options.unkillable, true, std::nullopt, s.clock, options});
}

// The process a handle of OpenProcess names, and whether it grants `right`; the pseudo
// handle names the cleaner's own process with every right.
ProcessRec* queried(HANDLE process, DWORD right) {
  if (process == kOwnProcess) {
    ProcessRec* own = processById(S().ownPid);
    if (!own) S().lastError = ERROR_INVALID_HANDLE;
    return own;
  }
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(process), Kind::Process);
  if (!h) {
    S().lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // From Vista on, the full query right holds the limited one.
  DWORD granted = h->access;
  if (fromVista() && (granted & PROCESS_QUERY_INFORMATION)) granted |= PROCESS_QUERY_LIMITED_INFORMATION;
  if ((granted & right) != right) {
    S().lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return &S().processes[h->process];
}

// The right a query of the process's name or times asks: the limited one from Vista on.
DWORD queryRight() { return fromVista() ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION; }

// Copies `text` with its terminator when it fits in `size` characters.
bool copyOut(const std::u16string& text, LPWSTR out, DWORD size) {
  if (!out || text.size() + 1 > size) {
    S().lastError = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return true;
}

std::u16string fullImagePath(const ProcessRec& p) { return p.options.folder + u"\\" + p.image; }

BOOL HC_WINAPI QueryFullImageName(HANDLE process, DWORD flags, LPWSTR name, DWORD* size) {
  BOOL r = FALSE;
  ProcessRec* p = queried(process, PROCESS_QUERY_LIMITED_INFORMATION);
  if (p && (flags != 0 || !size)) {
    S().lastError = ERROR_INVALID_PARAMETER;
  } else if (p && p->options.nameUnreadable) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (p && copyOut(fullImagePath(*p), name, *size)) {
    *size = static_cast<DWORD>(fullImagePath(*p).size());
    r = TRUE;
  }
  if (logging())
    record("QueryFullProcessImageNameW", Args().handle(process).hex(flags), r,
           r ? Args().text(name) : Args());
  return r;
}

DWORD HC_WINAPI ImageFileName(HANDLE process, LPWSTR name, DWORD size) {
  DWORD r = 0;
  ProcessRec* p = queried(process, queryRight());
  if (p && p->options.nameUnreadable) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (p) {
    // The device path: the drive letter stands for its volume.
    const std::u16string path = fullImagePath(*p);
    const std::u16string device = u"\\Device\\HarddiskVolume1" + path.substr(path.find(u'\\'));
    if (copyOut(device, name, size)) r = static_cast<DWORD>(device.size());
  }
  if (logging())
    record("GetProcessImageFileNameW", Args().handle(process).dec(size), r, r ? Args().text(name) : Args());
  return r;
}

DWORD HC_WINAPI ModuleBaseName(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  DWORD r = 0;
  // Read from the process's own memory, which a 32-bit program cannot do for a 64-bit one.
  ProcessRec* p = queried(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (p && module) {
    S().lastError = ERROR_INVALID_HANDLE;  // only the program's own file is modelled
  } else if (p && (p->options.nameUnreadable)) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else if (p && S().host64 && p->options.native64) {
    S().lastError = ERROR_PARTIAL_COPY;
  } else if (p && name && size) {
    // Cut to the buffer, as Windows does.
    const size_t n = std::min(p->image.size(), static_cast<size_t>(size - 1));
    std::copy(p->image.begin(), p->image.begin() + static_cast<long>(n), name);
    name[n] = 0;
    r = static_cast<DWORD>(n);
  } else if (p) {
    S().lastError = ERROR_INVALID_PARAMETER;
  }
  if (logging())
    record("GetModuleBaseNameW", Args().handle(process).handle(module).dec(size), r,
           r ? Args().text(name) : Args());
  return r;
}

BOOL HC_WINAPI Wow64Process(HANDLE process, BOOL* wow64) {
  BOOL r = FALSE;
  ProcessRec* p = queried(process, queryRight());
  if (p && !wow64) {
    S().lastError = ERROR_INVALID_PARAMETER;
  } else if (p) {
    // The cleaner is a 32-bit program: on a 64-bit host it runs under WOW64.
    const bool own = process == kOwnProcess;
    *wow64 = S().host64 && (own || !p->options.native64) ? TRUE : FALSE;
    r = TRUE;
  }
  if (logging()) record("IsWow64Process", Args().handle(process), r, r ? Args().dec(*wow64) : Args());
  return r;
}

}  // namespace

// The late-bound process queries, by the module and name GetProcAddress is asked for;
// null where the host's Windows lacks them.
FARPROC processQuery(const std::u16string& module, const std::string& name) {
  const OSVERSIONINFOEXW& v = S().version.info;
  const bool fromXp = v.dwMajorVersion > 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion >= 1);
  if (module == u"kernel32.dll" && name == "QueryFullProcessImageNameW" && fromVista())
    return reinterpret_cast<FARPROC>(static_cast<PFN_QueryFullProcessImageNameW>(&QueryFullImageName));
  if (module == u"kernel32.dll" && name == "IsWow64Process" && fromXp)
    return reinterpret_cast<FARPROC>(static_cast<PFN_IsWow64Process>(&Wow64Process));
  if (module == u"psapi.dll" && name == "GetProcessImageFileNameW" && fromXp)
    return reinterpret_cast<FARPROC>(static_cast<PFN_GetProcessImageFileNameW>(&ImageFileName));
  if (module == u"psapi.dll" && name == "GetModuleBaseNameW")
    return reinterpret_cast<FARPROC>(static_cast<PFN_GetModuleBaseNameW>(&ModuleBaseName));
  return nullptr;
}

}  // namespace detail

using namespace detail;

DWORD addProcess(const std::u16string& image, bool unkillable) {
  ProcessOptions options;
  options.unkillable = unkillable;
  return addProcess(image, options);
}

DWORD addProcess(const std::u16string& image, const ProcessOptions& options) {
  State& s = S();
  DWORD id = s.nextPid;
  s.nextPid += 4;
  start(id, image, options);
  return id;
}

void exitProcess(DWORD id) {
  ProcessRec* p = processById(id);
  if (!p || !p->running) return;
  p->running = false;
  p->exitCode = 0;
}

void reuseProcessId(DWORD id, const std::u16string& image, const ProcessOptions& options) {
  exitProcess(id);
  start(id, image, options);
}

void setOwnProcess(DWORD id) { S().ownPid = id; }

bool processRunning(DWORD id) {
  ProcessRec* p = processById(id);
  return p && p->running;
}

std::optional<UINT> exitCode(DWORD id) {
  ProcessRec* p = processById(id);
  return p ? p->exitCode : std::nullopt;
}

std::vector<Process> processes() {
  std::vector<Process> out;
  for (const auto& p : S().processes) out.push_back(Process{p.id, p.image, p.running, p.exitCode});
  return out;
}

void setDebugPrivilege(bool held) {
  S().debugHeld = held;
  if (!held) S().debugEnabled = false;
}

bool debugPrivilegeEnabled() { return S().debugEnabled; }

}  // namespace sim

namespace win {

using namespace sim::detail;

// ---- the host's process queries and its one change (host.h) ----
namespace host {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  HANDLE r = INVALID_HANDLE_VALUE;
  if (injected("CreateToolhelp32Snapshot")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    HandleRec h{Kind::Snapshot};
    // A copy of the list as it is now; later starts and ends do not show in it.
    // Processes are never removed and their images never change: indices are enough.
    const auto& all = S().processes;
    if (flags & TH32CS_SNAPPROCESS)
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i].running) h.entries.push_back(static_cast<std::uint32_t>(i));
    r = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
  }
  if (logging())
    record("CreateToolhelp32Snapshot", Args().hex(flags).dec(processId), r != INVALID_HANDLE_VALUE,
           r != INVALID_HANDLE_VALUE ? Args().handle(r) : Args());
  return r;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = injected("Process32FirstW") ? fail(ERROR_ACCESS_DENIED) : readEntry(snapshot, entry, true);
  if (logging())
    record("Process32FirstW", Args().handle(snapshot), r, entryRead(r, entry));
  return r;
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = injected("Process32NextW") ? fail(ERROR_ACCESS_DENIED) : readEntry(snapshot, entry, false);
  if (logging())
    record("Process32NextW", Args().handle(snapshot), r, entryRead(r, entry));
  return r;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
  HANDLE r = nullptr;
  if (injected("OpenProcess")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    ProcessRec* p = processId ? processById(processId & ~DWORD{3}) : nullptr;
    if (!p || !p->running) {
      fail(ERROR_INVALID_PARAMETER);  // what Windows says for an id that names no process
    } else if ((access & PROCESS_QUERY_LIMITED_INFORMATION) && !fromVista()) {
      fail(ERROR_ACCESS_DENIED);  // a right older Windows does not know
    } else if (p->options.guarded && !S().debugEnabled) {
      fail(ERROR_ACCESS_DENIED);
    } else {
      HandleRec h{Kind::Process};
      h.pid = p->id;
      h.process = static_cast<size_t>(p - S().processes.data());
      h.access = access;
      r = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
    }
  }
  if (logging())
    record("OpenProcess", Args().hex(access).dec(inherit).dec(processId), r != nullptr,
           r ? Args().handle(r) : Args());
  return r;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  BOOL r = FALSE;
  ProcessRec* p = injected("GetProcessTimes") ? nullptr : queried(process, queryRight());
  if (injected("GetProcessTimes")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (p && (!creation || !exit || !kernel || !user)) {
    fail(ERROR_NOACCESS);
  } else if (p) {
    creation->dwLowDateTime = static_cast<DWORD>(p->created);
    creation->dwHighDateTime = static_cast<DWORD>(p->created >> 32);
    *exit = *kernel = *user = FILETIME{0, 0};
    r = TRUE;
  }
  if (logging())
    record("GetProcessTimes", Args().handle(process), r,
           r ? Args().dec((std::uint64_t{creation->dwHighDateTime} << 32) | creation->dwLowDateTime) : Args());
  return r;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  BOOL r = FALSE;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(process), Kind::Process);
  ProcessRec* p = h ? &S().processes[h->process] : nullptr;
  if (injected("TerminateProcess")) r = fail(ERROR_ACCESS_DENIED);
  else if (!h || !p) r = fail(ERROR_INVALID_HANDLE);
  else if (!(h->access & PROCESS_TERMINATE)) r = fail(ERROR_ACCESS_DENIED);
  // A process that has already ended, or that refuses, answers access denied.
  else if (!p->running || p->unkillable) r = fail(ERROR_ACCESS_DENIED);
  else {
    p->running = false;
    p->exitCode = exitCode;
    r = TRUE;
  }
  if (logging()) record("TerminateProcess", Args().handle(process).hex(exitCode), r);
  return r;
}

BOOL CloseHandle(HANDLE handle) {
  BOOL r = FALSE;
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  Args name;
  if (logging()) name.handle(value);  // the name it had before it was closed
  if (injected("CloseHandle")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else if (findHandle(value, Kind::Process) || findHandle(value, Kind::Snapshot) ||
             findHandle(value, Kind::Token)) {
    closeHandle(value);
    r = TRUE;
  } else if (findHandle(value, Kind::FileHandle)) {
    closeFileHandle(value);
    r = TRUE;
  } else {
    r = fail(ERROR_INVALID_HANDLE);
  }
  if (logging()) record("CloseHandle", name, r);
  return r;
}

// Only a handle that may terminate, to a process that runs and does not refuse.
DWORD TerminationRefusal(HANDLE process) {
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(process), Kind::Process);
  ProcessRec* p = h ? &S().processes[h->process] : nullptr;
  if (!h || !p) return ERROR_INVALID_HANDLE;
  if (!(h->access & PROCESS_TERMINATE) || !p->running || p->unkillable) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace host

DWORD GetCurrentProcessId() {
  DWORD r = S().ownPid;
  if (logging()) record("GetCurrentProcessId", Args(), r);
  return r;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  const std::uint64_t now = S().clock;
  time->dwLowDateTime = static_cast<DWORD>(now);
  time->dwHighDateTime = static_cast<DWORD>(now >> 32);
  if (logging()) record("GetSystemTimeAsFileTime", Args(), 0, Args().dec(now));
}

// ---- The privileges of the cleaner's token: only SeDebugPrivilege is modelled ----

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid) {
  BOOL r = FALSE;
  if (injected("LookupPrivilegeValueW")) fail(ERROR_ACCESS_DENIED);
  else if (systemName || !name || !luid || fromW(name) != u"SeDebugPrivilege") fail(ERROR_NO_SUCH_PRIVILEGE);
  else {
    *luid = LUID{kDebugPrivilege, 0};
    r = TRUE;
  }
  if (logging()) record("LookupPrivilegeValueW", Args().text(systemName).text(name), r);
  return r;
}

// As Windows: the previous state lists only the privileges the call changed; a privilege
// the token does not hold is left out, and the call still succeeds, with
// ERROR_NOT_ALL_ASSIGNED.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength) {
  BOOL r = FALSE;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(token), Kind::Token);
  const DWORD needs = TOKEN_ADJUST_PRIVILEGES | (previousState ? TOKEN_QUERY : 0);
  State& s = S();
  if (injected("AdjustTokenPrivileges")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (!h) {
    fail(ERROR_INVALID_HANDLE);
  } else if ((h->access & needs) != needs) {
    fail(ERROR_ACCESS_DENIED);
  } else if (disableAll || !newState || newState->PrivilegeCount > 1 ||
             (previousState && bufferLength < sizeof(TOKEN_PRIVILEGES))) {
    fail(ERROR_INVALID_PARAMETER);  // one privilege at most is modelled
  } else {
    const bool one = newState->PrivilegeCount == 1;
    const LUID_AND_ATTRIBUTES& asked = newState->Privileges[0];
    const bool debug = one && asked.Luid.LowPart == kDebugPrivilege && asked.Luid.HighPart == 0;
    const bool enable = (asked.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    if (previousState) previousState->PrivilegeCount = 0;
    if (debug && s.debugHeld && s.debugEnabled != enable) {
      if (previousState) {
        previousState->PrivilegeCount = 1;
        previousState->Privileges[0] = LUID_AND_ATTRIBUTES{asked.Luid, s.debugEnabled ? SE_PRIVILEGE_ENABLED : 0};
      }
      s.debugEnabled = enable;
    }
    if (returnLength) *returnLength = sizeof(TOKEN_PRIVILEGES);
    s.lastError = one && (!debug || !s.debugHeld) ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS;
    r = TRUE;
  }
  if (logging()) {
    const bool listed = newState && newState->PrivilegeCount == 1;
    record("AdjustTokenPrivileges",
           Args().handle(token).dec(disableAll).dec(listed ? newState->Privileges[0].Luid.LowPart : 0)
               .hex(listed ? newState->Privileges[0].Attributes : 0),
           r, r ? Args().dec(s.lastError) : Args());
  }
  return r;
}

}  // namespace win
