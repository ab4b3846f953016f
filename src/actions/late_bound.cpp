#include "actions/late_bound.h"

#include "actions/actions.h"
#include "text/wtext.h"

namespace hc {

namespace {

// Where a row's library is found (late_bound_entries.h).
enum class Where { Loaded, System };

struct Row {
  Where where;
  const WCHAR* library;
  const char* name;
};

#define HC_LATE_BOUND_ROW(where, library, name, result, params) \
  {Where::where, u"" #library ".dll", #name},
constexpr Row kRows[] = {HC_LATE_BOUND_QUERIES(HC_LATE_BOUND_ROW)
                             HC_LATE_BOUND_CHANGES(HC_LATE_BOUND_ROW)};
#undef HC_LATE_BOUND_ROW

#define HC_LATE_BOUND_INDEX(where, library, name, result, params) k##name,
enum Index {
  HC_LATE_BOUND_QUERIES(HC_LATE_BOUND_INDEX) HC_LATE_BOUND_CHANGES(HC_LATE_BOUND_INDEX) kEntries
};
#undef HC_LATE_BOUND_INDEX

// One look-up a row, made at the first use and kept, found or not.
struct Entry {
  win::FARPROC address;
  bool looked;
};
Entry gEntries[kEntries];

// By name, Windows would look beside the tool first: a copy planted there would run as
// whoever runs the tool, the system account in a deployment.
win::HMODULE LoadSystemLibrary(const WCHAR* name) {
  WCHAR path[win::MAX_PATH];
  const win::UINT length = win::GetSystemDirectoryW(path, win::MAX_PATH);
  const std::size_t nameLength = TextLength(name);
  if (length == 0 || length + 1 + nameLength >= static_cast<std::size_t>(win::MAX_PATH))
    return nullptr;
  path[length] = u'\\';
  for (std::size_t i = 0; i <= nameLength; ++i) path[length + 1 + i] = name[i];
  return win::LoadLibraryExW(path, nullptr, win::LOAD_WITH_ALTERED_SEARCH_PATH);
}

win::FARPROC Find(Index index) {
  Entry& entry = gEntries[index];
  if (!entry.looked) {
    entry.looked = true;
    const Row& row = kRows[index];
    if (row.where == Where::Loaded) {
      entry.address = win::GetProcAddress(win::GetModuleHandleW(row.library), row.name);
    } else {
      const win::HMODULE module = LoadSystemLibrary(row.library);
      entry.address = module ? win::GetProcAddress(module, row.name) : nullptr;
    }
  }
  return entry.address;
}

}  // namespace

#define HC_LATE_BOUND_ENTRY(where, library, name, result, params) \
  win::PFN_##name name##Entry() { return reinterpret_cast<win::PFN_##name>(Find(k##name)); }
HC_LATE_BOUND_QUERIES(HC_LATE_BOUND_ENTRY)
HC_LATE_BOUND_CHANGES(HC_LATE_BOUND_ENTRY)
#undef HC_LATE_BOUND_ENTRY

void ForgetLateBoundLookups() {
  for (Entry& entry : gEntries) entry = Entry{};
}

}  // namespace hc
