// The scan's report as readable lines: the host, each routine with the changes it would
// make and the finds that stay, then the verdict; and the usage and the line that says the
// scan could not run.
#include <cstring>

#include "env/environment.h"
#include "res/version.h"
#include "scan/profiles_report.h"
#include "scan/report_items.h"

namespace hc::scan {

namespace {

using win::record::Change;
using win::record::Kind;

// The restorations, whose boxes are a damaged library's.
bool IsLibrary(const char* routine) {
  // Looks the routine up in the chain by its text; a name that is not in the chain counts as no
  // library.
  for (const ChainLink& link : CureChain)
    if (std::strcmp(link.name, routine) == 0) return link.restoresLibrary;
  return false;
}

// A registry key's unnamed value has a null or empty name, which would leave the brackets around
// it empty.
const WCHAR* ValueName(const WCHAR* name) { return name && name[0] ? name : u"(default)"; }


// What the reason means and what a person should do about it.
const char* ReasonAdvice(StayReason reason) {
  // Each text follows "(reason): " in ReadableStayed, so it starts in lower case and ends with its
  // own full stop.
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
    // Leaves the switch for the text below, so that the function returns a text on every path.
    case StayReason::StagingHeld: break;
  }
  return "another program holds this staging name of the library, so no clean copy can be put "
         "in place. Reboot and run HaesolClear.exe again.";
}

// Fills the word up with blanks to `width`: "delete file" has 11 characters and gets 6 blanks for
// a width of 17. A longer word is not cut, but gets no blank after it either.
void Pad(Line& line, const char* word, std::size_t width) {
  std::size_t n = 0;
  // The empty loop only measures the word; the loop after Put goes on from the same n.
  for (; word[n]; ++n) {
  }
  Put(line, word);
  for (; n < width; ++n) Put(line, " ");
}

// The quotes mark where the box's words begin and end among the report's own.
void PutBoxText(Line& line, const WCHAR* text) {
  Put(line, "\"");
  PutHostText(line, text, true);
  Put(line, "\"");
}

// One indented line per item. The name is padded to 17, the width ReadableStayed uses too, so that
// the details of changes and finds start in the same column.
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
        // The value is shown as a number only when it has the type, the four bytes and the data
        // for it; the test keeps the reads below within the data.
        if (c.number[0] == win::REG_DWORD && c.dataSize == 4 && c.data) {
          // The lowest byte comes first: 01 02 00 00 is 1 + 2 * 256 = 513. The top byte is widened
          // before its shift, since 80 hex or more shifted by 24 would not fit a signed int.
          PutNumber(line, c.data[0] | c.data[1] << 8 | c.data[2] << 16 |
                              static_cast<unsigned long>(c.data[3]) << 24);
          Put(line, " (REG_DWORD)");
        } else {
          // Other data is told by size and type alone; the JSON form holds the bytes themselves.
          PutNumber(line, c.dataSize);
          Put(line, " bytes of type ");
          PutNumber(line, c.number[0]);
        }
      }
      break;
    case What::DeleteKey:
      PutHostText(line, item.key);
      // `keys` includes the deleted key itself, so 1 means that no other key went with it.
      if (item.keys > 1) {
        Put(line, " (a tree of ");
        PutNumber(line, static_cast<unsigned long>(item.keys));
        Put(line, " keys)");
      }
      break;
    case What::EndProcess:
      PutHostText(line, c.text[0]);
      Put(line, " (id ");
      // The same two low bits are cleared as in JsonItem, so that the id matches there.
      PutNumber(line, c.number[0] & ~3ul);
      Put(line, ")");
      break;
    case What::ShowBox:
      PutBoxText(line, c.text[0]);
      // Only a box sent away names a session, which the record holds in its second number.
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

// Puts the find, its reason and the advice on one line. A find without a path starts with its
// value or reason, and a registry key skips PutPath, which is for files.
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

// Each name brings its own separator, a blank for the first and a comma for the others, so the
// caller puts no blank before the list. Nothing is written when no routine from `from` on has
// found.
void PutNames(Line& line, const Outcome& o, int from) {
  bool first = true;
  for (int i = from; i < kRoutines; ++i) {
    if (!o.routines[i].found) continue;
    Put(line, first ? " " : ", ");
    Put(line, o.routines[i].name);
    first = false;
  }
}

// The readable counterpart of Known: an empty name is one the host would not tell.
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
  Put(line, about);
  // The semicolon is needed only between two parts: 6 changes, 1 of them at boot, with a text give
  // "6 changes (leftovers of the family; 1 on the boot-time list)".
  if (about && boot > 0) Put(line, "; ");
  if (boot > 0) {
    PutNumber(line, static_cast<unsigned long>(boot));
    Put(line, " on the boot-time list");
  }
  Put(line, ")");
}

// Writes what holds for the whole report before any routine. It has a Line of its own, which
// ReadableProfiles shares, so the release comes after that call.
void ReadableHeader(const Outcome& o) {
  Line line{};
  Put(line, "HaesolScan " HC_VERSION_TEXT ": what HaesolClear.exe would do on this PC. Nothing here is changed.");
  Emit(line);
  // The time takes 20 characters and its terminator; the array's size is part of TimeText's
  // parameter type and must stay 24.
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
  // Both branches open a bracket and leave it open, so that the 64-bit note can follow inside it;
  // the ")" after that note closes it for both.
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

// The last box of the next run, and where its boxes go when that is not this screen.
void ReadableLastBox(Line& line, const Outcome& o, FinalBox box) {
  // The box is worked out by the caller, who needs it for the verdict too.
  Put(line, "Last box of the next run: ");
  // FinalBoxText gives null when no box ends the run, and the line then says "none".
  if (const WCHAR* text = FinalBoxText(box)) {
    PutBoxText(line, text);
    // NextRunBox was asked without hide mode, so the line has to say that this box depends on it.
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
}

// The routines whose boxes the next run shows (a damaged library's, or one that asks a
// person to act), each once; how many.
int DamagedBoxes(const Outcome& o, const char* (&damaged)[kRoutines]) {
  // Fills `damaged` from the front and returns how many entries are set; the names still belong to
  // the chain. It reads the recorder's changes and not the items, so the records must still be
  // there.
  int count = 0;
  for (std::size_t i = 0; i < win::record::ChangeCount(); ++i) {
    const Change& c = win::record::ChangeAt(i);
    // The test for routine -1 must stay before the line below, which indexes o.routines; InNextRun
    // lets -1 through.
    if (!c.effective || c.kind != Kind::ShowBox || !InNextRun(o, c.routine) || c.routine < 0) continue;
    const char* name = o.routines[c.routine].name;
    bool seen = false;
    // Comparing pointers is enough: several boxes of one routine take their name from the same
    // entry of o.routines.
    for (int k = 0; k < count; ++k) seen = seen || damaged[k] == name;
    // Cannot overflow, as there are no more different names than routines, and the array has
    // kRoutines places.
    if (!seen) damaged[count++] = name;
  }
  return count;
}

// What the next run finds and does, after "Verdict: ".
void PutFinding(Line& line, const Outcome& o, FinalBox box, std::size_t next, bool noDamaged) {
  // Four cases in order: a routine found; none did, but leftovers go; nothing changes, but finds
  // stay; nothing at all. A later case relies on the earlier ones having failed.
  const std::size_t boot = BootTimeEntries(o);
  if (o.stop >= 0) {
    // "Cures" needs both a final box that says cleared and no routine's box in the next run;
    // otherwise the verdict says only where the run stops.
    const bool cures = (box == FinalBox::Cleared || box == FinalBox::ClearedReboot) && noDamaged;
    Put(line, cures ? "found. The next run cures " : "found. The next run stops at ");
    Put(line, o.routines[o.stop].name);
    Put(line, ", makes ");
    PutChanges(line, next, boot, nullptr);
    Put(line, RebootNeeded(o) ? " and asks for a reboot." : " and needs no reboot.");
  } else if (next > 0) {
    // Changes without a find: `next` can be above 0 though no routine returned 1, and the exit
    // code is then 1 as well.
    Put(line, "nothing found, yet the next run makes ");
    PutChanges(line, next, boot, "leftovers of the family");
    Put(line, RebootNeeded(o) ? " and asks for a reboot." : ".");
  } else if (NextRunStayed(o) > 0) {
    Put(line, "family names are there that the cleaner must leave as they are; it would change nothing.");
  } else {
    Put(line, "nothing found; the cleaner would change nothing.");
  }
}

// What a person must do that the next run cannot: a library to bring, a routine's box to
// answer, finds that stay.
void PutManualActs(Line& line, const Outcome& o, FinalBox box, const char* const* damaged,
                   int damagedCount) {
  // Each sentence starts with a blank, since it follows PutFinding's text on the same line. With
  // no box and a final box other than NotCured it adds nothing.
  for (int k = 0; k < damagedCount; ++k) {
    Put(line, " A person must act: ");
    // For a restoration the routine's name is also the library's, so ".dll" is put right after it.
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
    // The count covers the finds up to the routine at which the next run stops, not those that
    // later routines met.
    const std::size_t stays = NextRunStayed(o);
    PutNumber(line, static_cast<unsigned long>(stays));
    Put(line, stays == 1 ? " find stays, listed above" : " finds stay, listed above");
    Put(line, "), and asks for a reboot and another run.");
  }
}

// The verdict is one line put together by several methods, so the last-box lines must be emitted
// before it is begun. `next` is the count Readable made while it listed the items.
void ReadableVerdict(const Outcome& o, std::size_t next) {
  Line line{};
  const FinalBox box = NextRunBox(o);
  ReadableLastBox(line, o, box);
  const char* damaged[kRoutines] = {};
  const int damagedCount = DamagedBoxes(o, damaged);
  Put(line, "Verdict: ");
  PutFinding(line, o, box, next, damagedCount == 0);
  PutManualActs(line, o, box, damaged, damagedCount);
  bool more = false;
  // Looks only past the stop: with stop 1 and finds at 1 and 4 it starts at 2 and meets 4. With
  // stop -1 no routine found, and the loop does not run.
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

}  // namespace

// Goes over all the items once for each routine, which keeps their order within it and sets them
// under its heading, followed by its finds that stay. The verdict comes last because it needs the
// count made here.
void Readable(const Outcome& o, const Item* items, std::size_t count) {
  ReadableHeader(o);
  Line line{};
  std::size_t next = 0;
  // Starts at -1, the tag of the changes made before the chain; that heading is left out when
  // there are none, while a routine has its heading even with nothing under it.
  for (int r = -1; r < kRoutines; ++r) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) any = any || items[i].change->routine == r;
    if (r < 0 && !any) continue;
    if (r < 0) {
      Put(line, "Before the routines:");
    } else {
      // Routines are numbered from 1 for the reader, but from 0 in o.routines and in the records.
      PutNumber(line, static_cast<unsigned long>(r + 1));
      Put(line, ". ");
      Put(line, o.routines[r].name);
      Put(line, o.routines[r].found ? ": found" : ": nothing found");
      // When no routine found, `stop` is -1 and InNextRun holds for all of them, so neither note
      // is written.
      if (r == o.stop) Put(line, "; the next run of the cleaner stops here");
      else if (!InNextRun(o, r)) Put(line, " (a later run, on the host as the next run leaves it)");
    }
    Emit(line);
    for (std::size_t i = 0; i < count; ++i)
      if (items[i].change->routine == r) {
        ReadableItem(line, items[i]);
        if (InNextRun(o, r)) ++next;
      }
    // The totals mark out each routine's share: with stayedAfter 0, 2, 2 routine 1 lists finds 0
    // and 1, and routine 2 none. The test r >= 0 comes before stayedAfter[r] is read, as r starts
    // at -1.
    for (std::size_t i = r > 0 ? o.stayedAfter[r - 1] : 0; r >= 0 && i < o.stayedAfter[r]; ++i)
      ReadableStayed(line, StayedAt(i));
  }
  Release(line);
  ReadableVerdict(o, next);
}

// RunScan prints this when ReadTail refuses the arguments, and then returns 2 without scanning.
// The exit codes told here must agree with RunScan and ExitCodeOf.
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

// `why` is a phrase without a full stop, as one is added here. RunScan calls it when the records
// are incomplete and the report was to go to standard output; for a report file it uses ErrorLine.
void ReportCannotRun(const char* why) {
  Line line{};
  Put(line, "HaesolScan: the scan could not run: ");
  Put(line, why);
  Put(line, ".");
  Emit(line);
  Release(line);
}

}  // namespace hc::scan
