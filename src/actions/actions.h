// The small reusable actions every cure is made of. What cannot be done while Windows
// runs is handed to Windows for the next boot, and reported as deferred.
#pragma once

#include <cstddef>
#include <cstdint>

#include "actions/outcome.h"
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
enum class FileResult {
  Done,
  AtBoot,
  Refused,
  StagingHeld,  // a library's staging name is held by another program: nothing could pass
};

// Sets `attributes`, deletes; on failure schedules the deletion for the next boot.
FileResult DeleteFileOrDefer(const WCHAR* path, DWORD attributes);
// Boot-time deletion and move; true only when Windows took the entry.
bool ScheduleDeleteOnReboot(const WCHAR* path);
bool ScheduleMoveOnReboot(const WCHAR* source, const WCHAR* target);
// The name Windows will find `path` under at boot (see file_actions.cpp); false when it
// cannot be told, and then nothing may be scheduled for it.
bool BootTimePath(const WCHAR* path, WCHAR (&out)[win::MAX_PATH]);
// A library is never written in place: a cut copy over it would leave no library at all.
// Copies `source` to the staging path whole: Whole when the copy succeeded and holds
// `size` bytes; a cut or refused copy is deleted (Failed), unless another program holds
// the staging name so that it stays (Held).
enum class Staged { Whole, Failed, Held };
Staged StageCopy(const WCHAR* source, const WCHAR* staging, std::uint32_t size);
// Moves a staging copy over the target: now where the target is not in use (or away),
// else at the next boot; a staging copy that can be neither is deleted (Refused).
FileResult PutStagedCopy(const WCHAR* staging, const WCHAR* target);
// Both, the target's attributes cleared once the staging copy stands: the source stays
// where it is; StagingHeld when the staging name is held.
FileResult ReplaceFileOrDefer(const WCHAR* source, const WCHAR* target, const WCHAR* staging,
                              std::uint32_t size);
// A family file named where a user can write (the temporary, profile and cache folders,
// a drive's root), held from the moment it is judged until it is dealt with: every folder
// from the drive's root down is open without delete sharing, so that none can be renamed
// or turned into a link meanwhile, and the file is open as itself; what is judged is what
// is removed, never the name a second time. Everything it holds closes with it.
class HeldFile {
 public:
  enum class Verdict {
    Miss,    // not there, or not a file (a folder, a file on the way)
    Family,  // held, and ours to remove
    Stays,   // there, and left as it is (Why): not one file of one name, reached through a
             // link, on a folder that cannot be held, or held by another program
  };
  explicit HeldFile(const WCHAR* path) : path_(path) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  Verdict Judge();
  // Only after Judge() said Family: sets the attributes and deletes through the handle;
  // a file that cannot be deleted now is moved into the system folder under a name of
  // ours and that name is scheduled; Refused when neither could be done.
  FileResult Remove(DWORD attributes);
  // Why the file stays, after Judge() said Stays or Remove() refused.
  StayReason Why() const { return why_; }
  // Where it stays: its own path, or our name in the system folder when it was parked
  // there and could not be moved back.
  const WCHAR* Where() const { return parked_[0] ? parked_ : path_; }

 private:
  // Holds the folder the path names up to `end`: Family when it is a plain folder by its
  // handle and by its name, else Miss or Stays (why_).
  Verdict HoldFolder(std::size_t end);
  bool MoveBack(win::PFN_NtSetInformationFile setInformation);
  Verdict Stay(StayReason why) {
    why_ = why;
    return Verdict::Stays;
  }
  static constexpr int kMaxFolders = win::MAX_PATH / 2;  // "C:\a\a\..." at most
  const WCHAR* path_;
  win::HANDLE folders_[kMaxFolders];
  int folderCount_ = 0;
  win::HANDLE file_ = nullptr;
  WCHAR parked_[win::MAX_PATH] = {};  // the parked name it stays under, or empty
  StayReason why_ = StayReason::InUse;
};

// Whether the name of `path` between `start` and `end` (its separators) is "." or "..".
bool DotName(const WCHAR* path, std::size_t start, std::size_t end);

// Files an earlier run parked in the system folder (haesol.<N>.del) are deleted now, or
// their deletion is scheduled again: whatever became of the earlier run's boot-time entry,
// none stays for ever. One that can be neither is a find that stays. Never a cure: the
// names are the tool's own.
void ClearParkedFiles();

// Renames through the shell, silently. 1 on success; 0 on failure and for a path that
// does not fit its 260-character list with the second terminator.
int ShellRenameFile(const WCHAR* from, const WCHAR* to);
// A size read without opening the file (GetFileAttributesExW), so that no program holding
// it can make it look empty.
struct ProbedSize {
  enum Kind { Missing, File, Folder, Unknown } kind;  // Unknown: there, but no size to be had
  std::uint32_t size;  // File: its bytes (0xFFFFFFFF past 4 GiB, no library's size)
};
ProbedSize ProbeFileSize(const WCHAR* path);

// ---- Registry ----
struct RegistryKey {
  HKEY handle;    // none when closed
  DWORD viewBits;  // KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0
};
void CloseRegistryKey(RegistryKey& key);

// What became of a value: not there (or its key would not open), deleted, or there and
// refused.
enum class ValueResult {
  Absent,
  Deleted,
  Stays,
  ThroughLink,  // a user's key: the value is there only through a link on the way, and stays
};
ValueResult DeleteRegistryValue(HKEY root, const WCHAR* path, const WCHAR* name);
// What became of a family key: a key is absent only when Windows says there is no such
// key; one that refuses to be opened, or stays in part, is there still.
enum class KeyResult {
  Absent,        // no such key
  Removed,       // gone, with everything that was below it
  AccessDenied,  // there, and it refused to be opened for its deletion
  NotDeleted,    // opened, but it stays: it, or a subkey below it, could not be deleted
};
// Deletes `name` below `key` (a name may hold several, "CLSID\\{...}") with everything
// under it, depth first, each key through the handle it was opened with (ntdll's
// NtDeleteKey), never by its name. A registry link is deleted as itself and never
// followed. Of each key's subkeys only as many as it had when it was opened are taken;
// the walk stops at the first that stays.
KeyResult RecurseDeleteKey(const RegistryKey& key, const WCHAR* name);
// The same below a registry root.
KeyResult DeleteRegistryTree(HKEY root, const WCHAR* path);
// A key of a user's hive (a user writes his own), opened one name at a time, each as
// itself (REG_OPTION_OPEN_LINK): a link on the way is never followed, so no value or key
// of the user's choosing elsewhere can stand for the family's.
enum class UserKey { Opened, Missing, ThroughLink, Refused };
UserKey OpenUserKey(HKEY root, const WCHAR* path, win::REGSAM access, HKEY& key);
// DeleteRegistryValue in a user's hive: the key opened with OpenUserKey.
ValueResult DeleteUserValue(HKEY root, const WCHAR* path, const WCHAR* name);
// RecurseDeleteKey in a user's hive: the parent opened with OpenUserKey; `result` gets
// what became of the key when it was attempted (Opened). ThroughLink: the parent lies
// through a link, and nothing was deleted.
UserKey DeleteUserTree(HKEY root, const WCHAR* parent, const WCHAR* name, KeyResult& result);
// Whether a key is there when links are followed, as another program would reach it.
bool KeyReachable(HKEY root, const WCHAR* path);
// Lets the boot-time renames replace protected system files; 1 when the key opened.
int EnableProtectedRenames();

// ---- Processes ----
// The running processes as one snapshot saw them, shared by the kill lists of one cure:
// taken at the first kill, taken again only for a list that comes after a kill ended
// something. The ids it has tried are never tried again.
struct ProcessList {
  win::HANDLE snapshot = nullptr;  // none until a list needs it
  std::uint64_t stamp = 0;         // the time (FILETIME) read right before it was taken
  bool stale = false;              // a process ended since it was taken
  static constexpr int kMaxTried = 32;
  DWORD tried[kMaxTried];
  int triedCount = 0;
  ~ProcessList();
};
// Ends, for each name in order, the first process of that whole image name (ASCII case
// folding) in the list that was not tried yet; never the cleaner's own, and only the
// process the list saw: one created after the list was taken under a freed id, a 64-bit
// one, or one whose file has another name is passed over. SeDebugPrivilege is enabled
// for the kills where the token holds it.
void KillProcessesByName(ProcessList& list, const char* const* names, std::size_t count);
// A list of one name on a snapshot of its own; true when a process matched, whether or
// not it ended.
bool KillProcessByName(const char* name);
// Ended; there and the listed one, but it refused on every try; or passed over: the id
// names a process created after `stamp`, a 64-bit one, or one of another name.
enum class KillOutcome { Ended, Refused, PassedOver };
// Tries id, id+1, id+2, id+3 (the same process to Windows), each through one handle
// opened with the right to end it and to query it: it is ended only when the handle shows
// the process listed under `name` at `stamp`.
KillOutcome TerminateProcessById(DWORD id, const char* name, std::uint64_t stamp);

// ---- Boxes ----
// Where the run's boxes go: the process's own screen; the machine's console session,
// when nobody can see this process's windows (a service's window station, session 0 from
// Vista on), so that no run waits for a click that never comes; or nowhere, when there is
// no console session or no way to send to it.
enum class BoxPlace { Screen, ConsoleSession, None };
struct BoxWay {
  BoxPlace place;
  DWORD session;  // ConsoleSession: the console's
};
BoxWay FindBoxWay();
// Shows the box the way FindBoxWay finds at that moment; on the console session it does
// not wait for the answer.
void ShowBox(const WCHAR* text, const WCHAR* title, win::UINT style);

// Tests only: each test stands for a new process, which has made no look-up yet.
void ForgetLateBoundLookups();

}  // namespace hc
