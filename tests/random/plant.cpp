// Randomised hosts: how a host is planted on the simulated host, described, or written
// out as a scenario for both runners.
#include <sstream>

#include "app/run.h"
#include "tests/random/random_host.h"

#include <nlohmann/json.hpp>

namespace hc::random {

void Plant(const RandomHost& h) {
  sim::reset();
  ResetProcessRecords();
  sim::setWindowsDir(h.windowsDelivered ? h.windowsDir : u"");
  sim::addFolder(h.windowsDir, true);
  sim::setSystemDir(h.systemDelivered ? h.systemDir : u"");
  sim::addFolder(h.systemDir);
  sim::setHost64(h.host64);
  sim::setVersion(*sim::namedVersion(h.version, h.host64));
  sim::setCommandLine(h.commandLine);
  sim::setAdministrator(h.administrator);
  sim::setStationVisible(h.stationVisible);
  sim::setSession(h.session);
  sim::setConsoleSession(h.consoleSession);
  sim::setTempDir(h.tempDelivered ? h.tempDir : u"");
  sim::addFolder(h.tempDir);
  sim::setShellFolder(40, h.profileDelivered ? std::optional(h.profileDir) : std::nullopt);
  sim::setShellFolder(32, h.cacheDelivered ? std::optional(h.cacheDir) : std::nullopt);
  if (h.ownImage) sim::setOwnProcess(sim::addProcess(*h.ownImage));
  for (const auto& l : h.links) {
    // A folder every host has (one of the user's own) is moved aside for the link.
    if (l.junction && sim::folderExists(l.path)) sim::swapFolderForJunction(l.path, l.path + u".moved", l.target);
    else if (l.junction) sim::addJunction(l.path, l.target);
    else sim::addFileLink(l.path, l.target);
  }
  // Another user's profile behind a link has its hive file where the link leads.
  for (const auto& p : h.profiles)
    sim::addProfile(p.sid, p.folder, p.behindLink ? u"" : p.folder, p.loaded);
  sim::addFolder(h.profileDir);
  sim::addFolder(h.cacheDir);
  for (const auto& f : h.folders) {
    sim::addFolder(f.path);
    if (f.withFile) sim::addFile(f.path + u"\\inner.dat", Bytes(f.path + u"\\inner.dat", 600,
                                                                 !AdministratorsOnly(h, NativePath(h, f.path))));
  }
  for (const auto& f : h.files) {
    const std::u16string where = f.native ? Canon(f.path) : NativePath(h, f.path);
    sim::addFile(f.path, Bytes(f.path, f.size, !AdministratorsOnly(h, where)), f.native);
    if (f.lock != sim::Lock::None) sim::lockFile(f.path, f.lock, f.native);
    if (f.undeletable) sim::setUndeletable(f.path, f.native);
    if (f.unreadable) sim::setUnreadable(f.path, f.native);
    if (f.hidden || f.readOnly)
      sim::setAttributes(f.path, (f.hidden ? win::FILE_ATTRIBUTE_HIDDEN : 0) |
                                     (f.readOnly ? win::FILE_ATTRIBUTE_READONLY : 0) | win::FILE_ATTRIBUTE_ARCHIVE,
                         f.native);
  }
  for (const auto& l : h.hardLinks) sim::addHardLink(l.path, l.existing);
  for (const auto& v : h.values) sim::setStringValue(v.root, v.key, v.name, u"planted");
  for (const auto& k : h.keys) {
    sim::addKey(k.root, k.key);
    sim::setStringValue(k.root, k.key, u"Data", u"x");
    if (k.denyDelete) sim::denyDelete(k.root, k.key);
    if (k.denyFullAccess) sim::denyAccess(k.root, k.key, win::KEY_READ);
  }
  for (const auto& l : h.registryLinks) {
    sim::setStringValue(l.targetRoot, l.target, u"Data", u"victim");
    sim::setStringValue(l.targetRoot, l.target + u"\\Child", u"Inner", u"victim");
    sim::addRegistryLink(l.root, l.path, l.targetRoot, l.target);
  }
  if (const auto& swap = h.keySwap) {
    sim::setStringValue(swap->targetRoot, swap->target, u"Data", u"victim");
    if (swap->targetHasSubkey) sim::setStringValue(swap->targetRoot, swap->target + u"\\Child", u"Inner", u"victim");
  }
  for (const auto& p : h.processes) {
    sim::ProcessOptions options;
    options.unkillable = p.unkillable;
    options.native64 = p.native64;
    options.guarded = p.guarded;
    sim::addProcess(p.image, options);
  }
  if (h.freeSpace) sim::setFreeSpace(h.systemDir.substr(0, 2), *h.freeSpace);
  sim::setFailedCopiesRemoved(h.failedCopiesRemoved);
  for (const auto& f : h.faults) sim::failCall(f.name, f.countdown, f.persistent);
}

// A JSON description of the host that reproduces a failure.
std::string Describe(const RandomHost& h) {
  auto q = [](const std::u16string& s) {
    std::string out = "\"";
    for (char c : U8(s)) out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  auto root = [](HKEY r) {
    return r == win::HKEY_LOCAL_MACHINE ? "HKLM" : r == win::HKEY_CURRENT_USER ? "HKCU" : r == win::HKEY_USERS ? "HKU" : "HKCR";
  };
  auto folder = [&](const char* name, const std::u16string& path, bool delivered) {
    return std::string("\"") + name + "\": " + q(path) + (delivered ? "" : " (not delivered)") + ", ";
  };
  std::ostringstream o;
  o << "{\n  \"seed\": " << h.seed << ",\n  \"windows\": \"" << h.version << "\",\n  \"bits\": "
    << (h.host64 ? 64 : 32) << ",\n  \"commandLine\": " << q(h.commandLine)
    << (h.administrator ? "" : ",\n  \"administrator\": false")
    << (h.session == 1 ? "" : ",\n  \"seat\": {\"stationVisible\": " + std::string(h.stationVisible ? "true" : "false") +
                                 ", \"session\": " + std::to_string(h.session) +
                                 ", \"consoleSession\": " + std::to_string(h.consoleSession) + "}")
    << (h.ownImage ? ",\n  \"ownImage\": " + q(*h.ownImage) : "") << ",\n  \"folders\": {"
    << folder("windows", h.windowsDir, h.windowsDelivered) << folder("system", h.systemDir, h.systemDelivered)
    << folder("temp", h.tempDir, h.tempDelivered) << folder("profile", h.profileDir, h.profileDelivered)
    << folder("cache", h.cacheDir, h.cacheDelivered) << "},\n  \"links\": [\n";
  for (const auto& l : h.links)
    o << "    {\"path\": " << q(l.path) << ", \"" << (l.junction ? "junction" : "link") << "\": " << q(l.target) << "},\n";
  o << "  ],\n  \"profiles\": [\n";
  for (const auto& p : h.profiles)
    o << "    {\"sid\": " << q(p.sid) << ", \"folder\": " << q(p.folder) << ", \"loaded\": "
      << (p.loaded ? "true" : "false") << (p.behindLink ? ", \"junction\": " + q(p.linkTarget) : "") << "},\n";
  o << "  ],\n  \"hardLinks\": [\n";
  for (const auto& l : h.hardLinks) o << "    {\"path\": " << q(l.path) << ", \"secondNameOf\": " << q(l.existing) << "},\n";
  o << "  ],\n";
  if (h.swap)
    o << "  \"swap\": {\"folder\": " << q(h.swap->folder) << ", \"aside\": " << q(h.swap->aside)
      << ", \"junction\": " << q(h.swap->target) << ", \"moment\": " << h.swap->moment
      << (h.swap->anyCall ? ", \"anyCall\": true" : "") << "},\n";
  if (const auto& k = h.keySwap)
    o << "  \"keySwap\": {\"key\": \"" << root(k->root) << "\\\\" << q(k->key).substr(1) << ", \"tree\": " << q(k->tree)
      << ", \"linkTo\": \"" << root(k->targetRoot) << "\\\\" << q(k->target).substr(1)
      << (k->targetHasSubkey ? ", \"targetHasSubkey\": true" : "") << ", \"moment\": " << k->moment
      << (k->anyCall ? ", \"anyCall\": true" : "") << "},\n";
  if (h.freeSpace)
    o << "  \"freeSpace\": " << *h.freeSpace << (h.failedCopiesRemoved ? ", \"failedCopiesRemoved\": true" : "") << ",\n";
  o << "  \"files\": [\n";
  for (const auto& f : h.folders)
    o << "    {\"path\": " << q(f.path) << ", \"folder\": true" << (f.withFile ? ", \"withFile\": true" : "") << "},\n";
  for (const auto& f : h.files)
    o << "    {\"path\": " << q(f.path) << ", \"size\": " << f.size
      << (f.lock == sim::Lock::InUse          ? ", \"locked\": \"read\""
          : f.lock == sim::Lock::Exclusive    ? ", \"locked\": \"exclusive\""
          : f.lock == sim::Lock::Image        ? ", \"locked\": \"image\""
          : f.lock == sim::Lock::SharesDelete ? ", \"locked\": \"sharesDelete\""
                                              : "")
      << (f.undeletable ? ", \"undeletable\": true" : "") << (f.unreadable ? ", \"unreadable\": true" : "")
      << (f.hidden ? ", \"hidden\": true" : "") << (f.readOnly ? ", \"readOnly\": true" : "")
      << (f.native ? ", \"native\": true" : "") << "},\n";
  o << "  ],\n  \"registry\": [\n";
  for (const auto& v : h.values) o << "    {\"key\": \"" << root(v.root) << "\\\\" << q(v.key).substr(1) << ", \"value\": " << q(v.name) << "},\n";
  for (const auto& k : h.keys)
    o << "    {\"key\": \"" << root(k.root) << "\\\\" << q(k.key).substr(1) << (k.denyDelete ? ", \"denyDelete\": true" : "")
      << (k.denyFullAccess ? ", \"readOnly\": true" : "") << "},\n";
  for (const auto& l : h.registryLinks)
    o << "    {\"key\": \"" << root(l.root) << "\\\\" << q(l.path).substr(1) << ", \"linkTo\": \"" << root(l.targetRoot)
      << "\\\\" << q(l.target).substr(1) << "},\n";
  o << "  ],\n  \"processes\": [";
  for (const auto& p : h.processes)
    o << "{\"image\": " << q(p.image) << (p.unkillable ? ", \"unkillable\": true" : "")
      << (p.native64 ? ", \"native64\": true" : "") << (p.guarded ? ", \"guarded\": true" : "") << "}, ";
  o << "],\n";
  if (h.reuse)
    o << "  \"reuse\": {\"process\": " << h.reuse->process << ", \"moment\": " << h.reuse->moment
      << ", \"newcomer\": " << q(h.reuse->newcomer) << "},\n";
  o << "  \"faults\": [";
  for (const auto& f : h.faults)
    o << "{\"call\": \"" << f.name << "\", \"countdown\": " << f.countdown << (f.persistent ? ", \"persistent\": true" : "") << "}, ";
  o << "]\n}\n";
  return o.str();
}


namespace {
// The usual folders of a host, longest first, and the tokens scenarios name them by.
const std::pair<const char16_t*, const char*> kFolderTokens[] = {
    {u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", "%cache%"},
    {u"C:\\Users\\user\\AppData\\Local\\Temp\\", "%temp%"},
    {u"C:\\Windows\\system32", "%system%"},
    {u"C:\\Users\\user", "%profile%"},
    {u"C:\\Windows", "%windows%"},
    {u"C:", "%drive%"},
};

std::string Tokenized(const std::u16string& path) {
  for (const auto& [folder, token] : kFolderTokens) {
    const std::u16string f = folder;
    if (Fold(path.substr(0, f.size())) == Fold(f)) return token + U8(path.substr(f.size()));
  }
  return U8(path);
}

const char* RootName(HKEY root) {
  return root == win::HKEY_LOCAL_MACHINE ? "HKLM" : root == win::HKEY_CURRENT_USER ? "HKCU" : "HKCR";
}
}  // namespace

std::string ToScenario(const RandomHost& h) {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["about"] = "Randomised host " + std::to_string(h.seed) + ", made for both runners to agree on.";
  doc["windows"] = h.version;
  doc["host64"] = h.host64;
  const std::u16string line = h.commandLine;
  const size_t blank = line.find(u' ', line[0] == u'"' ? line.find(u'"', 1) : 0);
  if (blank != std::u16string::npos) doc["tail"] = U8(line.substr(blank + 1));
  doc["libraries"] = "none";  // the host plants its own, clean or not
  Json files = Json::array();
  for (const auto& f : h.folders) {
    if (f.withFile) files.push_back({{"path", Tokenized(f.path + u"\\inner.dat")}, {"size", 600}});
    else files.push_back({{"path", Tokenized(f.path)}, {"folder", true}});
  }
  for (const auto& f : h.files) {
    Json file = {{"path", Tokenized(f.path)}, {"size", f.size}};
    if (f.lock == sim::Lock::Exclusive) file["lock"] = "exclusive";
    if (f.lock == sim::Lock::InUse) file["lock"] = "read";
    files.push_back(file);
  }
  doc["files"] = files;
  Json registry = Json::array();
  for (const auto& v : h.values)
    registry.push_back({{"key", std::string(RootName(v.root)) + "\\" + U8(v.key)}, {"values", {{U8(v.name), "planted"}}}});
  for (const auto& k : h.keys)
    registry.push_back({{"key", std::string(RootName(k.root)) + "\\" + U8(k.key)}, {"values", {{"Data", "x"}}}});
  doc["registry"] = registry;
  Json processes = Json::array();
  for (const auto& p : h.processes) processes.push_back({{"image", U8(p.image)}});
  doc["processes"] = processes;
  doc["expect"] = Json::object();
  return doc.dump(2) + "\n";
}

}  // namespace hc::random
