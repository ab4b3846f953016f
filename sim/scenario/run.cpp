// A scenario on the simulated host: the host is set up as the file says, the cleaner's
// whole run is made, and what can be seen of it afterwards is gathered as facts. Also
// the plan from which the Wine runner sets up the same host.
#include <cstring>
#include <set>

#include "actions/actions.h"
#include "app/run.h"
#include "env/environment.h"
#include "sim/scenario/scenario.h"

namespace sim::scenario {

namespace {

// The simulated host's folders, set outright so that tokens mean known paths.
const Folders kSimFolders = {
    {"windows", "C:\\Windows"},
    {"system", "C:\\Windows\\system32"},
    {"temp", "C:\\Users\\user\\AppData\\Local\\Temp\\"},
    {"profile", "C:\\Users\\user"},
    {"cache", "C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {"drive", "C:"},
};

// The folders of one scenario's host: the usual ones, or a Windows folder of its own
// with its system folder and drive.
Folders SimFolders(const Scenario& s) {
  Folders f = kSimFolders;
  // With a windowsFolder of "D:\WINNT" the system folder becomes "D:\WINNT\system32" and the drive
  // "D:", while temp, profile and cache keep their usual paths on C:. ReadHost has checked that
  // the text starts with a letter and a colon, so its first two characters are the drive.
  if (!s.windowsFolder.empty()) {
    f["windows"] = s.windowsFolder;
    f["system"] = s.windowsFolder + "\\system32";
    f["drive"] = s.windowsFolder.substr(0, 2);
  }
  return f;
}

// SplitKey lets through these three roots and HKLM, so for a planted key the last return stands
// for HKLM. A new root has to be added in both places, or it would be read as HKLM here.
win::HKEY RootKey(const std::string& root) {
  if (root == "HKCR") return win::HKEY_CLASSES_ROOT;
  if (root == "HKCU") return win::HKEY_CURRENT_USER;
  if (root == "HKU") return win::HKEY_USERS;
  return win::HKEY_LOCAL_MACHINE;
}

// Each byte gives two lower-case digits, the high half first: 0xE9 becomes "e9". The bytes are
// taken as unsigned char because a negative char would index before the start of the digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  return Hex(std::string(bytes.begin(), bytes.end()));
}

// Contents up to this size are facts; larger files are known by their size.
constexpr size_t kContentFact = 256;

// Every file, key and value the scenario plants or names, once each; a planted registry
// link is observed as itself.
std::vector<Ref> Observed(const Scenario& s) {
  // The order is that of first naming: files, each key followed by its values, then the four lists
  // of expectations. Of two Refs with one id the first stays, so an expectation with the id of a
  // planted link does not displace the Ref that carries the link flag.
  std::vector<Ref> out;
  std::set<std::string> seen;
  auto add = [&](const Ref& r) {
    if (seen.insert(r.id()).second) out.push_back(r);
  };
  for (const auto& f : s.files) {
    Ref r;
    r.path = f.path;
    r.native = f.native;
    add(r);
  }
  for (const auto& k : s.keys) {
    Ref r;
    r.kind = Ref::Key;
    r.root = k.root;
    r.path = k.path;
    r.native = k.native;
    r.link = !k.linkPath.empty();
    add(r);
    for (const auto& v : k.values) {
      // The key's Ref is turned into one for its value, so root, path and native carry over. The
      // link flag is false here, since ReadKeySpec refuses values in a link.
      r.kind = Ref::Value;
      r.value = v.name;
      add(r);
    }
  }
  const Expectations& x = s.expect;
  for (const auto* list : {&x.gone, &x.stay, &x.rebootGone, &x.rebootStay})
    for (const auto& r : *list) add(r);
  return out;
}

// The facts describe the host at the moment of the call, keyed by the Ref's id. RunOnSim calls
// this before and after the reboot, and both sets have the same ids because Observed depends on
// the scenario alone.
Json ObserveItems(const Scenario& s) {
  const Folders folders = SimFolders(s);
  Json items = Json::object();
  for (const Ref& r : Observed(s)) {
    Json fact;
    if (r.kind == Ref::File) {
      std::u16string path = utf16(Expand(r.path, folders));
      auto content = fileExists(path, r.native) ? fileContent(path, r.native) : std::nullopt;
      // No content does not settle that nothing is there: the folder branch below may set this
      // back to true.
      fact["exists"] = content.has_value();
      if (content) {
        fact["size"] = content->size();
        // A file of 256 bytes shows its content as 512 hex digits; one of 257 bytes shows its size
        // and attributes alone.
        if (content->size() <= kContentFact) fact["content"] = Hex(*content);
        fact["attributes"] = AttributeNames(fileAttributes(path, r.native) & kAttributeMask);
      } else if (folderExists(path, r.native)) {
        fact["exists"] = true;
        fact["folder"] = true;
      }
    } else if (r.kind == Ref::Key && r.link) {
      // The key at that name, not its target: a link that leads nowhere is still there.
      const bool link = isRegistryLink(RootKey(r.root), utf16(r.path), r.native);
      fact["exists"] = link || keyExists(RootKey(r.root), utf16(r.path), r.native);
      if (link) fact["link"] = true;
    } else if (r.kind == Ref::Key) {
      fact["exists"] = keyExists(RootKey(r.root), utf16(r.path), r.native);
    } else {
      auto v = value(RootKey(r.root), utf16(r.path), utf16(r.value), r.native);
      fact["exists"] = v.has_value();
      if (v) {
        fact["type"] = v->type;
        fact["data"] = Hex(v->data);
      }
    }
    items[r.id()] = fact;
  }
  return items;
}

// An entry without a target is a deletion at boot and gets neither "to" nor "replace".
// NormalizeFacts tells the two kinds apart by whether "to" is there, so an empty "to" must not be
// written.
Json PendingFacts() {
  Json out = Json::array();
  for (const auto& p : pendingRenames()) {
    Json entry = {{"from", utf8(p.from)}};
    if (!p.to.empty()) {
      entry["to"] = utf8(p.to);
      entry["replace"] = p.replace;
    }
    out.push_back(entry);
  }
  return out;
}

// The cleaner as a new process: its records zeroed, no look-up made yet.
void FreshCleanerProcess() { hc::ResetProcessRecords(); }

// Null means that no entry of kLocks has this lock: SetUpOnSim then sets none and Plan writes an
// empty name. The loop binds by reference because the address of a copy would be dead on return.
const NamedLock* Named(Lock lock) {
  for (const auto& l : kLocks)
    if (l.lock == lock) return &l;
  return nullptr;
}

// The programs that held planted files end with the run, as the harness ends them under
// Wine before it looks: a file whose deletion waited for its holder goes then.
void EndHolders(const Scenario& s, const Folders& folders) {
  // A held file that the run has already removed is skipped, as there is nothing left to unlock.
  // RunOnSim must call this before ObserveItems, or the facts would show files that go once their
  // holder ends.
  for (const auto& f : s.files) {
    std::u16string path = utf16(Expand(f.path, folders));
    if (f.lock != Lock::None && fileExists(path, f.native)) lockFile(path, sim::Lock::None, f.native);
  }
}

// Another program's moves after the run, each "made" or "refused" by the host.
Json MakeSwaps(const Scenario& s, const Folders& folders) {
  // One answer for each move, in the scenario's order, so the answer at index i belongs to
  // s.beforeReboot[i]. A refused move does not stop those after it.
  Json out = Json::array();
  for (const auto& swap : s.beforeReboot) {
    bool made = swapFolderForJunction(utf16(Expand(swap.folder, folders)), utf16(Expand(swap.aside, folders)),
                                      utf16(Expand(swap.junction, folders)));
    out.push_back(made ? "made" : "refused");
  }
  return out;
}

}  // namespace

void SetUpOnSim(const Scenario& s, std::map<std::string, DWORD>& pids) {
  // The simulated host is shared state, so what an earlier scenario left must go before anything
  // is set.
  reset();
  const Folders folders = SimFolders(s);
  // The result is dereferenced without a test: ReadHost has already refused any pair of version
  // name and host64 that namedVersion does not know.
  setVersion(*namedVersion(s.windows, s.host64));
  setWindowsDir(utf16(folders.at("windows")));
  setSystemDir(utf16(folders.at("system")));
  if (s.host64) setHost64(true);
  setTempDir(utf16(folders.at("temp")));
  // The shell folders get the same paths as the tokens, so that a folder the cleaner asks the
  // shell for and one written as a token in the scenario are the same place.
  setShellFolder(0x28, utf16(folders.at("profile")));
  setShellFolder(0x20, utf16(folders.at("cache")));
  setShellFolder(0x24, utf16(folders.at("windows")));
  setShellFolder(0x25, utf16(folders.at("system")));
  setCommandLine(utf16(Expand(s.commandLine, folders)));
  setAdministrator(s.administrator);
  // Session Manager holds the boot-time list: reading it only, no program may add to it.
  if (s.bootListRefused)
    denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ);

  // Holds the item being planted, so that the catch below can name it. It must be set before the
  // first call that may throw for that item.
  std::string what;
  try {
    for (const auto& f : s.files) {
      what = f.path;
      std::u16string path = utf16(Expand(f.path, folders));
      // ReadFileSpec allows at most one of the first four kinds, so their order is free. Content
      // has to be tested before size, because a file given by content has its size filled in too.
      // Empty content still counts as content.
      if (f.folder) addFolder(path, f.native);
      else if (!f.junction.empty()) addJunction(path, utf16(Expand(f.junction, folders)), f.native);
      else if (!f.link.empty()) addFileLink(path, utf16(Expand(f.link, folders)), f.native);
      else if (!f.hardLink.empty()) addHardLink(path, utf16(Expand(f.hardLink, folders)), f.native);
      else if (f.content) addFile(path, *f.content, f.native);
      else addFileOfSize(path, f.size, f.native);
      // Attributes and locks belong to a file that is already there, so they follow the planting.
      if (f.attributes) setAttributes(path, f.attributes, f.native);
      if (const NamedLock* l = Named(f.lock)) lockFile(path, l->host, f.native);
    }
    for (const auto& k : s.keys) {
      what = k.root + "\\" + k.path;
      if (!k.linkPath.empty()) {
        addRegistryLink(RootKey(k.root), utf16(k.path), RootKey(k.linkRoot), utf16(k.linkPath), k.native);
        // A link carries no values of its own, so nothing more is planted for it.
        continue;
      }
      // The key is added by itself first, so that one listed without values exists as well.
      addKey(RootKey(k.root), utf16(k.path), k.native);
      for (const auto& v : k.values)
        setValue(RootKey(k.root), utf16(k.path), utf16(v.name), v.type, v.data, k.native);
    }
  } catch (const std::exception& e) {
    throw Error(s.file + ": the simulated host refuses " + what + ": " + e.what());
  }
  for (const auto& p : s.processes) {
    ProcessOptions options;
    options.native64 = p.native;
    // The label, not the image, is the key: two processes of one image are "a.exe#1" and
    // "a.exe#2", and RunOnSim looks up each pid by it.
    pids[p.label] = addProcess(utf16(p.image), options);
  }
}

Json RunOnSim(const Scenario& s, std::vector<Op>* log, std::vector<Op>* rebootLog) {
  std::map<std::string, DWORD> pids;
  SetUpOnSim(s, pids);
  FreshCleanerProcess();
  // Set-up may have logged operations of its own, so the run's log starts at this count. With 12
  // operations before and 42 after, the run made those from index 12 to 41.
  size_t start = ops().size();
  int status = hc::RunCleaner();
  std::vector<Op> all = ops();
  std::vector<Op> run(all.begin() + static_cast<long>(start), all.end());
  if (log) *log = run;

  Json raw;
  // NormalizeFacts needs these folders to turn paths back into tokens, and throws when they are
  // missing.
  raw["folders"] = SimFolders(s);
  raw["exitCode"] = status;
  raw["boxes"] = Json::array();
  for (const auto& b : boxes())
    raw["boxes"].push_back({{"text", utf8(b.text)}, {"title", utf8(b.title)}, {"style", b.style}});
  raw["debug"] = Json::array();
  for (const auto& line : debugLines()) raw["debug"].push_back(utf8(line));
  raw["probes"] = Json::array();
  for (const auto& op : run)
    if (op.name == "PathFileExistsW" && !op.args.empty()) raw["probes"].push_back(op.args[0]);
  raw["processes"] = Json::object();
  // Exit code 0xFFFFFFFF is told as plain "ended"; any other is spelled out, so a process that
  // left with code 1 reads "ended with exit code 1" and does not pass for an "ended" one. A
  // process that is not running and has no known code is told as code 0.
  for (const auto& p : s.processes) {
    DWORD pid = pids[p.label];
    auto code = exitCode(pid);
    if (processRunning(pid)) raw["processes"][p.label] = "alive";
    else if (code && *code == 0xFFFFFFFFu) raw["processes"][p.label] = "ended";
    else raw["processes"][p.label] = "ended with exit code " + std::to_string(code.value_or(0));
  }
  // The order from here on matters: holders end, then items and pending renames are read, and the
  // other program moves folders last. Moving them earlier would mix its work into the facts about
  // the run.
  EndHolders(s, SimFolders(s));
  raw["items"] = ObserveItems(s);
  raw["pending"] = PendingFacts();
  raw["beforeReboot"] = MakeSwaps(s, SimFolders(s));

  if (s.expect.reboot) {
    // Counted after the swaps, so that rebootLog holds what the reboot did and not the moves
    // before it. Without an expected reboot rebootLog is left as the caller gave it.
    size_t before = ops().size();
    reboot();
    if (rebootLog) {
      all = ops();
      rebootLog->assign(all.begin() + static_cast<long>(before), all.end());
    }
    raw["afterReboot"] = {{"items", ObserveItems(s)}, {"pending", PendingFacts()}};
  }
  return NormalizeFacts(raw);
}

// Paths go out with their tokens unexpanded, since the Wine host has folders of its own. An
// administrator set to false, windowsFolder and a file's "link" are not written: Parse accepts
// them only with simOnly.
Json Plan(const Scenario& s) {
  Json plan;
  plan["name"] = s.name;
  plan["file"] = s.file;
  plan["onWine"] = s.onWine;
  plan["windows"] = s.windows;
  plan["host64"] = s.host64;
  plan["program"] = kProgramPath;
  plan["commandLine"] = s.commandLine;
  plan["bootListRefused"] = s.bootListRefused;
  plan["files"] = Json::array();
  for (const auto& f : s.files) {
    Json file = {{"path", f.path}, {"native", f.native}, {"size", f.size}, {"lock", Named(f.lock) ? Named(f.lock)->name : ""},
                 {"attributes", f.attributes}, {"folder", f.folder}};
    // Size is written for every file, but content only where the scenario gave it; its absence
    // tells the runner to go by the size.
    if (f.content) file["content"] = Hex(*f.content);
    if (!f.junction.empty()) file["junction"] = f.junction;
    if (!f.hardLink.empty()) file["hardLink"] = f.hardLink;
    plan["files"].push_back(file);
  }
  plan["registry"] = Json::array();
  for (const auto& k : s.keys) {
    Json key = {{"root", k.root}, {"path", k.path}, {"native", k.native}, {"values", Json::array()}};
    for (const auto& v : k.values)
      key["values"].push_back({{"name", v.name}, {"type", v.type}, {"data", Hex(v.data)}});
    if (!k.linkPath.empty()) key["link"] = {{"root", k.linkRoot}, {"path", k.linkPath}};
    plan["registry"].push_back(key);
  }
  plan["processes"] = Json::array();
  for (const auto& p : s.processes) plan["processes"].push_back({{"label", p.label}, {"image", p.image}, {"native", p.native}});
  plan["observe"] = Json::array();
  // The same list as in ObserveItems, so facts gathered under Wine can carry the same ids as those
  // of the simulated host.
  for (const Ref& r : Observed(s)) {
    const char* kind = r.kind == Ref::File ? "file" : r.kind == Ref::Key ? "key" : "value";
    Json o = {{"id", r.id()}, {"kind", kind}, {"path", r.path}, {"native", r.native}};
    if (r.kind != Ref::File) o["root"] = r.root;
    if (r.kind == Ref::Value) o["value"] = r.value;
    if (r.link) o["link"] = true;
    plan["observe"].push_back(o);
  }
  plan["beforeReboot"] = Json::array();
  for (const auto& swap : s.beforeReboot)
    plan["beforeReboot"].push_back({{"swap", swap.folder}, {"aside", swap.aside}, {"junction", swap.junction}});
  plan["reboot"] = s.expect.reboot;
  return plan;
}

// Works on a copy, so facts not touched here, such as items and boxes, pass through unchanged.
// Lists missing from the raw facts become empty ones.
Json NormalizeFacts(const Json& raw) {
  Json facts = raw;
  Folders folders = raw.at("folders").get<Folders>();
  for (const char* list : {"debug", "probes"}) {
    Json out = Json::array();
    for (const auto& line : raw.value(list, Json::array())) out.push_back(Tokenize(line.get<std::string>(), folders));
    facts[list] = out;
  }
  // Pending paths go through CanonicalPath, which also evens out case and slashes, while debug
  // lines and probes keep their spelling after the token.
  auto pending = [&](const Json& in) {
    Json out = Json::array();
    for (const auto& p : in) {
      Json entry = {{"from", CanonicalPath(p.at("from").get<std::string>(), folders)}};
      if (p.contains("to")) {
        entry["to"] = CanonicalPath(p["to"].get<std::string>(), folders);
        entry["replace"] = p.value("replace", false);
      }
      out.push_back(entry);
    }
    return out;
  };
  facts["pending"] = pending(raw.value("pending", Json::array()));
  facts["beforeReboot"] = raw.value("beforeReboot", Json::array());
  // Tested first, because indexing facts would otherwise create an afterReboot for a run that had
  // none.
  if (raw.contains("afterReboot"))
    facts["afterReboot"]["pending"] = pending(raw["afterReboot"].value("pending", Json::array()));
  return facts;
}

}  // namespace sim::scenario
