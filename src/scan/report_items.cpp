// The report's items, made from the recorder's records, and the names both forms of the
// report give alike; the report itself, in the form the command tail asked for.
#include <cstdlib>

#include <cstring>

#include "env/environment.h"
#include "scan/profiles_report.h"
#include "scan/report_items.h"
#include "text/wtext.h"

namespace hc::scan {

using win::record::Change;
using win::record::Kind;

namespace {

// NameOf indexes this by the numeric value of What, so the order must follow the enumerators.
const char* const kWhatNames[] = {
    "delete file", "delete at boot", "replace library", "replace library", "move file",
    "set attributes", "delete value", "set value", "delete key", "end process", "show box",
};

// Only ASCII A to Z are folded; any other letter must match exactly.
WCHAR Fold(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c + 0x20) : c; }

// A null text equals nothing, not even another null.
bool SameText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  while (*a && Fold(*a) == Fold(*b)) ++a, ++b;
  return *a == 0 && *b == 0;
}

// `key` lies below `tree`.
bool KeyBelow(const WCHAR* key, const WCHAR* tree) {
  while (*tree && Fold(*key) == Fold(*tree)) ++key, ++tree;
  // The backslash keeps siblings and the tree itself out: A\B is below A, but AB and A are not.
  return *tree == 0 && *key == u'\\';
}

// Joins text[0] and text[1] with a backslash, a null part counting as empty. The caller frees the
// result, which is null when memory runs out.
WCHAR* KeyPath(const Change& c) {
  std::size_t n = 0, m = 0;
  while (c.text[0] && c.text[0][n]) ++n;
  while (c.text[1] && c.text[1][m]) ++m;
  // Two extra units hold the separator and the terminator: for n = 3 and m = 2 they land at 3 and
  // 6 of 7.
  auto* out = static_cast<WCHAR*>(std::malloc((n + m + 2) * sizeof(WCHAR)));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < n; ++i) out[i] = c.text[0][i];
  out[n] = u'\\';
  for (std::size_t i = 0; i < m; ++i) out[n + 1 + i] = c.text[1][i];
  out[n + 1 + m] = 0;
  return out;
}

bool Deletes(const Change& c) { return c.effective && c.kind == Kind::DeleteFile; }

}  // namespace

// Each item points at its record, so the records must stay in place while the list is used. Null
// means memory ran out; FreeItems releases the list.
Item* Items(std::size_t& count) {
  const std::size_t total = win::record::ChangeCount();
  count = 0;
  // A record adds at most one item, so `total` slots suffice. An empty list still asks for one,
  // since malloc(0) may return null and look like a failure.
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
        // Only the next effective record counts: of two attribute changes before a delete of the
        // same file, the first is listed and the second dropped.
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
      // A second text means a replacement waits for the boot; without one the file is deleted
      // then.
      case Kind::BootTime: item.what = c.text[1] ? What::ReplaceAtBoot : What::DeleteAtBoot; break;
      case Kind::SetValue: item.what = What::SetValue; break;
      case Kind::DeleteValue: item.what = What::DeleteValue; break;
      case Kind::EndProcess: item.what = What::EndProcess; break;
      case Kind::ShowBox: item.what = What::ShowBox; break;
      case Kind::DeleteKey: {
        item.what = What::DeleteKey;
        // If this is null the item stays, but merges with no other.
        item.key = KeyPath(c);
        item.keys = 1;
        // The keys below it went just before, deepest first: one tree.
        while (item.key && count > 0 && items[count - 1].what == What::DeleteKey &&
               items[count - 1].change->routine == c.routine && items[count - 1].key &&
               KeyBelow(items[count - 1].key, item.key)) {
          // Deleting A\B, A\C, then A leaves one item for A: it takes A\C, then A\B, and keys goes
          // from 1 to 3.
          item.keys += items[count - 1].keys;
          // Dropping the count frees the slot, which the parent key fills after the switch.
          std::free(items[--count].key);
        }
        break;
      }
    }
    items[count++] = item;
  }
  return items;
}

// Items without a key hold null there, which free ignores.
void FreeItems(Item* items, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::free(items[i].key);
  std::free(items);
}

const char* NameOf(What what) { return kWhatNames[static_cast<int>(what)]; }

// Null when the library sizes do not describe the host or OsKind has no name here.
const char* Generation() {
  if (!LibrarySizesDescribeHost()) return nullptr;
  switch (OsKind) {
    case Other: return "Other";
    case Vista: return "Vista";
    case Win7: return "Win7";
    default: return nullptr;
  }
}

bool SentAway(const Change& c) { return std::strcmp(c.op, "WTSSendMessageW") == 0; }

// The time is not converted, so the caller must pass UTC for the Z to be true. A four-digit year
// takes 20 characters and the terminator.
void TimeText(const win::SYSTEMTIME& t, WCHAR (&out)[24]) {
  FormatBounded(out, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                {int{t.wYear}, int{t.wMonth}, int{t.wDay}, int{t.wHour}, int{t.wMinute}, int{t.wSecond}});
}

const char* ReasonName(StayReason reason) {
  switch (reason) {
    case StayReason::SecondName: return "second name";
    case StayReason::ThroughLink: return "through a link";
    case StayReason::FolderNotHeld: return "folder not held";
    case StayReason::InUse: return "in use";
    case StayReason::AccessDenied: return "access denied";
    case StayReason::KeyNotDeleted: return "key not deleted";
    case StayReason::BootEntryRefused: return "boot entry refused";
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    case StayReason::StagingHeld: break;
  }
  return "staging held";
}

// Ended processes and boxes have no path to look up. A deleted key is looked up by its joined
// path, or by text[0] if that could not be made.
const OtherProfile* ProfileOfItem(const Item& item) {
  if (item.what == What::EndProcess || item.what == What::ShowBox) return nullptr;
  return ProfileOf(item.key ? item.key : item.change->text[0]);
}

// False only when the list could not be made; true does not say that the output was written.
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

}  // namespace hc::scan
