// The entries newer than Windows 2000, or outside the import table's libraries, that the
// actions look up by name once per process. A missing one is null: the action that needs
// it then does without, or refuses.
#pragma once

#include "platform/platform.h"

namespace hc {

win::PFN_NtSetInformationFile NtSetInformationFileEntry();  // ntdll, every NT
win::PFN_NtDeleteKey NtDeleteKeyEntry();                // ntdll, every NT
win::PFN_WTSGetActiveConsoleSessionId ConsoleSessionEntry();  // kernel32, from XP on
// wtsapi32, which not every process has loaded: loaded from the system folder by its full
// path, never by name.
win::PFN_WTSSendMessageW SendMessageEntry();
win::PFN_QueryFullProcessImageNameW QueryFullProcessImageNameEntry();  // kernel32, Vista on
win::PFN_IsWow64Process IsWow64ProcessEntry();          // kernel32, XP SP2 on
win::PFN_GetProcessImageFileNameW GetProcessImageFileNameEntry();  // psapi, XP on
win::PFN_GetModuleBaseNameW GetModuleBaseNameEntry();   // psapi, every NT from 2000


}  // namespace hc
