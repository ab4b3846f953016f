// Processes of the simulated host: snapshots, opening by id, termination.
//
// Ids are multiples of four. Opening an id ignores its two low bits, as Windows does, so
// id + 1 to id + 3 reach the process with that id and never another one.
#include <algorithm>

#include "sim/state.h"

namespace sim {
namespace detail {
namespace {

using namespace win;

constexpr DWORD ERROR_BAD_LENGTH = 24;

ProcessRec* processById(DWORD id) {
  for (auto& p : S().processes)
    if (p.id == id) return &p;
  return nullptr;
}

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

}  // namespace
}  // namespace detail

using namespace detail;

DWORD addProcess(const std::u16string& image, bool unkillable) {
  State& s = S();
  DWORD id = s.nextPid;
  s.nextPid += 4;
  s.processes.push_back(ProcessRec{id, image, unkillable, true, std::nullopt});
  return id;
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
  for (const auto& p : S().processes) out.push_back(Process{p.id, p.image, p.running});
  return out;
}

}  // namespace sim

namespace win {

using namespace sim::detail;

// ---- the host's process queries and its one change (real.h) ----
namespace real {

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
    } else {
      HandleRec h{Kind::Process};
      h.pid = p->id;
      h.access = access;
      r = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
    }
  }
  if (logging())
    record("OpenProcess", Args().hex(access).dec(inherit).dec(processId), r != nullptr,
           r ? Args().handle(r) : Args());
  return r;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  BOOL r = FALSE;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(process), Kind::Process);
  ProcessRec* p = h ? processById(h->pid) : nullptr;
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
  ProcessRec* p = h ? processById(h->pid) : nullptr;
  if (!h || !p) return ERROR_INVALID_HANDLE;
  if (!(h->access & PROCESS_TERMINATE) || !p->running || p->unkillable) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace real

DWORD GetCurrentProcessId() {
  DWORD r = S().ownPid;
  if (logging()) record("GetCurrentProcessId", Args(), r);
  return r;
}

}  // namespace win
