// Building the simulated host's files for a test and reading them back (host.h): folders,
// files, junctions and links, hard links, other programs' holds, ACLs and protection,
// drives that fill up, the system folders.
#include "sim/files.h"

namespace sim {
namespace detail {

using namespace win;

void resetFiles() {
  State& s = S();
  addFolder(s.windowsDir, true);
  addFolder(s.systemDir, true);
  addFolder(s.tempDir, true);
  for (const auto& [csidl, path] : s.shellFolders)
    if (path) addFolder(*path, true);
}

}  // namespace detail

using namespace detail;

// ---- setup interface ----

static Target located(const std::u16string& path, bool native) {
  Target t;
  locate(path.c_str(), native, t);
  return t;
}

static Target must(const std::u16string& path, bool native) {
  Target t = located(path, native);
  if (t.error) throw std::invalid_argument("sim: unusable path " + utf8(path));
  return t;
}

void addFolder(const std::u16string& path, bool native) {
  Target t = must(path, native);
  auto& files = S().files;
  for (size_t i = 1; i <= t.count; ++i) {
    std::u16string display(t.shownPrefix(i));
    auto& n = files[t.key().substr(0, t.ends[i - 1])];
    if (n.path.empty()) {
      n.path = display;
      n.folder = true;
      n.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (!n.folder) {
      throw std::invalid_argument("sim: a file is in the way of folder " + utf8(display));
    }
  }
}

void addFile(const std::u16string& path, const std::string& content, bool native) {
  Target t = must(path, native);
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a file");
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  Node& n = S().files[t.key()];
  if (n.folder) throw std::invalid_argument("sim: a folder is in the way of file " + utf8(path));
  if (n.path.empty()) n.attributes = FILE_ATTRIBUTE_ARCHIVE;
  n.path = t.shown();
  n.bytes = content;
  n.largeSize = 0;
  shareWithLinks(n);
}

void addFileOfSize(const std::u16string& path, std::uint64_t size, bool native) {
  if (size <= 0xFFFFFFFFu) return addFile(path, std::string(static_cast<size_t>(size), '\0'), native);
  addFile(path, std::string(), native);
  Target t = must(path, native);
  Node* n = nodeOf(t);
  n->largeSize = size;
  shareWithLinks(*n);
}

static void makeLink(const std::u16string& path, const std::u16string& target, bool native,
                     bool folder) {
  Target t = must(path, native);
  Target to = must(target, true);
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a link");
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  auto& files = S().files;
  if (Node* n = find(t.key()); n && subtree(t.key()).size() > 1)
    throw std::invalid_argument("sim: a link cannot hide what is in " + utf8(path));
  if (Node* n = find(t.key()); n && heldByCleaner(*n))
    throw std::invalid_argument("sim: the cleaner holds the file at " + utf8(path) + ": rename it first");
  Node& n = files[t.key()];
  n = Node{};
  n.id = files.newId();
  n.path = t.shown();
  n.folder = folder;
  n.attributes = (folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) | FILE_ATTRIBUTE_REPARSE_POINT;
  n.linkTarget = to.shown();
  S().anyLinks = true;
}
void addJunction(const std::u16string& path, const std::u16string& target, bool native) {
  makeLink(path, target, native, true);
}
void addFileLink(const std::u16string& path, const std::u16string& target, bool native) {
  makeLink(path, target, native, false);
}

static Node& existingFile(const std::u16string& path, bool native) {
  Node* n = find(must(path, native).key());
  if (!n || n->folder) throw std::invalid_argument("sim: no such file " + utf8(path));
  return *n;
}

void lockFile(const std::u16string& path, Lock lock, bool native) {
  Node& n = existingFile(path, native);
  n.lock = lock;
  shareWithLinks(n);
}
void setUnreadable(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.unreadable = true;
  shareWithLinks(n);
}
void setUndeletable(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.undeletable = true;
  shareWithLinks(n);
}
void setProtected(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.guarded = true;
  shareWithLinks(n);
}
void setAttributes(const std::u16string& path, DWORD attributes, bool native) {
  Node& n = existingFile(path, native);
  n.attributes = attributeValue(attributes, false);
  shareWithLinks(n);
}

void addHardLink(const std::u16string& path, const std::u16string& existing, bool native) {
  Target t = must(path, native);
  const Node& file = existingFile(existing, native);
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a file");
  if (find(t.key())) throw std::invalid_argument("sim: the name of the link is taken: " + utf8(path));
  if (t.key().substr(0, t.ends[0]) != fold(file.path.substr(0, 2)))
    throw std::invalid_argument("sim: a hard link stays on its file's drive: " + utf8(path));
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  Node copy = existingFile(existing, native);  // the same file: its index, bytes and holds
  copy.path = t.shown();
  copy.deletePending = false;
  S().files[t.key()] = copy;
  S().anyHardLinks = true;
}

void setFailedCopiesRemoved(bool on) { S().failedCopiesRemoved = on; }

bool swapFolderForJunction(const std::u16string& folder, const std::u16string& aside,
                           const std::u16string& target, bool native) {
  Target from = must(folder, native), to = must(aside, native);
  Target leadsTo = must(target, true);
  const Node* n = find(from.key());
  if (!n || !n->folder || !n->linkTarget.empty() || from.count < 2)
    throw std::invalid_argument("sim: no folder to swap at " + utf8(folder));
  if (find(to.key()) || !parentIsFolder(to) || to.drive() != from.drive() || below(to.key(), from.key()))
    throw std::invalid_argument("sim: the folder cannot be moved to " + utf8(aside));
  // The other program's rename asks what MoveFileW asks.
  if (folderRefusal(from.key())) return false;
  moveTree(from.key(), to.shown());
  Node& j = S().files[from.key()];
  j.path = from.shown();
  j.folder = true;
  j.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  j.linkTarget = leadsTo.shown();
  S().anyLinks = true;
  return true;
}

bool renameFile(const std::u16string& path, const std::u16string& to, bool native) {
  Target from = must(path, native), dest = must(to, native);
  const Node* n = find(from.key());
  if (!n || n->folder) throw std::invalid_argument("sim: no such file " + utf8(path));
  if (find(dest.key()) || !parentIsFolder(dest) || dest.drive() != from.drive())
    throw std::invalid_argument("sim: the file cannot be moved to " + utf8(to));
  // The other program's rename asks what MoveFileW asks.
  if (refusal(*n, Need::Rename)) return false;
  moveTree(from.key(), dest.shown());
  return true;
}

bool fileExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n && !n->folder;
}

bool folderExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n && n->folder;
}

std::optional<std::string> fileContent(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  if (!n || n->folder) return std::nullopt;
  return n->bytes;
}

DWORD fileAttributes(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n ? n->attributes : 0xFFFFFFFFu;
}

std::vector<std::u16string> allFiles() {
  std::vector<std::u16string> out;
  for (const auto& [key, n] : S().files)
    if (!n.folder) out.push_back(n.path);
  return out;
}

void setFreeSpace(const std::u16string& drive, std::optional<std::uint64_t> bytes) {
  Target t = must(drive.substr(0, 2) + u"\\", true);
  std::u16string key(t.key().substr(0, t.ends[0]));
  if (bytes) S().driveCapacity[key] = bytesOnDrive(key) + *bytes;
  else S().driveCapacity.erase(key);
}

// An empty folder is one the platform does not deliver: its query returns 0.
void setWindowsDir(const std::u16string& path) {
  S().windowsDir = path;
  if (!path.empty()) addFolder(path, true);
}
void setSystemDir(const std::u16string& path) {
  S().systemDir = path;
  if (!path.empty()) addFolder(path);
}
void setTempDir(const std::u16string& path) {
  S().tempDir = path;
  if (!path.empty()) addFolder(path);
}

}  // namespace sim
