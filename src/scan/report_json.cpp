// The scan's report as JSON Lines: one object per change, one per find that stays, then
// the summary.
#include "env/environment.h"
#include "res/version.h"
#include "scan/profiles_report.h"
#include "scan/report_items.h"

namespace hc::scan {

namespace {

using win::record::Change;

// The box that ends the next run, as the summary names it; null for none.
const char* BoxName(FinalBox box) {
  switch (box) {
    case FinalBox::NothingFound: return "nothing found";
    case FinalBox::Cleared: return "cleared";
    case FinalBox::ClearedReboot: return "cleared and reboot";
    case FinalBox::NotCured: return "not cured";
    // None leaves the switch for the null below, which Json tests again to decide whether
    // finalBoxShown gets a place at all.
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
  // Text, not null: "none" tells of a box that could be shown nowhere, while a null finalBoxShown
  // tells that there is no box.
  return "none";
}

// LearnWhoseReport empties a name the host would not tell; it goes on as a null pointer, so that
// it differs from a real text.
const WCHAR* Known(const WCHAR* name) { return name[0] ? name : nullptr; }

const char* PlaceName(FindPlace place) {
  switch (place) {
    case FindPlace::AdminOnly: return "administrators only";
    case FindPlace::UserWritable: return "user writable";
    case FindPlace::OtherProfile: break;
  }
  return "another profile";
}

// Builds one whole object in `line` and emits it. The last argument true goes to the field right
// after an opening brace, which has no comma before it.
void JsonItem(Line& line, const Outcome& o, const Item& item) {
  const Change& c = *item.change;
  Put(line, "{");
  // Scan tags what happens before the chain with routine -1, which must not index o.routines.
  // InNextRun takes -1 as part of the next run whatever `stop` is.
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
      // A null name is written as an empty one; the readable form shows both as "(default)".
      PutField(line, "name", c.text[1] ? c.text[1] : u"");
      if (item.what == What::SetValue) {
        PutNumberField(line, "type", c.number[0]);
        static const char kDigits[] = "0123456789abcdef";
        // The data is put by hand, comma and quotes included, two lower-case digits a byte: the
        // bytes 01 AF become "01af". Hex digits need no escaping in JSON.
        Put(line, ",\"data\":\"");
        // Null data gives an empty text, whatever dataSize says.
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
      // Clears the two lowest bits, so 1235 would be written as 1232. ReadableItem does the same,
      // and both forms must give the same id.
      PutNumberField(line, "id", c.number[0] & ~3ul);
      break;
    case What::ShowBox:
      PutField(line, "text", c.text[0]);
      PutField(line, "title", c.text[1]);
      PutNumberField(line, "style", c.number[0]);
      PutField(line, "shown", BoxPlaceName(SentAway(c) ? BoxPlace::ConsoleSession : BoxPlace::Screen));
      break;
  }
  if (const OtherProfile* p = ProfileOfItem(item)) PutField(line, "profile", p->sid);
  Put(line, "}");
  Emit(line);
}

// `index` counts in the one list of StayedAt, across all routines. RoutineOfStayed finds the owner
// by the running totals: with stayedAfter 0, 2, 2, 3 the finds 0 and 1 belong to routine 1 and
// find 2 to routine 3.
void JsonStayed(Line& line, const Outcome& o, std::size_t index) {
  const StayedFind& f = StayedAt(index);
  const int routine = RoutineOfStayed(o, index);
  Put(line, "{");
  PutField(line, "routine", o.routines[routine].name, true);
  PutBoolField(line, "nextRun", InNextRun(o, routine));
  // A registry key is written as it stands, and only a file goes through PutPathField. A missing
  // path still gives the field, with empty text.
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

}  // namespace

// The summary must come last, as the loop over the items makes its two counts. One Line serves all
// the objects, each emitted before the next is begun, and is released once at the end.
void Json(const Outcome& o, const Item* items, std::size_t count) {
  Line line{};
  std::size_t next = 0, later = 0;
  for (std::size_t i = 0; i < count; ++i) {
    JsonItem(line, o, items[i]);
    ++(InNextRun(o, items[i].change->routine) ? next : later);
  }
  // The entry of the last routine is the running total, so it counts the finds of the whole chain
  // and not just the next run's.
  const std::size_t stayed = o.stayedAfter[kRoutines - 1];
  for (std::size_t i = 0; i < stayed; ++i) JsonStayed(line, o, i);
  WCHAR time[24];
  TimeText(o.time, time);
  Put(line, "{");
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
  // Not Outcome::complete, which RunScan checks before it asks for a report: here it says whether
  // the account could see everything, as the readable verdict's "Incomplete" does.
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
  // The place is given only when there is a box to show.
  PutField(line, "finalBoxShown", BoxName(NextRunBox(o)) ? BoxPlaceName(o.boxes.place) : nullptr);
  PutNumberField(line, "findsThatStay", static_cast<unsigned long>(NextRunStayed(o)));
  // These count items, so a tree of three keys is 1 here, while NextRunChanges, on which the exit
  // code rests, counts the recorder's effective changes one by one.
  PutNumberField(line, "nextRunChanges", static_cast<unsigned long>(next));
  PutNumberField(line, "laterChanges", static_cast<unsigned long>(later));
  PutNumberField(line, "exitCode", static_cast<unsigned long>(ExitCodeOf(o)));
  Put(line, "}");
  Emit(line);
  Release(line);
}

}  // namespace hc::scan
