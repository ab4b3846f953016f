// The scan's report: one item per change the host would see, made from the recorder's
// records, and the names both forms of the report (readable lines, JSON Lines) give alike.
// Calls that would fail change nothing and are left out; so is an attribute change right
// before the file's deletion, and a tree of keys deleted from the bottom up is one item.
#pragma once

#include <cstddef>

#include "app/run.h"
#include "env/profiles.h"
#include "scan/output.h"
#include "scan/scan.h"

namespace hc::scan {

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

struct Item {
  What what;
  const win::record::Change* change;
  WCHAR* key;  // DeleteKey: the deleted key's whole path (owned)
  int keys;    // DeleteKey: the keys of the tree, itself included
};

// The items of the report, in order; `count` of them. Null when memory ran out.
Item* Items(std::size_t& count);
void FreeItems(Item* items, std::size_t count);

// The change as both forms name it: "delete file", "replace library", ...
const char* NameOf(What what);
// The generation whose clean library sizes apply; null where the libraries are not
// judged (servers, 6.2 and later, a version that could not be read).
const char* Generation();
// A box sent to the console session, where nobody sees the run's own screen.
bool SentAway(const win::record::Change& c);
// "2024-05-17T08:30:00Z"
void TimeText(const win::SYSTEMTIME& t, WCHAR (&out)[24]);
// The other user's profile the item's file or key lies in, or null.
const OtherProfile* ProfileOfItem(const Item& item);
// Why a find stays: "second name", "in use", ...
const char* ReasonName(StayReason reason);

// The two forms of the report, each to standard output.
void Readable(const Outcome& o, const Item* items, std::size_t count);
void Json(const Outcome& o, const Item* items, std::size_t count);

}  // namespace hc::scan
