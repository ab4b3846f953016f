#include "actions/late_bound.h"

#include "actions/actions.h"
#include "text/wtext.h"

namespace hc {

namespace {

// One look-up, made at the first use and kept, found or not.
struct Entry {
  win::FARPROC address;
  bool looked;
};
Entry gNtSetInformationFile, gNtDeleteKey, gConsoleSession, gSendMessage, gQueryFullProcessImageName,
    gIsWow64Process, gGetProcessImageFileName, gGetModuleBaseName;

win::FARPROC Find(Entry& entry, const WCHAR* module, const char* name) {
  if (!entry.looked) {
    entry.looked = true;
    entry.address = win::GetProcAddress(win::GetModuleHandleW(module), name);
  }
  return entry.address;
}

// By name, Windows would look beside the tool first: a copy planted there would run as
// whoever runs the tool, the system account in a deployment.
win::HMODULE LoadSystemLibrary(const WCHAR* name) {
  WCHAR path[win::MAX_PATH];
  const win::UINT length = win::GetSystemDirectoryW(path, win::MAX_PATH);
  const std::size_t nameLength = TextLength(name);
  if (length == 0 || length + 1 + nameLength >= static_cast<std::size_t>(win::MAX_PATH))
    return nullptr;
  path[length] = u'\\';
  for (std::size_t i = 0; i <= nameLength; ++i) path[length + 1 + i] = name[i];
  return win::LoadLibraryExW(path, nullptr, win::LOAD_WITH_ALTERED_SEARCH_PATH);
}

win::FARPROC FindInSystemLibrary(Entry& entry, const WCHAR* library, const char* name) {
  if (!entry.looked) {
    entry.looked = true;
    const win::HMODULE module = LoadSystemLibrary(library);
    entry.address = module ? win::GetProcAddress(module, name) : nullptr;
  }
  return entry.address;
}

}  // namespace

win::PFN_NtSetInformationFile NtSetInformationFileEntry() {
  return reinterpret_cast<win::PFN_NtSetInformationFile>(
      Find(gNtSetInformationFile, u"ntdll.dll", "NtSetInformationFile"));
}

win::PFN_NtDeleteKey NtDeleteKeyEntry() {
  return reinterpret_cast<win::PFN_NtDeleteKey>(Find(gNtDeleteKey, u"ntdll.dll", "NtDeleteKey"));
}

win::PFN_WTSGetActiveConsoleSessionId ConsoleSessionEntry() {
  return reinterpret_cast<win::PFN_WTSGetActiveConsoleSessionId>(
      Find(gConsoleSession, u"kernel32.dll", "WTSGetActiveConsoleSessionId"));
}

win::PFN_WTSSendMessageW SendMessageEntry() {
  return reinterpret_cast<win::PFN_WTSSendMessageW>(
      FindInSystemLibrary(gSendMessage, u"wtsapi32.dll", "WTSSendMessageW"));
}

win::PFN_QueryFullProcessImageNameW QueryFullProcessImageNameEntry() {
  return reinterpret_cast<win::PFN_QueryFullProcessImageNameW>(
      Find(gQueryFullProcessImageName, u"kernel32.dll", "QueryFullProcessImageNameW"));
}

win::PFN_IsWow64Process IsWow64ProcessEntry() {
  return reinterpret_cast<win::PFN_IsWow64Process>(
      Find(gIsWow64Process, u"kernel32.dll", "IsWow64Process"));
}

win::PFN_GetProcessImageFileNameW GetProcessImageFileNameEntry() {
  return reinterpret_cast<win::PFN_GetProcessImageFileNameW>(
      FindInSystemLibrary(gGetProcessImageFileName, u"psapi.dll", "GetProcessImageFileNameW"));
}

win::PFN_GetModuleBaseNameW GetModuleBaseNameEntry() {
  return reinterpret_cast<win::PFN_GetModuleBaseNameW>(
      FindInSystemLibrary(gGetModuleBaseName, u"psapi.dll", "GetModuleBaseNameW"));
}

void ForgetLateBoundLookups() {
  gNtSetInformationFile = gNtDeleteKey = gConsoleSession = gSendMessage = Entry{};
  gQueryFullProcessImageName = gIsWow64Process = gGetProcessImageFileName = gGetModuleBaseName = Entry{};
}

}  // namespace hc
