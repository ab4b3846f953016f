// Who sees the cleaner's boxes on the simulated host: its window station, visible or not,
// the session it runs in, the console session, and wtsapi32, which sends a box there.
#include "sim/state.h"

namespace sim {
namespace detail {

using namespace win;

namespace {
HANDLE const kStation = reinterpret_cast<HANDLE>(std::uintptr_t{0x7005});
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
}  // namespace

HANDLE stationHandle() { return kStation; }

bool isSystemWtsApi(const std::u16string& path) {
  return fold(path) == fold(S().systemDir + u"\\wtsapi32.dll");
}

DWORD HC_WINAPI ConsoleSession() {
  const DWORD r = S().consoleSession;
  if (logging()) record("WTSGetActiveConsoleSessionId", Args(), r);
  return r;
}

// The texts are taken by the lengths given, in bytes: a length in characters, or one that
// counts the terminator, shows in the box's text (and in the log, which gives the texts
// so taken instead of the lengths).
BOOL HC_WINAPI SendBox(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength,
                       LPWSTR message, DWORD messageLength, DWORD style, DWORD timeout,
                       DWORD* response, BOOL wait) {
  State& s = S();
  BOOL r = FALSE;
  const auto text = [](LPCWSTR p, DWORD bytes) {
    return p ? std::u16string(p, bytes / sizeof(WCHAR)) : std::u16string();
  };
  if (injected("WTSSendMessageW")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if (server != nullptr || !title || !message || !response || titleLength % 2 ||
             messageLength % 2) {
    s.lastError = ERROR_INVALID_PARAMETER;
  } else {
    s.boxes.push_back(Box{text(message, messageLength), text(title, titleLength), style, true,
                          sessionId});
    // Sent without waiting, the answer is IDASYNC; a wait would be answered with OK.
    *response = wait ? IDOK : IDASYNC;
    r = TRUE;
  }
  if (logging())
    record("WTSSendMessageW",
           Args().handle(server).dec(sessionId).text(text(title, titleLength))
               .text(text(message, messageLength)).hex(style).dec(timeout).dec(wait),
           r);
  return r;
}

}  // namespace detail

using namespace detail;

void setStationVisible(bool visible) { S().stationVisible = visible; }
void setSession(DWORD session) { S().session = session; }
void setConsoleSession(DWORD session) { S().consoleSession = session; }
void setWtsApiPresent(bool present) { S().wtsApiPresent = present; }

}  // namespace sim

namespace win {

using namespace sim::detail;

// Only the system folder's copies of wtsapi32 and psapi (which the kills read process
// names with) are modelled: a name without its folder, which Windows would look for beside
// the program first, finds nothing here.
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  State& s = S();
  HMODULE r = nullptr;
  if (injected("LoadLibraryExW")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if (!path || file != nullptr) {
    s.lastError = ERROR_INVALID_PARAMETER;
  } else if (s.wtsApiPresent && isSystemWtsApi(fromW(path))) {
    s.wtsApiLoaded = true;
    r = reinterpret_cast<HMODULE>(kWtsApiModule);
  } else if (fold(fromW(path)) == fold(s.systemDir + u"\\psapi.dll")) {
    s.psapiLoaded = true;
    r = reinterpret_cast<HMODULE>(kPsapiModule);
  } else {
    s.lastError = ERROR_MOD_NOT_FOUND;
  }
  if (logging()) record("LoadLibraryExW", Args().text(path).handle(file).hex(flags), r != nullptr);
  return r;
}

HANDLE GetProcessWindowStation() {
  HANDLE r = nullptr;
  if (injected("GetProcessWindowStation")) S().lastError = ERROR_ACCESS_DENIED;
  else r = stationHandle();
  if (logging()) record("GetProcessWindowStation", Args(), r != nullptr);
  return r;
}

BOOL GetUserObjectInformationW(HANDLE object, int index, void* info, DWORD length,
                               DWORD* needed) {
  State& s = S();
  BOOL r = FALSE;
  if (needed) *needed = sizeof(USEROBJECTFLAGS);
  if (injected("GetUserObjectInformationW")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if (object != stationHandle() || index != UOI_FLAGS) {
    s.lastError = object != stationHandle() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
  } else if (!info || length < sizeof(USEROBJECTFLAGS)) {
    s.lastError = ERROR_INSUFFICIENT_BUFFER;
  } else {
    USEROBJECTFLAGS flags{};
    flags.dwFlags = s.stationVisible ? WSF_VISIBLE : 0;
    *static_cast<USEROBJECTFLAGS*>(info) = flags;
    r = TRUE;
  }
  if (logging())
    record("GetUserObjectInformationW", Args().handle(object).dec(index).dec(length), r,
           r ? Args().hex(static_cast<USEROBJECTFLAGS*>(info)->dwFlags) : Args());
  return r;
}

// Only the cleaner's own process is asked about.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  State& s = S();
  BOOL r = FALSE;
  if (injected("ProcessIdToSessionId")) {
    s.lastError = ERROR_ACCESS_DENIED;
  } else if (processId != s.ownPid || !sessionId) {
    s.lastError = ERROR_INVALID_PARAMETER;
  } else {
    *sessionId = s.session;
    r = TRUE;
  }
  if (logging())
    record("ProcessIdToSessionId", Args().dec(processId), r, r ? Args().dec(*sessionId) : Args());
  return r;
}

}  // namespace win
