// What the two registry sources of the simulated host share: registry.cpp holds the key
// tree and reads key paths through the 32-bit view and the links; registry_operations.cpp
// opens, changes and deletes keys and values for the cleaner.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sim/state.h"

namespace sim::detail {

using win::HKEY;
using win::LONG;

// The names of a key path: kept inline for the usual depths, on the heap past them.
class NameList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::u16string_view operator[](size_t i) const { return data()[i]; }
  std::u16string_view back() const { return data()[size_ - 1]; }
  void push_back(std::u16string_view name) { insert(size_, name); }
  void insert(size_t at, std::u16string_view name) {
    if (size_ == kInline && heap_.empty()) heap_.assign(inline_, inline_ + kInline);
    if (size_ >= kInline) {
      heap_.insert(heap_.begin() + static_cast<long>(at), name);
    } else {
      for (size_t i = size_; i > at; --i) inline_[i] = inline_[i - 1];
      inline_[at] = name;
    }
    ++size_;
  }
  void reverse() { std::reverse(data(), data() + size_); }
  void clear() {
    size_ = 0;
    heap_.clear();
  }

 private:
  static constexpr size_t kInline = 16;
  std::u16string_view* data() { return size_ > kInline || !heap_.empty() ? heap_.data() : inline_; }
  const std::u16string_view* data() const {
    return size_ > kInline || !heap_.empty() ? heap_.data() : inline_;
  }
  std::u16string_view inline_[kInline];
  std::vector<std::u16string_view> heap_;  // all of them, once there are more than kInline
  size_t size_ = 0;
};

// A key path resolved to the native view: root and names. The names are views into the
// path's own text, into existing keys or into literals, so a look-up allocates little;
// a KeyPath is filled in place and never moved.
struct KeyPath {
  KeyPath() = default;
  KeyPath(const KeyPath&) = delete;
  KeyPath& operator=(const KeyPath&) = delete;
  LONG error = 0;
  int root = 0;
  std::u16string text;                     // the subkey path upper-cased, then as written
  NameList names;  // upper-cased, for lookup
  NameList shown;  // as written, for creation
  std::deque<std::u16string> linkNames;  // the names of the links' targets it was read through
};

// ---- the key tree and its paths (registry.cpp) ----
int rootIndex(HKEY key);  // 0, 1, 2 for HKCR, HKCU, HKLM; -1 for any other handle
// The root and names of `sub` below `base` (a root or an open key) in the view asked for,
// or p.error when the path is unusable.
void resolve(HKEY base, LPCWSTR sub, REGSAM view, KeyPath& p);
// The key a path names, read through every link on the way; the last name is opened as
// itself when `openLink`.
Key* walkLinks(KeyPath& p, bool openLink, REGSAM view, LONG& error);
// The key an open handle names, or the error for a stale or unknown handle.
Key* keyOfHandle(HKEY key, LONG& error, HandleRec** rec = nullptr);
// Takes a key that has no subkeys out of its parent; handles to it see it deleted.
void removeKey(Key& k);

}  // namespace sim::detail
