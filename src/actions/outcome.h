// The outcome of one run: what the actions and the cure routines report into, and what
// the final box and the scanner's report are chosen from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace hc {

struct RunStateRecord {
  std::int32_t cured;         // something of the family's was removed, replaced or scheduled
  std::int32_t rebootNeeded;  // some removal or replacement waits for the next boot
  std::int16_t hideMode;      // the tail asked for silence when nothing is found
  std::int32_t notCured;      // a family name is there and stays: a find that stays
  std::int32_t damagedShown;  // a damaged-library box told the user to bring a clean copy
  std::int32_t stayed;        // the finds that stay so far (StayedAt 0 .. stayed-1)
};
extern RunStateRecord RunState;

// Something of the family's was removed, replaced or scheduled for the boot: a file, value
// or key of the cure tables, in any profile or hive. The tool's own staging, quarantine and
// parked names never count, whatever became of them.
void MarkCured();
// A removal or replacement of the family's was handed to Windows for the next boot.
void MarkRebootNeeded();
void MarkDamagedShown();

// Why a family name that is there is left as it is.
enum class StayReason : std::uint8_t {
  SecondName,        // the file has another name: a change would reach someone else's file
  ThroughLink,       // it, or a folder on its path, is a junction or link
  FolderNotHeld,     // a folder on its path could not be opened and held
  InUse,             // another program holds it so that it can be neither removed nor moved
  AccessDenied,      // Windows refuses its removal
  KeyNotDeleted,     // a registry key that could not be deleted whole
  BootEntryRefused,  // Windows refused the boot-time entry that would have removed it
  StagingHeld,       // a library's staging name, held by another program: no copy can pass
};

// Where a find lies, which decides whether it may stop the chain.
enum class FindPlace : std::uint8_t {
  AdminOnly,     // the runner's own, where only administrators write (system folder, HKLM)
  UserWritable,  // the runner's folders and hive that a user can write
  OtherProfile,  // another account's profile or hive
};

// A family name that is there and stays, as the scanner lists it.
struct StayedFind {
  StayReason reason;
  FindPlace place;
  win::WCHAR* path;   // owned: the file or key; null when memory for it ran out
  win::WCHAR* value;  // owned: a registry value's name below `path`, or null
  bool key;           // `path` is a registry key's, not a file's
};

// A family name that is there and is left as it is: the run ends "not cured", also with
// /hide. `value` names a registry value below the key `path`.
void MarkStayed(StayReason reason, FindPlace place, const win::WCHAR* path,
                const win::WCHAR* value = nullptr);
// The same for a key (or a value of it) below a registry root, which the listed path
// names first (HKCR, HKCU, HKLM or HKU).
void MarkKeyStayed(StayReason reason, FindPlace place, win::HKEY root, const win::WCHAR* path,
                   const win::WCHAR* value = nullptr);
// The finds that stay, in the order they were met; StayedAt(i) for i < RunState.stayed.
const StayedFind& StayedAt(std::size_t index);
// False once memory for a find's names ran out: the list is not whole.
bool StayedListComplete();

// A name left alone for what it is (a second name of another file, a path through a
// link, a folder that cannot be held): nothing shows that the family's file is there, so
// it is no find for the chain or the helper hosts.
bool LeftAloneForWhatItIs(StayReason reason);
// Whether a find stops the chain after its routine, removed or staying (`stays`). The
// runner's own do, except one that stays where a user can write (a user could otherwise
// keep the later routines from ever running); another account's never does.
bool StopsChain(FindPlace place, bool stays);

// The title of every message box the cleaner shows.
extern const char16_t kMessageTitle[];

// The outcome a new process starts with: nothing marked, no find listed, its names given
// back.
void ForgetOutcome();

}  // namespace hc
