// unseen.exe: starts a program where nobody sees its windows, as a service or a deployment
// tool running as the system account would: in a window station of its own, made with
// CreateWindowStationW, which is not visible. It tells, as one line of JSON, whether the
// program ended by itself in time:
//
//   unseen.exe [--timeout MS] PROGRAM
//
//   {"stationVisible":false,"started":true,"ended":true,"exitCode":0,"processId":32,
//    "watcherId":28}
//
// stationVisible is what the new station's flags say (UOI_FLAGS, WSF_VISIBLE), as the
// program itself reads them. A program that waits for a click nobody can give does not end:
// it is ended after MS milliseconds (30000 by default), and "ended" is false. Nothing is
// debugged: what the program called comes from Wine's trace of its own process, by its id.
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
  const BOOL started = CreateProcessW(argv[at], nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  Put("{\"stationVisible\":");
  Put(visible ? "true" : "false");
  if (!started) {
    Put(",\"started\":false,\"error\":");
    PutNumber(GetLastError());
    Put("}\n");
    return 1;
  }
  const bool ended = WaitForSingleObject(child.hProcess, timeout) == WAIT_OBJECT_0;
  DWORD exitCode = 0;
  if (ended) GetExitCodeProcess(child.hProcess, &exitCode);
  else TerminateProcess(child.hProcess, 1);
  Put(",\"started\":true,\"ended\":");
  Put(ended ? "true" : "false");
  Put(",\"exitCode\":");
  PutNumber(exitCode);
  Put(",\"processId\":");
  PutNumber(child.dwProcessId);
  Put(",\"watcherId\":");
  PutNumber(GetCurrentProcessId());
  Put("}\n");
  return 0;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Run())); }
