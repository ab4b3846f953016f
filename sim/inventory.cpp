// Whole-registry listings for invariant checks over randomised hosts.
#include <algorithm>

#include "sim/state.h"

namespace sim {

namespace {
void listValues(const detail::Key& key, const std::u16string& path,
                std::vector<std::pair<std::u16string, Value>>& out) {
  for (const auto& [folded, named] : key.values) out.push_back({path + u"\\\\" + named.name, named.value});
  for (const auto& [folded, child] : key.subkeys) listValues(*child, path + u"\\" + child->name, out);
}
}  // namespace

std::vector<std::pair<std::u16string, Value>> allValues() {
  static const char16_t* const kRoots[4] = {u"HKCR", u"HKCU", u"HKLM", u"HKU"};
  std::vector<std::pair<std::u16string, Value>> out;
  for (int i = 0; i < 4; ++i) listValues(detail::S().roots[i], kRoots[i], out);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace sim
