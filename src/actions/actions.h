// The small reusable actions every cure is made of. What cannot be done while Windows
// runs is handed to Windows for the next boot, and reported as deferred.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace hc {

using win::DWORD;
using win::HKEY;
using win::WCHAR;

// Boot-time work: replace existing + delay until reboot.
constexpr DWORD kBootTimeFlags = win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_DELAY_UNTIL_REBOOT;

// ---- Files ----
// What became of a file the cure acted on: done now, handed to Windows for the next
// boot, or neither (the boot-time list refused it).
enum class FileResult { Done, AtBoot, Refused };

// Sets `attributes`, deletes; on failure schedules the deletion for the next boot.
FileResult DeleteFileOrDefer(const WCHAR* path, DWORD attributes);
// Boot-time deletion and move; true only when Windows took the entry.
bool ScheduleDeleteOnReboot(const WCHAR* path);
bool ScheduleMoveOnReboot(const WCHAR* source, const WCHAR* target);
// The name Windows will find `path` under at boot (see file_actions.cpp); false when it
// cannot be told, and then nothing may be scheduled for it.
bool BootTimePath(const WCHAR* path, WCHAR (&out)[win::MAX_PATH]);
// Copies source over target; on failure schedules the source itself to be moved over
// the target at the next boot.
FileResult ReplaceFileOrDefer(const WCHAR* source, const WCHAR* target);
// Renames through the shell, silently. 1 on success; 0 on failure and for a path that
// does not fit its 260-character list with the second terminator.
int ShellRenameFile(const WCHAR* from, const WCHAR* to);
// Size in bytes, or 0 when the file cannot be opened for reading.
std::uint32_t ProbeFileSize(const WCHAR* path);

// ---- Registry ----
struct RegistryKey {
  HKEY handle;    // none when closed
  DWORD viewBits;  // KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0
};
void CloseRegistryKey(RegistryKey& key);

void DeleteRegistryValue(HKEY root, const WCHAR* path, const WCHAR* name);
// True when the key opens with full access; a key that refuses it counts as absent.
bool RegistryKeyExists(HKEY root, const WCHAR* path);
// Deletes `name` below `parent` with all its subkeys (RecurseDeleteKey); true when the
// parent opened with full access, that is when the deletion was attempted.
bool DeleteRegistryTree(HKEY root, const WCHAR* parent, const WCHAR* name);
// Deletes `name` below `key` with everything under it, depth first; stops at the first
// failure and returns its code, ERROR_SUCCESS when the whole tree is gone.
win::LONG RecurseDeleteKey(const RegistryKey& key, const WCHAR* name);
// Lets the boot-time renames replace protected system files; 1 when the key opened.
int EnableProtectedRenames();

// ---- Processes ----
// Ends the first running process whose image name is `name`, compared whole with ASCII
// case folding; true when one matched, whether or not it ended.
bool KillProcessByName(const WCHAR* name);
// Tries id, id+1, id+2, id+3 (the same process to Windows); true when one ended it.
bool TerminateProcessById(DWORD id);

// Tests only: each test stands for a new process, which has made no look-up yet.
void ForgetRegDeleteKeyExLookup();

}  // namespace hc
