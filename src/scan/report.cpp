// The scan's report: readable lines or JSON Lines, one per change the host would see,
// made from the recorder's records. Calls that would fail change nothing and are left
// out; so is an attribute change right before the file's deletion, and a tree of keys
// deleted from the bottom up is one line.
#include <cstdlib>

#include <cstring>

#include "app/run.h"
#include "env/environment.h"
#include "res/version.h"
#include "scan/output.h"
#include "scan/profiles_report.h"
#include "scan/scan.h"
#include "text/wtext.h"

namespace hc::scan {

namespace {

using win::record::Change;
using win::record::Kind;

// The order is that of kWhatNames, which NameOf indexes with the enumerator's number; add or move
// both together.
enum class What {
  DeleteFile,
  DeleteAtBoot,
  Replace,        // a copy over the target now
  ReplaceAtBoot,  // the source moved over the target at the next boot
  MoveFile,
  SetAttributes,
  DeleteValue,
  SetValue,
  DeleteKey,
  EndProcess,
  ShowBox,
};

// Owns only `key`. `change` points to the recorder's own record, so the records must stay in place
// while items are in use.
struct Item {
  What what;
  const Change* change;
  WCHAR* key;  // DeleteKey: the deleted key's whole path (owned)
  int keys;    // DeleteKey: the keys of the tree, itself included
};

const char* const kWhatNames[] = {
    "delete file", "delete at boot", "replace library", "replace library", "move file",
    "set attributes", "delete value", "set value", "delete key", "end process", "show box",
};
const char* NameOf(What what) { return kWhatNames[static_cast<int>(what)]; }

WCHAR Fold(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c + 0x20) : c; }

// Null equals nothing, not even another null. The loop ends at the first difference or at the end
// of `a`, and both texts must have ended for a match.
bool SameText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  while (*a && Fold(*a) == Fold(*b)) ++a, ++b;
  return *a == 0 && *b == 0;
}

// `key` lies below `tree`.
bool KeyBelow(const WCHAR* key, const WCHAR* tree) {
  while (*tree && Fold(*key) == Fold(*tree)) ++key, ++tree;
  // The backslash keeps a key from being below itself, and HKLM\AB from being below HKLM\A.
  return *tree == 0 && *key == u'\\';
}

// Joins the change's two texts with a backslash, a null one counting as empty. The two extra units
// are the backslash and the terminator: HKCU\Software and X need 13 + 1 + 2 = 16. The caller frees
// the result, which is null when memory ran out.
WCHAR* KeyPath(const Change& c) {
  std::size_t n = 0, m = 0;
  while (c.text[0] && c.text[0][n]) ++n;
  while (c.text[1] && c.text[1][m]) ++m;
  auto* out = static_cast<WCHAR*>(std::malloc((n + m + 2) * sizeof(WCHAR)));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < n; ++i) out[i] = c.text[0][i];
  out[n] = u'\\';
  for (std::size_t i = 0; i < m; ++i) out[n + 1 + i] = c.text[1][i];
  out[n + 1 + m] = 0;
  return out;
}

bool Deletes(const Change& c) { return c.effective && c.kind == Kind::DeleteFile; }

// The items of the report, in order; `count` of them.
Item* Items(std::size_t& count) {
  // A record gives at most one item, so this many places are enough. The 1 keeps malloc from being
  // asked for nothing, when it may return null and look like a failure.
  const std::size_t total = win::record::ChangeCount();
  count = 0;
  auto* items = static_cast<Item*>(std::malloc((total ? total : 1) * sizeof(Item)));
  if (!items) return nullptr;
  for (std::size_t i = 0; i < total; ++i) {
    const Change& c = win::record::ChangeAt(i);
    if (!c.effective) continue;
    Item item{What::DeleteFile, &c, nullptr, 0};
    switch (c.kind) {
      case Kind::SetAttributes: {
        // The file goes right after: its attributes do not matter.
        std::size_t next = i + 1;
        while (next < total && !win::record::ChangeAt(next).effective) ++next;
        // Calls that failed are skipped in the search, so an attribute change, a refused call and
        // the deletion of the same file still count as one right after the other. An effective
        // change in between, even to another file, keeps the attribute change in the report.
        if (next < total && Deletes(win::record::ChangeAt(next)) &&
            SameText(win::record::ChangeAt(next).text[0], c.text[0]))
          continue;
        item.what = What::SetAttributes;
        break;
      }
      case Kind::DeleteFile: item.what = What::DeleteFile; break;
      case Kind::CopyFile: item.what = What::Replace; break;
      case Kind::MoveFile:
      case Kind::ShellRename: item.what = What::MoveFile; break;
      // No second path means that the file is deleted at the next boot, not moved.
      case Kind::BootTime: item.what = c.text[1] ? What::ReplaceAtBoot : What::DeleteAtBoot; break;
      case Kind::SetValue: item.what = What::SetValue; break;
      case Kind::DeleteValue: item.what = What::DeleteValue; break;
      case Kind::EndProcess: item.what = What::EndProcess; break;
      case Kind::ShowBox: item.what = What::ShowBox; break;
      case Kind::DeleteKey: {
        item.what = What::DeleteKey;
        // When this is null, memory ran out: the item stays, without a path, and takes in no keys
        // below it.
        item.key = KeyPath(c);
        item.keys = 1;
        // The keys below it went just before, deepest first: one tree.
        while (item.key && count > 0 && items[count - 1].what == What::DeleteKey &&
               items[count - 1].change->routine == c.routine && items[count - 1].key &&
               KeyBelow(items[count - 1].key, item.key)) {
          // Deleting A\B, A\C and then A leaves one item: A takes in A\C, then A\B, and counts 1 +
          // 1 + 1 = 3 keys. Items already merged bring their own count, so deeper trees add up.
          // Only deletions by the same routine are merged.
          item.keys += items[count - 1].keys;
          std::free(items[--count].key);
        }
        break;
      }
    }
    items[count++] = item;
  }
  return items;
}

void FreeItems(Item* items, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::free(items[i].key);
  std::free(items);
}

// The generation whose clean library sizes apply; null where the libraries are not
// judged (servers, 6.2 and later, a version that could not be read).
const char* Generation() {
  // The JSON report writes the null as null, and the readable header takes it as the sign to say
  // that the libraries are not judged.
  if (!LibrarySizesDescribeHost()) return nullptr;
  switch (OsKind) {
    case Other: return "Other";
    case Vista: return "Vista";
    case Win7: return "Win7";
    default: return nullptr;
  }
}

// The box that ends the next run, as the summary names it; null for none.
const char* BoxName(FinalBox box) {
  switch (box) {
    case FinalBox::NothingFound: return "nothing found";
    case FinalBox::Cleared: return "cleared";
    case FinalBox::ClearedReboot: return "cleared and reboot";
    case FinalBox::NotCured: return "not cured";
    case FinalBox::None: break;
  }
  return nullptr;
}

// Where the boxes go, by the name the summary gives it (finalBoxShown).
const char* BoxPlaceName(BoxPlace place) {
  switch (place) {
    case BoxPlace::Screen: return "screen";
    case BoxPlace::ConsoleSession: return "console session";
    case BoxPlace::None: break;
  }
  return "none";
}

// A box sent to the console session, where nobody sees the run's own screen.
bool SentAway(const Change& c) { return std::strcmp(c.op, "WTSSendMessageW") == 0; }

// "2024-05-17T08:30:00Z"
void TimeText(const win::SYSTEMTIME& t, WCHAR (&out)[24]) {
  // The text takes 20 units and the terminator, so 24 hold it. Z stands for UTC, and nothing here
  // converts, so the time must come in as UTC.
  FormatBounded(out, u"%04d-%02d-%02dT%02d:%02d:%02dZ",
                {int{t.wYear}, int{t.wMonth}, int{t.wDay}, int{t.wHour}, int{t.wMinute}, int{t.wSecond}});
}

// Turns an empty name into null, so that JSON says null where the name is not known.
const WCHAR* Known(const WCHAR* name) { return name[0] ? name : nullptr; }

// The restorations, whose boxes are a damaged library's.
bool IsLibrary(const char* routine) {
  // Looks the routine up by name in CureChain; a name that is not there is no library.
  for (const ChainLink& link : CureChain)
    if (std::strcmp(link.name, routine) == 0) return link.restoresLibrary;
  return false;
}

// A key's unnamed value has an empty name; the readable report needs something between its
// brackets. JSON writes the empty name as it is.
const WCHAR* ValueName(const WCHAR* name) { return name && name[0] ? name : u"(default)"; }

// ---- Finds that stay ----

const char* ReasonName(StayReason reason) {
  // StagingHeld is answered by the return after the switch, as in ReasonAdvice and, for
  // OtherProfile, in PlaceName. A new enumerator needs its own case, or it would be reported as
  // this one.
  switch (reason) {
    case StayReason::SecondName: return "second name";
    case StayReason::ThroughLink: return "through a link";
    case StayReason::FolderNotHeld: return "folder not held";
    case StayReason::InUse: return "in use";
    case StayReason::AccessDenied: return "access denied";
    case StayReason::KeyNotDeleted: return "key not deleted";
    case StayReason::BootEntryRefused: return "boot entry refused";
    case StayReason::StagingHeld: break;
  }
  return "staging held";
}

// What the reason means and what a person should do about it.
const char* ReasonAdvice(StayReason reason) {
  // The texts follow "): " on a readable line, so they begin in lower case and end with a full
  // stop. JSON gives only the short reason.
  switch (reason) {
    case StayReason::SecondName:
      return "it is a second name (hard link) of a file with other names, left alone so that "
             "the other names' file is not changed. If the file is the virus, delete all its "
             "names by hand.";
    case StayReason::ThroughLink:
      return "it is reached through a junction or link, left alone so that nothing elsewhere "
             "is deleted. Delete the file by hand where it really lies, or remove the link.";
    case StayReason::FolderNotHeld:
      return "a folder on its path could not be held while the file was judged, so it was left "
             "alone. Delete the file by hand.";
    case StayReason::InUse:
      return "another program holds it. Reboot and run HaesolClear.exe again; if it is still "
             "there, end the program that holds it, or delete the file from a healthy system.";
    case StayReason::AccessDenied:
      return "Windows refuses its removal. Delete it by hand as an administrator (check its "
             "permissions), or from a healthy system.";
    case StayReason::KeyNotDeleted:
      return "the key cannot be deleted whole. Delete it by hand with the registry editor, as "
             "an administrator.";
    case StayReason::BootEntryRefused:
      return "Windows refused the boot-time entry that would delete it. Reboot and run "
             "HaesolClear.exe again, or delete it by hand.";
    case StayReason::StagingHeld: break;
  }
  return "another program holds this staging name of the library, so no clean copy can be put "
         "in place. Reboot and run HaesolClear.exe again.";
}

const char* PlaceName(FindPlace place) {
  switch (place) {
    case FindPlace::AdminOnly: return "administrators only";
    case FindPlace::UserWritable: return "user writable";
    case FindPlace::OtherProfile: break;
  }
  return "another profile";
}

// ---- Readable lines ----

void Pad(Line& line, const char* word, std::size_t width) {
  // Pads with spaces to `width`; a longer word is written whole with no space after it. The
  // longest name, "replace library", has 15 characters, so a width of 17 leaves two spaces.
  std::size_t n = 0;
  for (; word[n]; ++n) {
  }
  Put(line, word);
  for (; n < width; ++n) Put(line, " ");
}

void PutBoxText(Line& line, const WCHAR* text) {
  Put(line, "\"");
  PutHostText(line, text, true);
  Put(line, "\"");
}

// The other user's profile the item's file or key lies in, or null.
const OtherProfile* ProfileOfItem(const Item& item) {
  // For a process or a box the text is a name or a message, not a path. For a deleted key the
  // whole joined path is looked up; for a copy or a move, the first path decides.
  if (item.what == What::EndProcess || item.what == What::ShowBox) return nullptr;
  return ProfileOf(item.key ? item.key : item.change->text[0]);
}

void ReadableItem(Line& line, const Item& item) {
  const Change& c = *item.change;
  Put(line, "    ");
  Pad(line, NameOf(item.what), 17);
  switch (item.what) {
    case What::DeleteFile:
    case What::DeleteAtBoot:
      PutPath(line, c.text[0]);
      break;
    case What::Replace:
    case What::ReplaceAtBoot:
    case What::MoveFile:
      PutPath(line, c.text[0]);
      Put(line, " -> ");
      PutPath(line, c.text[1]);
      if (item.what != What::MoveFile) Put(line, item.what == What::Replace ? ", now" : ", at boot");
      break;
    case What::SetAttributes:
      PutPath(line, c.text[0]);
      Put(line, ": ");
      PutHex(line, c.number[0]);
      break;
    case What::DeleteValue:
    case What::SetValue:
      PutHostText(line, c.text[0]);
      Put(line, " [");
      PutHostText(line, ValueName(c.text[1]));
      Put(line, "]");
      if (item.what == What::SetValue) {
        Put(line, " = ");
        // Shown as a number only when the type and the size both say REG_DWORD; otherwise the line
        // gives size and type, which covers null data.
        if (c.number[0] == win::REG_DWORD && c.dataSize == 4 && c.data) {
          // Little-endian: the bytes 01 02 00 00 are 1 + 512 = 513. The cast on the top byte keeps
          // a set high bit out of the sign of int.
          PutNumber(line, c.data[0] | c.data[1] << 8 | c.data[2] << 16 |
                              static_cast<unsigned long>(c.data[3]) << 24);
          Put(line, " (REG_DWORD)");
        } else {
          PutNumber(line, c.dataSize);
          Put(line, " bytes of type ");
          PutNumber(line, c.number[0]);
        }
      }
      break;
    case What::DeleteKey:
      PutHostText(line, item.key);
      if (item.keys > 1) {
        Put(line, " (a tree of ");
        PutNumber(line, static_cast<unsigned long>(item.keys));
        Put(line, " keys)");
      }
      break;
    case What::EndProcess:
      PutHostText(line, c.text[0]);
      Put(line, " (id ");
      // Process ids on Windows are multiples of four, so the two low bits are cleared: 1235 is
      // shown as 1232. JsonItem does the same, so that both formats give one id.
      PutNumber(line, c.number[0] & ~3ul);
      Put(line, ")");
      break;
    case What::ShowBox:
      PutBoxText(line, c.text[0]);
      if (SentAway(c)) {
        Put(line, " (to the console session ");
        PutNumber(line, c.number[1]);
        Put(line, ")");
      }
      break;
  }
  if (const OtherProfile* p = ProfileOfItem(item)) {
    Put(line, " (the profile of ");
    PutHostText(line, p->sid);
    Put(line, ")");
  }
  Emit(line);
}

void ReadableStayed(Line& line, const StayedFind& f) {
  Put(line, "    ");
  Pad(line, "stays", 17);
  if (f.path && f.key) PutHostText(line, f.path);
  else if (f.path) PutPath(line, f.path);
  if (f.value) {
    Put(line, " [");
    PutHostText(line, ValueName(f.value));
    Put(line, "]");
  }
  Put(line, " (");
  Put(line, ReasonName(f.reason));
  Put(line, "): ");
  Put(line, ReasonAdvice(f.reason));
  Emit(line);
}

// Starts with a space, so the text before it ends without one: "Later runs find more:" becomes
// "Later runs find more: a, b".
void PutNames(Line& line, const Outcome& o, int from) {
  bool first = true;
  for (int i = from; i < kRoutines; ++i) {
    if (!o.routines[i].found) continue;
    Put(line, first ? " " : ", ");
    Put(line, o.routines[i].name);
    first = false;
  }
}

void PutKnown(Line& line, const WCHAR* name) {
  if (name[0]) PutHostText(line, name);
  else Put(line, "(unknown)");
}

// "6 changes (1 on the boot-time list)", with what they are about inside the brackets.
void PutChanges(Line& line, std::size_t changes, std::size_t boot, const char* about) {
  PutNumber(line, static_cast<unsigned long>(changes));
  Put(line, changes == 1 ? " change" : " changes");
  if (!about && boot == 0) return;
  Put(line, " (");
  // A null `about` adds nothing, so "1 on the boot-time list" follows the bracket directly; with
  // both, a semicolon parts them.
  Put(line, about);
  if (about && boot > 0) Put(line, "; ");
  if (boot > 0) {
    PutNumber(line, static_cast<unsigned long>(boot));
    Put(line, " on the boot-time list");
  }
  Put(line, ")");
}

void ReadableHeader(const Outcome& o) {
  Line line{};
  Put(line, "HaesolScan " HC_VERSION_TEXT ": what HaesolClear.exe would do on this PC. Nothing here is changed.");
  Emit(line);
  WCHAR time[24];
  TimeText(o.time, time);
  Put(line, "Computer: ");
  PutKnown(line, o.computer);
  Put(line, "; account: ");
  PutKnown(line, o.account);
  Put(line, "; time: ");
  Put(line, time);
  Emit(line);
  Put(line, "Host: ");
  PutHostText(line, OsDescription);
  // Both branches leave their bracket open, so that the note on a 64-bit Windows can go inside it;
  // the bracket is closed after that note.
  if (const char* generation = Generation()) {
    Put(line, " (library sizes of generation ");
    Put(line, generation);
  } else {
    Put(line, " (its system libraries are not judged: their clean sizes are not known for it");
  }
  if (o.wow64) Put(line, "; a 64-bit Windows, whose paths and keys are shown as 32-bit programs see them");
  Put(line, ")");
  Emit(line);
  Put(line, "Folders: system ");
  PutHostText(line, KnownDirectories.systemDir);
  Put(line, "; temp ");
  PutHostText(line, KnownDirectories.tempDir);
  Put(line, "; profile ");
  PutHostText(line, KnownDirectories.profileDir);
  Put(line, "; cache ");
  PutHostText(line, KnownDirectories.internetCacheDir);
  Emit(line);
  if (o.administrator) {
    Put(line, "Administrator: yes");
  } else {
    Put(line, "Administrator: no. What only administrators may read is not seen, and each change "
              "is answered as this account may make it; the cleaner itself runs only as an "
              "administrator. Run the scan as one for the full picture.");
  }
  Emit(line);
  ReadableProfiles(line);
  Release(line);
}

// `next` is the number of items Readable counted for the next run, where a merged tree of keys is
// one. The verdict itself is one long line: the sentences after the first begin with a space.
void ReadableVerdict(const Outcome& o, std::size_t next) {
  Line line{};
  const FinalBox box = NextRunBox(o);
  Put(line, "Last box of the next run: ");
  if (const WCHAR* text = FinalBoxText(box)) {
    PutBoxText(line, text);
    if (box == FinalBox::NothingFound) Put(line, " (not with /hide)");
  } else {
    Put(line, "none");
  }
  Emit(line);
  // Nobody sees this process's windows: a service's window station, or session 0.
  if (o.boxes.place == BoxPlace::ConsoleSession) {
    Put(line, "Its boxes go to the console session ");
    PutNumber(line, o.boxes.session);
    Put(line, ": nobody sees this run's own screen.");
    Emit(line);
  } else if (o.boxes.place == BoxPlace::None) {
    Put(line, "Its boxes are shown nowhere: nobody sees this run's own screen, and no console "
              "session can be reached.");
    Emit(line);
  }

  // The libraries whose damaged-library box the next run shows, each once.
  const char* damaged[kRoutines] = {};
  int damagedCount = 0;
  for (std::size_t i = 0; i < win::record::ChangeCount(); ++i) {
    const Change& c = win::record::ChangeAt(i);
    // A change made before the routines has a negative routine, so it has no name to look up in
    // o.routines.
    if (!c.effective || c.kind != Kind::ShowBox || !InNextRun(o, c.routine) || c.routine < 0) continue;
    const char* name = o.routines[c.routine].name;
    bool seen = false;
    // Comparing pointers is enough, since the names all come from o.routines. There is at most one
    // entry for a routine, so the array cannot run over.
    for (int k = 0; k < damagedCount; ++k) seen = seen || damaged[k] == name;
    if (!seen) damaged[damagedCount++] = name;
  }
  const std::size_t boot = BootTimeEntries(o);

  Put(line, "Verdict: ");
  // A negative stop means no find that ends the next run; there may still be changes or finds left
  // alone, which the branches below tell apart.
  if (o.stop >= 0) {
    // A damaged library's box asks a person to act, so the run is not called a cure even when it
    // ends with a cleared box.
    const bool cures = (box == FinalBox::Cleared || box == FinalBox::ClearedReboot) && damagedCount == 0;
    Put(line, cures ? "found. The next run cures " : "found. The next run stops at ");
    Put(line, o.routines[o.stop].name);
    Put(line, ", makes ");
    PutChanges(line, next, boot, nullptr);
    Put(line, RebootNeeded(o) ? " and asks for a reboot." : " and needs no reboot.");
  } else if (next > 0) {
    Put(line, "nothing found, yet the next run makes ");
    PutChanges(line, next, boot, "leftovers of the family");
    Put(line, RebootNeeded(o) ? " and asks for a reboot." : ".");
  } else if (NextRunStayed(o) > 0) {
    Put(line, "family names are there that the cleaner must leave as they are; it would change nothing.");
  } else {
    Put(line, "nothing found; the cleaner would change nothing.");
  }
  for (int k = 0; k < damagedCount; ++k) {
    Put(line, " A person must act: ");
    // Only a library's name takes ".dll" and the advice to bring a clean copy; any other routine
    // with a box gets a general sentence.
    if (IsLibrary(damaged[k])) {
      Put(line, damaged[k]);
      Put(line, ".dll is damaged and no clean copy is at hand; one must be brought from a healthy "
                "PC by hand.");
    } else {
      Put(line, damaged[k]);
      Put(line, " shows a box that asks for it.");
    }
  }
  if (box == FinalBox::NotCured) {
    Put(line, " A person must act: the next run cannot remove all it finds (");
    const std::size_t stays = NextRunStayed(o);
    PutNumber(line, static_cast<unsigned long>(stays));
    Put(line, stays == 1 ? " find stays, listed above" : " finds stay, listed above");
    Put(line, "), and asks for a reboot and another run.");
  }
  bool more = false;
  // With a negative stop the loop does not start, so nothing is said of later runs.
  for (int i = o.stop + 1; o.stop >= 0 && i < kRoutines; ++i) more = more || o.routines[i].found;
  if (more) {
    Put(line, " Later runs find more:");
    PutNames(line, o, o.stop + 1);
    Put(line, ".");
  }
  if (!o.administrator) Put(line, " Incomplete: not run as an administrator.");
  Emit(line);
  Release(line);
}

// Walks the routines in order and prints for each its heading, its changes and its finds that
// stay, then the verdict. Round -1 is for changes made before the routines. The items are searched
// again in each round, so they need not be sorted by routine.
void Readable(const Outcome& o, const Item* items, std::size_t count) {
  ReadableHeader(o);
  Line line{};
  std::size_t next = 0;
  for (int r = -1; r < kRoutines; ++r) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) any = any || items[i].change->routine == r;
    // The heading of round -1 would have nothing under it; the routines get theirs even without
    // changes, as it also tells whether they found anything.
    if (r < 0 && !any) continue;
    if (r < 0) {
      Put(line, "Before the routines:");
    } else {
      PutNumber(line, static_cast<unsigned long>(r + 1));
      Put(line, ". ");
      Put(line, o.routines[r].name);
      Put(line, o.routines[r].found ? ": found" : ": nothing found");
      if (r == o.stop) Put(line, "; the next run of the cleaner stops here");
      else if (!InNextRun(o, r)) Put(line, " (a later run, on the host as the next run leaves it)");
    }
    Emit(line);
    for (std::size_t i = 0; i < count; ++i)
      if (items[i].change->routine == r) {
        ReadableItem(line, items[i]);
        // Counted here rather than from the records, so the verdict's number agrees with the lines
        // printed.
        if (InNextRun(o, r)) ++next;
      }
    // stayedAfter holds running totals: with 2, 2, 5 the first routine has finds 0 and 1, the
    // second none, the third 2 to 4. In round -1 the r >= 0 test fails before stayedAfter[r] is
    // read.
    for (std::size_t i = r > 0 ? o.stayedAfter[r - 1] : 0; r >= 0 && i < o.stayedAfter[r]; ++i)
      ReadableStayed(line, StayedAt(i));
  }
  Release(line);
  ReadableVerdict(o, next);
}

// ---- JSON Lines ----

void JsonItem(Line& line, const Outcome& o, const Item& item) {
  const Change& c = *item.change;
  Put(line, "{");
  // Writing this field as the first leaves out its comma; the others bring their own. A change
  // from before the routines has no routine name, so it is given as "before".
  PutField(line, "routine", c.routine >= 0 ? o.routines[c.routine].name : "before", true);
  PutBoolField(line, "nextRun", InNextRun(o, c.routine));
  PutField(line, "change", NameOf(item.what));
  switch (item.what) {
    case What::DeleteFile:
    case What::DeleteAtBoot:
      PutPathField(line, "path", c.text[0]);
      break;
    case What::Replace:
    case What::ReplaceAtBoot:
    case What::MoveFile:
      PutPathField(line, "from", c.text[0]);
      PutPathField(line, "to", c.text[1]);
      if (item.what != What::MoveFile) PutField(line, "when", item.what == What::Replace ? "now" : "at boot");
      break;
    case What::SetAttributes:
      PutPathField(line, "path", c.text[0]);
      PutNumberField(line, "attributes", c.number[0]);
      break;
    case What::DeleteValue:
    case What::SetValue:
      PutField(line, "key", c.text[0]);
      // A missing value name is written as "", the registry's name for a key's default value,
      // where the readable report says (default).
      PutField(line, "name", c.text[1] ? c.text[1] : u"");
      if (item.what == What::SetValue) {
        PutNumberField(line, "type", c.number[0]);
        static const char kDigits[] = "0123456789abcdef";
        Put(line, ",\"data\":\"");
        // Two digits a byte, high half first: 01 FF becomes 01ff. Null data gives an empty string.
        // Hexadecimal digits need no escaping, so the quotes are written by hand.
        for (win::DWORD i = 0; c.data && i < c.dataSize; ++i) {
          const WCHAR two[3] = {static_cast<WCHAR>(kDigits[c.data[i] >> 4]),
                                static_cast<WCHAR>(kDigits[c.data[i] & 15]), 0};
          Put(line, two);
        }
        Put(line, "\"");
      }
      break;
    case What::DeleteKey:
      PutField(line, "key", item.key);
      PutNumberField(line, "keys", static_cast<unsigned long>(item.keys));
      break;
    case What::EndProcess:
      PutField(line, "name", c.text[0]);
      PutNumberField(line, "id", c.number[0] & ~3ul);
      break;
    case What::ShowBox:
      PutField(line, "text", c.text[0]);
      PutField(line, "title", c.text[1]);
      PutNumberField(line, "style", c.number[0]);
      // Taken from the call the box was made with, so an item names one of these two places;
      // "none" appears only in the summary.
      PutField(line, "shown", BoxPlaceName(SentAway(c) ? BoxPlace::ConsoleSession : BoxPlace::Screen));
      break;
  }
  // The field is left out, not null, when the item lies in no other profile.
  if (const OtherProfile* p = ProfileOfItem(item)) PutField(line, "profile", p->sid);
  Put(line, "}");
  Emit(line);
}

void JsonStayed(Line& line, const Outcome& o, std::size_t index) {
  const StayedFind& f = StayedAt(index);
  const int routine = RoutineOfStayed(o, index);
  Put(line, "{");
  PutField(line, "routine", o.routines[routine].name, true);
  PutBoolField(line, "nextRun", InNextRun(o, routine));
  // A key is written as it stands, a file path with its runs of backslashes made one; a find
  // without a path gives "" in both cases.
  if (f.key) PutField(line, "stays", f.path ? f.path : u"");
  else PutPathField(line, "stays", f.path ? f.path : u"");
  if (f.value) PutField(line, "value", f.value);
  PutField(line, "reason", ReasonName(f.reason));
  PutField(line, "where", PlaceName(f.place));
  Put(line, "}");
  Emit(line);
}

// The report's format: 2 added whose report it is, the 64-bit view, whether the libraries
// are judged, the boot-time entries, the final box and whether a person must act; 3 the
// other profiles walked, and the profile of each change in one; 4 the finds that stay.
constexpr unsigned long kSchema = 4;

// Item lines come first, then the finds that stay, and the summary last, so that the totals are
// known when it is written. The items keep the order of the records and are not grouped by
// routine.
void Json(const Outcome& o, const Item* items, std::size_t count) {
  Line line{};
  std::size_t next = 0, later = 0;
  for (std::size_t i = 0; i < count; ++i) {
    JsonItem(line, o, items[i]);
    ++(InNextRun(o, items[i].change->routine) ? next : later);
  }
  const std::size_t stayed = o.stayedAfter[kRoutines - 1];
  for (std::size_t i = 0; i < stayed; ++i) JsonStayed(line, o, i);
  WCHAR time[24];
  TimeText(o.time, time);
  Put(line, "{");
  // No other line has this field, so a reader can tell the summary from the rest.
  PutBoolField(line, "summary", true, true);
  PutNumberField(line, "schema", kSchema);
  PutField(line, "scanner", HC_VERSION_TEXT);
  PutField(line, "computer", Known(o.computer));
  PutField(line, "account", Known(o.account));
  PutField(line, "time", time);
  PutField(line, "host", OsDescription);
  PutField(line, "generation", Generation());
  PutBoolField(line, "librariesJudged", LibrarySizesDescribeHost());
  PutBoolField(line, "wow64", o.wow64);
  Put(line, ",\"folders\":{");
  PutField(line, "system", KnownDirectories.systemDir, true);
  PutField(line, "temp", KnownDirectories.tempDir);
  PutField(line, "profile", KnownDirectories.profileDir);
  PutField(line, "cache", KnownDirectories.internetCacheDir);
  Put(line, "}");
  JsonProfiles(line);
  PutBoolField(line, "administrator", o.administrator);
  // The same value under two names: a scan counts as complete only when run as an administrator.
  PutBoolField(line, "complete", o.administrator);
  Put(line, ",\"routines\":[");
  for (int i = 0; i < kRoutines; ++i) {
    Put(line, i ? ",{" : "{");
    PutField(line, "name", o.routines[i].name, true);
    PutBoolField(line, "found", o.routines[i].found);
    PutBoolField(line, "nextRun", InNextRun(o, i));
    Put(line, "}");
  }
  Put(line, "]");
  PutField(line, "nextRunStopsAt", o.stop >= 0 ? o.routines[o.stop].name : nullptr);
  PutBoolField(line, "found", o.stop >= 0);
  PutBoolField(line, "rebootNeeded", RebootNeeded(o));
  PutNumberField(line, "bootTimeEntries", static_cast<unsigned long>(BootTimeEntries(o)));
  PutBoolField(line, "manualAction", ManualAction(o));
  PutField(line, "finalBox", BoxName(NextRunBox(o)));
  // Null when there is no box, so that "none" is left for a box that nobody can see.
  PutField(line, "finalBoxShown", BoxName(NextRunBox(o)) ? BoxPlaceName(o.boxes.place) : nullptr);
  PutNumberField(line, "findsThatStay", static_cast<unsigned long>(NextRunStayed(o)));
  PutNumberField(line, "nextRunChanges", static_cast<unsigned long>(next));
  PutNumberField(line, "laterChanges", static_cast<unsigned long>(later));
  PutNumberField(line, "exitCode", static_cast<unsigned long>(ExitCodeOf(o)));
  Put(line, "}");
  Emit(line);
  Release(line);
}

}  // namespace

// False only when the items could not be allocated. A line that could not be written does not show
// here; OutputFailed tells that.
bool Report(const Outcome& o, Format format) {
  std::size_t count = 0;
  Item* items = Items(count);
  if (!items) {
    ReportCannotRun("memory ran out");
    return false;
  }
  if (format == Format::Json) Json(o, items, count);
  else Readable(o, items, count);
  FreeItems(items, count);
  return true;
}

void ReportUsage() {
  static const char* const kUsage[] = {
      "Usage: HaesolScan.exe [/json] [/out FILE]",
      "Tells what HaesolClear.exe would do on this PC, and changes nothing.",
      "  (no argument)  readable lines: the host, each change, the verdict",
      "  /json          JSON Lines: one object per change, then a summary object",
      "  /out FILE      the report into FILE (through FILE.partial) instead of standard output",
      "Exit code: 0 nothing found, 1 something found, 2 the scan could not run or its",
      "report could not be written whole.",
  };
  Line line{};
  for (const char* text : kUsage) {
    Put(line, text);
    Emit(line);
  }
  Release(line);
}

// `why` is put inside a sentence, so it needs no capital and no full stop. The message goes where
// the report would, so with the output sent to a file it is found there.
void ReportCannotRun(const char* why) {
  Line line{};
  Put(line, "HaesolScan: the scan could not run: ");
  Put(line, why);
  Put(line, ".");
  Emit(line);
  Release(line);
}

}  // namespace hc::scan
