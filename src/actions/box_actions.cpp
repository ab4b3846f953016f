#include "actions/actions.h"
#include "actions/late_bound.h"
#include "text/wtext.h"

namespace hc {

namespace {

// A question about the station or the session that gets no answer counts as unseen: a
// box that might wait for nobody is the one thing a run must never risk.
bool StationVisible() {
  const win::HANDLE station = win::GetProcessWindowStation();
  win::USEROBJECTFLAGS flags{};
  win::DWORD needed = 0;
  if (!station || !win::GetUserObjectInformationW(station, win::UOI_FLAGS, &flags, sizeof flags,
                                                  &needed))
    return false;
  return (flags.dwFlags & win::WSF_VISIBLE) != 0;
}

// From Vista on, session 0 holds the services alone: no user's desktop is shown there,
// whatever its station says. Before Vista it is the console's own.
bool InServicesSession() {
  win::OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (win::GetVersionExW(&version) && version.dwMajorVersion < 6) return false;
  win::DWORD session = 0;
  if (!win::ProcessIdToSessionId(win::GetCurrentProcessId(), &session)) return true;
  return session == 0;
}

}  // namespace

BoxWay FindBoxWay() {
  if (StationVisible() && !InServicesSession()) return BoxWay{BoxPlace::Screen, 0};
  const win::PFN_WTSGetActiveConsoleSessionId console = WTSGetActiveConsoleSessionIdEntry();
  if (!console || !WTSSendMessageWEntry()) return BoxWay{BoxPlace::None, 0};
  const DWORD session = console();
  if (session == win::NO_CONSOLE_SESSION) return BoxWay{BoxPlace::None, 0};
  return BoxWay{BoxPlace::ConsoleSession, session};
}

void ShowBox(const WCHAR* text, const WCHAR* title, win::UINT style) {
  const BoxWay way = FindBoxWay();
  if (way.place == BoxPlace::Screen) {
    win::MessageBoxW(nullptr, text, title, style);
  } else if (way.place == BoxPlace::ConsoleSession) {
    // The lengths are in bytes; the texts are not written to.
    const auto bytes = [](const WCHAR* s) { return static_cast<DWORD>(TextLength(s) * sizeof(WCHAR)); };
    DWORD response = 0;
    WTSSendMessageWEntry()(nullptr, way.session, const_cast<WCHAR*>(title), bytes(title),
                       const_cast<WCHAR*>(text), bytes(text), style, 0, &response, win::FALSE);
  }
}

}  // namespace hc
