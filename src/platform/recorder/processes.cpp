// The recording binding's processes: an ended process is gone from snapshots and cannot
// be opened again; the process handles the cure code holds, and the image name of each
// process a snapshot showed, which names the process a termination ends. CloseHandle
// serves the file handles too (handles.cpp).
#include "platform/recorder/state.h"

namespace win::record {
using namespace detail;
namespace {

bool Ended(DWORD id) {
  for (std::size_t i = 0; i < g.ended.count; ++i)
    if (g.ended.items[i] == (id & ~DWORD{3})) return true;
  return false;
}

void Remember(const PROCESSENTRY32W* entry) {
  SeenProcess* p = nullptr;
  for (std::size_t i = 0; i < g.seen.count && !p; ++i)
    if (g.seen.items[i].id == entry->th32ProcessID) p = &g.seen.items[i];
  if (!p) p = g.seen.Add();
  if (!p) return;
  p->id = entry->th32ProcessID;
  std::memcpy(p->image, entry->szExeFile, sizeof p->image);
  p->image[MAX_PATH - 1] = 0;
}

const WCHAR* ImageOf(DWORD id) {
  for (std::size_t i = 0; i < g.seen.count; ++i)
    if (g.seen.items[i].id == (id & ~DWORD{3})) return g.seen.items[i].image;
  return u"";
}

ProcessHandle* TrackedProcess(HANDLE h) {
  for (std::size_t i = 0; i < g.processes.count; ++i)
    if (g.processes.items[i].handle == h) return &g.processes.items[i];
  return nullptr;
}

}  // namespace

// ---- Queries ----

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  return host::CreateToolhelp32Snapshot(flags, processId);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = host::Process32FirstW(snapshot, entry);
  while (r && Ended(entry->th32ProcessID)) r = host::Process32NextW(snapshot, entry);
  if (r) Remember(entry);
  return r;
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = host::Process32NextW(snapshot, entry);
  while (r && Ended(entry->th32ProcessID)) r = host::Process32NextW(snapshot, entry);
  if (r) Remember(entry);
  return r;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
  if (processId && Ended(processId)) {
    Fail(ERROR_INVALID_PARAMETER);  // what Windows says for an id that names no process
    return nullptr;
  }
  HANDLE h = host::OpenProcess(access, inherit, processId);
  if (h)
    if (ProcessHandle* p = g.processes.Add()) {
      p->handle = h;
      p->id = processId;
      p->access = access;
    }
  return h;
}

// A handle the recorder let open names a process that still runs as far as it knows.
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  return host::GetProcessTimes(process, creation, exit, kernel, user);
}

BOOL CloseHandle(HANDLE handle) {
  BOOL closed = FALSE;
  if (CloseFileHandle(handle, closed)) return closed;
  for (std::size_t i = 0; i < g.processes.count; ++i)
    if (g.processes.items[i].handle == handle) {
      g.processes.RemoveAt(i);
      break;
    }
  return host::CloseHandle(handle);
}

// ---- Changes: recorded, and answered ----

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  ProcessHandle* p = TrackedProcess(process);
  BOOL r = FALSE;
  if (!p) r = Fail(ERROR_INVALID_HANDLE);
  else if (!(p->access & PROCESS_TERMINATE) || Ended(p->id)) r = Fail(ERROR_ACCESS_DENIED);
  else if (DWORD refused = host::TerminationRefusal(process)) r = Fail(refused);
  else if (DWORD* slot = g.ended.Add()) {
    *slot = p->id & ~DWORD{3};
    r = TRUE;
  }
  Change* c = Record(Kind::EndProcess, "TerminateProcess", r, r != FALSE);
  Texts(c, p ? ImageOf(p->id) : u"");
  if (c) {
    c->number[0] = p ? p->id : 0;
    c->number[1] = exitCode;
  }
  return r;
}

}  // namespace win::record
