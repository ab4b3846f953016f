#include "actions/actions.h"
#include "actions/late_bound.h"
#include "text/wtext.h"

namespace hc {

namespace {

constexpr win::UINT kKilledExitCode = 0xFFFFFFFFu;
// Long enough for any image path Windows hands out by these calls.
constexpr DWORD kImagePathChars = 1024;

std::uint64_t Ticks(const win::FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The query right the host's way of reading a process's name needs besides the times:
// Vista's limited one, XP's full one, and on 2000 the right to read its memory too.
DWORD QueryRights() {
  if (QueryFullProcessImageNameWEntry()) return win::PROCESS_QUERY_LIMITED_INFORMATION;
  if (GetProcessImageFileNameWEntry()) return win::PROCESS_QUERY_INFORMATION;
  if (GetModuleBaseNameWEntry()) return win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ;
  return win::PROCESS_QUERY_INFORMATION;
}

// The file name of the handle's program, read through the handle; false when it cannot
// be read.
bool ReadBaseName(win::HANDLE process, WCHAR (&base)[win::MAX_PATH]) {
  WCHAR path[kImagePathChars];
  if (auto query = QueryFullProcessImageNameWEntry()) {
    DWORD size = kImagePathChars;
    if (!query(process, 0, path, &size)) return false;
  } else if (auto image = GetProcessImageFileNameWEntry()) {
    if (!image(process, path, kImagePathChars)) return false;
  } else if (auto module = GetModuleBaseNameWEntry()) {
    if (!module(process, nullptr, path, kImagePathChars)) return false;
  } else {
    return false;
  }
  path[kImagePathChars - 1] = 0;
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p)
    if (*p == u'\\') name = p + 1;
  return CopyBounded(base, win::MAX_PATH, name);
}

// Whether the cleaner runs on 64-bit Windows: a 32-bit program runs there under WOW64.
// Windows without IsWow64Process is 32-bit; one that cannot tell counts as 64-bit, so
// that every process must show it is a 32-bit one.
bool OnHost64() {
  auto wow64 = IsWow64ProcessEntry();
  if (!wow64) return false;
  win::BOOL own = win::FALSE;
  return !wow64(win::GetCurrentProcess(), &own) || own;
}

// What was checked is what is ended: the handle's process was there when the list was
// taken (an id freed since may name a newcomer), it is a 32-bit program as the family's
// are, and its file has the listed name where that can be read.
bool IsListedProcess(win::HANDLE process, const char* name, std::uint64_t stamp) {
  win::FILETIME created, exited, kernel, user;
  if (!win::GetProcessTimes(process, &created, &exited, &kernel, &user) || Ticks(created) > stamp)
    return false;
  if (OnHost64()) {
    win::BOOL wow64 = win::FALSE;
    auto query = IsWow64ProcessEntry();
    if (!query || !query(process, &wow64) || !wow64) return false;
  }
  WCHAR base[win::MAX_PATH];
  return !ReadBaseName(process, base) || AsciiEqualNoCase(name, base);
}

// SeDebugPrivilege opens the processes of other accounts and of services, which the
// family's programs may run as: enabled for the kills of one list where the token holds
// it, and put back as it was after them.
class DebugPrivilege {
 public:
  DebugPrivilege() = default;
  DebugPrivilege(const DebugPrivilege&) = delete;
  DebugPrivilege& operator=(const DebugPrivilege&) = delete;
  void Enable() {
    if (asked_) return;
    asked_ = true;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY,
                               &token_))
      return;
    // Filled field by field: an initialised one is copied from writable data, which
    // would be a section of the image for these 16 bytes alone.
    win::TOKEN_PRIVILEGES on{};
    on.PrivilegeCount = 1;
    on.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
    DWORD length = 0;
    // The previous state lists the privilege only when this call changed it.
    if (!win::LookupPrivilegeValueW(nullptr, Widened("SeDebugPrivilege"), &on.Privileges[0].Luid) ||
        !win::AdjustTokenPrivileges(token_, win::FALSE, &on, sizeof previous_, &previous_, &length))
      previous_.PrivilegeCount = 0;
  }
  ~DebugPrivilege() {
    if (!token_) return;
    if (previous_.PrivilegeCount == 1)
      win::AdjustTokenPrivileges(token_, win::FALSE, &previous_, 0, nullptr, nullptr);
    win::CloseHandle(token_);
  }

 private:
  bool asked_ = false;
  win::HANDLE token_ = nullptr;
  win::TOKEN_PRIVILEGES previous_{};
};

}  // namespace

KillOutcome TerminateProcessById(DWORD id, const char* name, std::uint64_t stamp) {
  const DWORD rights = win::PROCESS_TERMINATE | QueryRights();
  // Windows ignores the two low bits of an id: these are four tries at one process.
  for (DWORD offset = 0; offset < 4; ++offset) {
    win::HANDLE process = win::OpenProcess(rights, win::FALSE, id + offset);
    if (process == nullptr) continue;
    const bool listed = IsListedProcess(process, name, stamp);
    const bool ended = listed && win::TerminateProcess(process, kKilledExitCode) != 0;
    win::CloseHandle(process);
    if (!listed) return KillOutcome::PassedOver;  // every other try reaches the same process
    if (ended) return KillOutcome::Ended;
  }
  return KillOutcome::Refused;
}

namespace {

bool Taken(win::HANDLE snapshot) { return snapshot != nullptr && snapshot != win::INVALID_HANDLE_VALUE; }

// A failed snapshot is kept as INVALID_HANDLE_VALUE: taken, and listing nothing. The
// stamp is read right before it: a process created after the stamp may have taken a
// freed id after the snapshot listed its old owner, and where no name can be read the
// time alone tells the two apart.
void TakeSnapshot(ProcessList& list) {
  if (Taken(list.snapshot)) win::CloseHandle(list.snapshot);
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  list.stamp = Ticks(now);
  list.snapshot = win::CreateToolhelp32Snapshot(win::TH32CS_SNAPPROCESS, 0);
  if (list.snapshot == nullptr) list.snapshot = win::INVALID_HANDLE_VALUE;
  list.stale = false;
}

bool Tried(const ProcessList& list, DWORD id) {
  for (int i = 0; i < list.triedCount; ++i)
    if (list.tried[i] == id) return true;
  return false;
}

// Ends the first process of the list named `name` that was not tried yet; true when one
// matched.
bool KillFirst(ProcessList& list, DebugPrivilege& privilege, const char* name) {
  if (!Taken(list.snapshot) || list.triedCount == ProcessList::kMaxTried) return false;
  const DWORD self = win::GetCurrentProcessId();
  win::PROCESSENTRY32W entry{};
  entry.dwSize = win::PROCESSENTRY32W_SIZE;
  if (!win::Process32FirstW(list.snapshot, &entry)) return false;
  do {
    entry.szExeFile[win::MAX_PATH - 1] = 0;
    // The whole name: "ah.exe" must never end Noah.exe or yeah.exe. The cleaner's own
    // copy may carry a family name in its file name: never end it.
    if (entry.th32ProcessID != self && !Tried(list, entry.th32ProcessID) &&
        AsciiEqualNoCase(name, entry.szExeFile)) {
      list.tried[list.triedCount++] = entry.th32ProcessID;
      privilege.Enable();
      KillOutcome outcome = TerminateProcessById(entry.th32ProcessID, name, list.stamp);
      if (outcome == KillOutcome::Refused)
        outcome = TerminateProcessById(entry.th32ProcessID, name, list.stamp);
      if (outcome == KillOutcome::Ended) list.stale = true;
      return true;
    }
  } while (win::Process32NextW(list.snapshot, &entry));
  return false;
}

}  // namespace

void KillProcessesByName(ProcessList& list, const char* const* names, std::size_t count) {
  // A snapshot is a copy of the list at one moment: one serves a whole list of names, and
  // a new one is taken only when a kill since has changed the list.
  if (list.snapshot == nullptr || list.stale) TakeSnapshot(list);
  DebugPrivilege privilege;
  for (std::size_t i = 0; i < count; ++i) KillFirst(list, privilege, names[i]);
}

ProcessList::~ProcessList() {
  if (Taken(snapshot)) win::CloseHandle(snapshot);
}

bool KillProcessByName(const char* name) {
  ProcessList list;
  TakeSnapshot(list);
  DebugPrivilege privilege;
  return KillFirst(list, privilege, name);
}

}  // namespace hc
