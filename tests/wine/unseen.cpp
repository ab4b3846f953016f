// unseen.exe: starts a program where nobody sees its windows, as a service or a deployment
// tool running as the system account would: in a window station of its own, made with
// CreateWindowStationW, which is not visible. It watches the program as its debugger and
// tells, as one line of JSON, whether it ended by itself in time:
//
//   unseen.exe [--timeout MS] PROGRAM
//
//   {"stationVisible":false,"started":true,"ended":true,"exitCode":0,"debugStrings":2,
//    "lastDebugString":"..."}
//
// stationVisible is what the new station's flags say (UOI_FLAGS, WSF_VISIBLE), as the
// program itself reads them. A program that waits for a click nobody can give does not end:
// it is ended after MS milliseconds (30000 by default), and "ended" is false. The last
// debugger string is given with any character outside printable ASCII as "?".
#include "console.h"

namespace {

constexpr wchar_t kStation[] = L"HaesolUnseen";
constexpr wchar_t kDesktop[] = L"HaesolUnseen\\Default";

void Put(const char* text) { WriteTo(STD_OUTPUT_HANDLE, text); }

void PutNumber(unsigned long value) {
  char digits[12];
  WriteTo(STD_OUTPUT_HANDLE, digits, FormatUnsigned(digits, value));
}

// A station with a desktop of its own: a process started on it has somewhere to make its
// windows, and nobody sees them.
bool MakeStation(bool& visible) {
  HWINSTA station = CreateWindowStationW(kStation, 0, WINSTA_ALL_ACCESS, nullptr);
  if (!station) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  visible = GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed) &&
            (flags.dwFlags & WSF_VISIBLE);
  HWINSTA own = GetProcessWindowStation();
  if (!SetProcessWindowStation(station)) return false;
  HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  return desktop != nullptr;
}

// The debuggee's string, in ASCII: what the cleaner writes is ASCII.
void ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, char (&out)[128]) {
  out[0] = 0;
  const SIZE_T unit = info.fUnicode ? 2 : 1;
  SIZE_T length = info.nDebugStringLength;
  if (length > sizeof out - 1) length = sizeof out - 1;
  unsigned char raw[256];
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, info.lpDebugStringData, raw, length * unit, &read)) return;
  SIZE_T n = 0;
  for (SIZE_T i = 0; i + unit <= read && n < length; i += unit) {
    const unsigned c = unit == 2 ? raw[i] | raw[i + 1] << 8 : raw[i];
    if (c == 0) break;
    out[n++] = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
  }
  out[n] = 0;
}

int Run() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  DWORD timeout = 30000;
  int at = 1;
  if (argv && argc > 2 && lstrcmpW(argv[1], L"--timeout") == 0) {
    timeout = 0;
    for (const wchar_t* p = argv[2]; *p >= L'0' && *p <= L'9'; ++p) timeout = timeout * 10 + (*p - L'0');
    at = 3;
  }
  if (!argv || at >= argc) {
    Put("usage: unseen.exe [--timeout MS] PROGRAM\n");
    return 2;
  }
  bool visible = true;
  if (!MakeStation(visible)) {
    Put("{\"started\":false,\"error\":\"no station\"}\n");
    return 1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  wchar_t desktop[sizeof kDesktop / sizeof kDesktop[0]];
  lstrcpyW(desktop, kDesktop);
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(argv[at], nullptr, nullptr, nullptr, FALSE,
                                      DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &child);
  Put("{\"stationVisible\":");
  Put(visible ? "true" : "false");
  if (!started) {
    Put(",\"started\":false,\"error\":");
    PutNumber(GetLastError());
    Put("}\n");
    return 1;
  }
  const DWORD deadline = GetTickCount() + timeout;
  bool ended = false;
  DWORD exitCode = 0;
  unsigned long strings = 0;
  char last[128] = "";
  while (!ended) {
    const DWORD now = GetTickCount();
    DEBUG_EVENT event{};
    if (static_cast<LONG>(deadline - now) <= 0 || !WaitForDebugEvent(&event, deadline - now)) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        ++strings;
        ReadDebugString(child.hProcess, event.u.DebugString, last);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is the debugger's; anything else is the program's.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        ended = true;
        exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!ended) TerminateProcess(child.hProcess, 1);
  Put(",\"started\":true,\"ended\":");
  Put(ended ? "true" : "false");
  Put(",\"exitCode\":");
  PutNumber(exitCode);
  Put(",\"debugStrings\":");
  PutNumber(strings);
  Put(",\"lastDebugString\":\"");
  Put(last);
  Put("\"}\n");
  return 0;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Run())); }
