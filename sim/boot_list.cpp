// The boot-time list of the simulated host: MoveFileExW's delayed entries as Windows keeps
// them in the registry, and how the reboot carries each one out.
#include "sim/files.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

// A path as the boot-time list stores it: "\\??\\" and the full path, unredirected.
std::u16string ntPath(const std::u16string& path) {
  Target t;
  if (parse(path.c_str(), t) != 0) return u"\\??\\" + path;
  return u"\\??\\" + std::u16string(t.shown()) + (t.count == 1 ? u"\\" : u"");
}

}  // namespace

// Windows keeps the boot-time list in Session Manager's PendingFileRenameOperations: pairs
// of paths, an empty second one for a deletion, a '!' before a target to be replaced.
void writePendingValue() {
  std::u16string text;
  for (const auto& e : S().pending) {
    text += ntPath(e.from) + u'\0';
    if (!e.to.empty()) text += (e.replace ? u"!" : u"") + ntPath(e.to);
    text += u'\0';
  }
  text += u'\0';
  std::vector<BYTE> data;
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  setValue(HKEY_LOCAL_MACHINE, kSessionManager, u"PendingFileRenameOperations", REG_MULTI_SZ,
           data, true);
}

void runPendingEntry(const PendingRename& entry, bool allowProtected) {
  auto& files = S().files;
  Target from;
  locate(entry.from.c_str(), true, from);
  Node* src = nodeOf(from);
  if (!src) return;
  if (entry.to.empty()) {
    if (src->undeletable || (src->guarded && !allowProtected)) return;
    if (src->folder && subtree(from.key()).size() > 1) return;  // only empty folders go
    files.erase(from.key());
    return;
  }
  Target to;
  locate(entry.to.c_str(), true, to);
  if (to.error || !parentIsFolder(to)) return;
  if (Node* dst = find(to.key())) {
    if (to.key() == from.key()) return;
    if (!entry.replace || dst->folder || dst->undeletable) return;
    if (dst->guarded && !allowProtected) return;  // file protection puts the file back
    files.erase(to.key());
  }
  moveTree(from.key(), to.shown());
}

}  // namespace detail
}  // namespace sim
