// What the cure routines share: the folder a template is built on, the slot sweeps and
// their fill rules, the presence-then-remove step, and registry roots as table data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "actions/actions.h"
#include "actions/outcome.h"
#include "env/profiles.h"
#include "text/wtext.h"

namespace hc {

// The registry roots, as fixed table data.
enum class Hive : std::uint8_t { ClassesRoot, CurrentUser, LocalMachine };
HKEY HiveKey(Hive hive);

// The folder a template's first argument comes from.
enum class Folder : std::uint8_t {
  System,         // %s = KnownDirectories.systemDir
  Temp,           // %s = KnownDirectories.tempDir (ends with a backslash)
  Profile,        // %s = KnownDirectories.profileDir
  InternetCache,  // %s = KnownDirectories.internetCacheDir
  SystemDrive,    // %C = the first character of systemDir
  Windows,        // %s = the Windows folder, asked for each run (only administrators write there)
};
// The folder's text; the Windows folder is the caller's, asked for each run.
const WCHAR* FolderText(Folder folder, const WCHAR* windowsDir = nullptr);

// The family's texts in the tables are ASCII, kept as bytes: half the room of UTF-16 in
// the image. They are widened where Windows is asked (FormatBounded, Widened).
struct RegistryValueTarget {
  Hive hive;
  const char* key;
  const char* value;
};

// One fill rule of a sweep: slots first..last are built from `tmpl` with the
// folder, then `name` (a second %s) or the slot index (%02d) when the template has one.
struct SlotRule {
  int first;
  int last;
  Folder folder;
  const char* tmpl;
  const char* name;  // null when the template takes no name
  bool numbered;      // the template takes the slot index
};

// A sweep's slots, 0 to 98.
constexpr int kSlotCount = 99;

// A fixed single path: folder, template and optional name.
struct FileTarget {
  Folder folder;
  const char* tmpl;
  const char* name;  // null when the template takes no name
};

// Builds a path from a rule; false (and an empty path) when it does not fit, or when its
// folder is empty: a path on an empty folder would name a file below the current drive's
// root.
bool BuildPath(WCHAR* out, Folder folder, const char* tmpl, const char* name, int index,
               bool numbered, const WCHAR* windowsDir = nullptr);
// The same on a folder of the caller's.
bool BuildPathOn(WCHAR* out, const WCHAR* dir, Folder folder, const char* tmpl, const char* name,
                 int index, bool numbered);
inline bool BuildFile(WCHAR (&out)[win::MAX_PATH], const FileTarget& file,
                      const WCHAR* windowsDir = nullptr) {
  return BuildPath(out, file.folder, file.tmpl, file.name, 0, false, windowsDir);
}

// Writes a path to the debugger output; a path that was not built is not traced.
void TracePath(const WCHAR* path);

// The rule that fills `index`, or null.
const SlotRule* RuleForSlot(const SlotRule* rules, std::size_t count, int index);

// A cure routine's local flags.
struct CureFlags {
  bool found = false;        // an artefact that decides the result was present
  bool stops = false;        // a find that stops the chain after this routine
  bool foundMachineWide = false;  // found where only administrators write
};

// Whether a template's folder is one any user can write.
bool UserWritable(Folder folder);
// Where a file built on the folder lies, for the chain.
FindPlace PlaceOf(Folder folder);
FindPlace PlaceOf(Hive hive);

// Whether a template's folder is one of the user's own (temporary, profile or cache):
// these targets are taken again in every other profile of the PC.
bool UserBound(Folder folder);

// ---- Other profiles ----
// The user-bound targets of a table in one other user's profile, each removed as the
// slot step removes a family file where a user can write, and the run marked with it.
// What they find never decides the routine's result nor ends a helper host: a file any
// user can plant must not keep the later routines from running.
void SweepProfile(const OtherProfile& profile, const SlotRule* rules, std::size_t count);
template <std::size_t N>
void SweepProfile(const OtherProfile& profile, const SlotRule (&rules)[N]) {
  SweepProfile(profile, rules, N);
}
void RemoveInProfile(const OtherProfile& profile, const FileTarget& file, DWORD attributes);
// The targets of the runner's own hive, in another user's loaded hive (HKEY_USERS\<SID>).
void DeleteValuesIn(const OtherProfile& profile, const RegistryValueTarget* targets, std::size_t count);
template <std::size_t N>
void DeleteValuesIn(const OtherProfile& profile, const RegistryValueTarget (&targets)[N]) {
  DeleteValuesIn(profile, targets, N);
}

// A file of the family is there only when the probe says exactly 1 and it is a file (a
// folder of that name is someone else's). An empty (unbuilt) path is never probed. Where
// a user can write, the name alone decides nothing: see RemoveIfPresent.
bool FilePresent(const WCHAR* path, Folder folder);

// What a slot step found at a path, and what became of it.
enum class Found {
  No,
  Removed,
  AtBoot,
  LeftAlone,  // there, but left alone for what it is (StayReason): no find for the chain
  Stays,      // the family's file, which could be neither removed nor scheduled
};
// The slot step: a family file that is there is removed now or at the next boot, and the
// run is marked with what became of it. Where a user can write it is judged and removed
// through handles (HeldFile): a second name of another file or a path through a link is
// left alone, and a file that can be neither removed nor moved out of the user's reach
// stays, never scheduled by its name.
Found RemoveIfPresent(const WCHAR* path, Folder folder, DWORD attributes);
// The same for a file that lies elsewhere than its folder says (another user's profile).
Found RemoveIfPresent(const WCHAR* path, Folder folder, DWORD attributes, FindPlace place);
// Adds what was found at a place to the flags; true when it is a find.
bool Count(Found found, FindPlace place, CureFlags& flags);
void SlotStep(const WCHAR* path, Folder folder, CureFlags& flags);

// Builds the slots one at a time, ascending, running the slot step on each before the
// next is built. A slot's path is read by its step alone, so one buffer serves them all.
void RunSweep(const SlotRule* rules, std::size_t count, CureFlags& flags);

template <std::size_t N>
void RunSweep(const SlotRule (&rules)[N], CureFlags& flags) {
  RunSweep(rules, N, flags);
}

// What became of a family key, marked on the run: one removed is a cure, one that is
// there and stays is a find that stays (`root`, `path` as the scanner lists it); true when
// the key was there.
bool CountKey(KeyResult result, FindPlace place, HKEY root, const WCHAR* path);

// Deletes a family key with its whole tree, and counts it as CountKey does.
bool RemoveKeyTree(HKEY root, const char* path, FindPlace place);

// Deletes the values; each one deleted marks the run cured, one that is there and stays
// is a find that stays.
void DeleteValues(const RegistryValueTarget* targets, std::size_t count);
template <std::size_t N>
void DeleteValues(const RegistryValueTarget (&targets)[N]) {
  DeleteValues(targets, N);
}

template <std::size_t N>
void KillAll(ProcessList& list, const char* const (&names)[N]) {
  KillProcessesByName(list, names, N);
}

// ---- The library restorations ----
// The size of a clean copy that is there (FilePresent), read without opening it; false
// when it is no file or has no size to be had.
bool SourceSize(const WCHAR* path, Folder folder, std::uint32_t& size);

// A library size for each Windows generation the restorations tell apart.
struct SizeByKind {
  std::uint32_t other;  // 2000 and XP
  std::uint32_t vista;
  std::uint32_t newer;  // Windows 7
};
std::uint32_t SizeForHost(const SizeByKind& sizes);

// Tells the user, and waits until he closes the box, that the system folder's library
// (named by its template) is damaged and a clean copy must be brought from a sound PC;
// the run is marked with it.
void ShowNoCleanCopy(const FileTarget& library);

// The end of a family cure: the helper processes go when it found its variant; 1 when a
// find stops the chain.
int FinishFamilyCure(ProcessList& list, const CureFlags& flags);

}  // namespace hc
