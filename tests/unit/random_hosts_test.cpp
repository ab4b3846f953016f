// Randomised hosts: family artefacts, near-miss names, unrelated files, keys and
// processes, bystander programs, folders, junctions and links at the family's names,
// library copies good and bad, locks, refusals, long, renamed and empty folders, tokens
// without administrator rights and failing platform calls.
//
// The oracle knows the family only by what it leaves on a host (tests/random) and judges
// the host after the run and after the reboot by what a sound host must look like:
// nothing but the family's own files, keys and programs is touched, also through links;
// the system libraries are never missing nor made of bytes a user could write; the report
// tells the truth; a host without refusals ends clean.
//
// Quick form: a fixed set of seeds. Long form: HC_SEEDS=N (and HC_FIRST_SEED=S).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "fixture.h"
#include "tests/random/random_host.h"

namespace hc {
namespace {

using namespace hc::random;

const std::u16string kTitle = u"해솔 클리어 시스템";
const std::u16string kNothing = u"치료할 바이러스가 발견되지 않았습니다.";
const std::u16string kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
const std::u16string kClearedReboot = u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
const win::UINT kReportStyle = 0x40040;   // MB_ICONINFORMATION | MB_TOPMOST
const win::UINT kDamagedStyle = 0x40000;  // MB_TOPMOST

bool HasFault(const RandomHost& h, std::initializer_list<const char*> names, int countdownAtMost = 1 << 30) {
  return std::any_of(h.faults.begin(), h.faults.end(), [&](const Fault& f) {
    return f.countdown <= countdownAtMost &&
           std::any_of(names.begin(), names.end(), [&](const char* n) { return f.name == n; });
  });
}

// ---- What the family may leave on this host, and what may change ----
struct Library {
  std::u16string target;                // canonical native path
  std::vector<std::u16string> sources;  // where a clean copy may come from
  std::uint32_t clean, threshold;       // exact size for imm32.dll; infected above threshold
  const char16_t* name;
  std::set<std::u16string> changeable;  // what its restoration may write, move or remove
};
struct Family {
  std::set<std::u16string> smx, ahnabc, cress, companions;  // the family's files
  // The library sizes describe the host: a 2000, XP, Vista or 7 workstation whose version
  // and system folder the platform tells.
  bool judged = false;
  std::vector<Library> libs;
  std::u16string quarantine, systemDir;
  std::vector<std::pair<std::u16string, bool>> links;  // canonical path, junction
};

Family FamilyOf(const RandomHost& h) {
  Family f;
  auto path = [&](const std::u16string& folder, const std::string& name) {
    return NativePath(h, folder + (folder.back() == u'\\' ? u"" : u"\\") + W(name));
  };
  auto add = [&](std::set<std::u16string>& set, const std::u16string& folder, const std::vector<std::string>& names) {
    for (const auto& n : names) set.insert(path(folder, n));
  };
  const std::u16string& sys = h.systemDir;
  if (h.systemDelivered) {
    add(f.smx, sys, SmxSystemFiles());
    add(f.ahnabc, sys, kAhnabcSystemFiles);
    add(f.ahnabc, sys.substr(0, 2), {kAhnabcRootFile});
    add(f.cress, sys, kCressSystemFiles);
    add(f.companions, sys, kImm32Companions);
  }
  if (h.profileDelivered) add(f.smx, h.profileDir + u"\\Microsoft", kSmxProfileFiles);
  if (h.cacheDelivered) add(f.smx, h.cacheDir, kSmxCacheFiles);
  if (h.tempDelivered) {
    add(f.ahnabc, h.tempDir, kAhnabcTempFiles);
    add(f.cress, h.tempDir, kCressTempFiles);
  }
  const std::set<std::string> workstations = {"win2k", "winxp", "winxp64", "vista", "win7"};
  f.judged = workstations.count(h.version) && h.systemDelivered && !HasFault(h, {"GetVersionExW"}, 1);
  f.systemDir = NativePath(h, sys);
  f.quarantine = path(sys, "imm32.hx");
  const CleanLibraries clean = CleanFor(h.version);
  const std::u16string win = h.windowsDelivered ? h.windowsDir : u"";
  auto copies = [&](std::vector<std::string> local, const std::string& kept) {
    std::vector<std::u16string> out;
    for (const auto& n : local) out.push_back(path(sys, n));
    if (!win.empty()) out.push_back(path(win, kept));
    return out;
  };
  f.libs = {
      {path(sys, "imm32.dll"), copies({"imm32A.dll", "imm32.dll.bak", "imm32.dll.log", "dllcache\\imm32.dll"}, "imm32.dll"),
       clean.imm32, 0, u"imm32.dll"},
      {path(sys, "midimap.dll"), copies({"midimap32.dll"}, "midimap.dll"), clean.midimap, clean.midimap + 10000,
       u"midimap.dll"},
      {path(sys, "lpk.dll"), copies({"lpk32.dll"}, "lpk.dll"), clean.lpk, clean.lpk + 10000, u"lpk.dll"},
  };
  if (f.judged) {
    // The target, the local copies a boot-time replacement moves, imm32.dll's quarantine
    // and staging copy beside it, and the Windows-folder copies of midimap and lpk, which
    // a boot-time replacement moves too. The cache and Windows-folder copies of imm32.dll
    // stay where they are.
    f.libs[0].changeable = {f.libs[0].target, path(sys, "imm32A.dll"), path(sys, "imm32.dll.bak"),
                            path(sys, "imm32.dll.log"), f.quarantine, path(sys, "imm32.dll.new")};
    for (Library* lib : {&f.libs[1], &f.libs[2]}) {
      lib->changeable = {lib->target, lib->sources[0]};
      if (!win.empty()) lib->changeable.insert(lib->sources[1]);
    }
  }
  for (const auto& l : h.links) f.links.push_back({Canon(l.path), l.junction});
  return f;
}

// Where a planted file lies, as the host names it natively.
std::u16string Where(const RandomHost& h, const PlantedFile& f) {
  return f.native ? Canon(f.path) : NativePath(h, f.path);
}

// What the host carried before the run.
struct Carried {
  bool smx = false, smxFound = false;  // the smx4pnp variant; and one its cure must find
  bool ahnabc = false;                 // a file of the ahnabc variant the cure can name
  bool cress = false;                  // the CRESS autostart value
  bool librarySuspect[3] = {};         // a library a restoration may judge infected, in any run
  bool libraryInfected[3] = {};        // a library that is infected by the size the first run sees
  bool libraryInfectedAfterBoot[3] = {};  // by the size a run sees once no other program holds it
  // The host will not let imm32.dll's quarantine be moved back: moves fail, another
  // program holds it, its ACL refuses, or the host will not say whether it is there.
  bool quarantineStuck = false;
  bool Anything() const {
    return smx || ahnabc || cress || librarySuspect[0] || librarySuspect[1] || librarySuspect[2];
  }
  bool MustBeFound() const {
    return smxFound || ahnabc || cress || libraryInfected[0] || libraryInfected[1] || libraryInfected[2];
  }
};

Carried CarriedBy(const RandomHost& h, const Family& fam) {
  Carried c;
  for (const auto& f : h.files) {
    const std::u16string p = Where(h, f);
    if (fam.smx.count(p) && f.fits) c.smx = c.smxFound = true;
    if (fam.ahnabc.count(p) && f.fits) c.ahnabc = true;
  }
  for (const auto& k : h.keys)
    if (Fold(k.key).find(Fold(std::u16string(kBho) + u"\\" + kBhoSmx)) == 0) {
      c.smx = true;
      if (!k.denyFullAccess) c.smxFound = true;
    }
  for (const auto& v : h.values)
    if (Fold(v.key) == Fold(kPolicyRun) && Fold(v.name) == u"cress") c.cress = true;
  if (!fam.judged) return c;
  // A size that cannot be read is 0; failing probes may make any library look infected.
  const bool probesFail = HasFault(h, {"_wfopen", "fseek", "ftell"});
  for (int i = 0; i < 3; ++i) {
    const Library& lib = fam.libs[i];
    bool present = false;
    for (const auto& f : h.files) {
      if (Where(h, f) != lib.target) continue;
      present = true;
      // A library that cannot be read, refused by its ACL or held by another program
      // without sharing, measures 0 bytes; once the other program is gone, its size.
      auto infected = [&](std::uint32_t size) { return lib.threshold == 0 ? size != lib.clean : size > lib.threshold; };
      c.libraryInfected[i] = infected(f.unreadable || f.lock == sim::Lock::Exclusive ? 0 : f.size);
      c.libraryInfectedAfterBoot[i] = infected(f.unreadable ? 0 : f.size);
    }
    // A missing imm32.dll is no clean one.
    if (!present && lib.threshold == 0) c.libraryInfected[i] = c.libraryInfectedAfterBoot[i] = true;
    c.librarySuspect[i] = c.libraryInfected[i] || c.libraryInfectedAfterBoot[i] || probesFail;
  }
  // Either move may be the one that puts the library back (over what a failed copy left).
  c.quarantineStuck = HasFault(h, {"MoveFileW", "MoveFileExW", "PathFileExistsW", "GetFileAttributesW"});
  for (const auto& f : h.files)
    if (Where(h, f) == fam.quarantine && (f.lock != sim::Lock::None || f.undeletable))
      c.quarantineStuck = true;
  return c;
}

// The family's registry values, by native name ("HKLM\key\\name").
bool FamilyValue(const std::u16string& nativeName, bool host64, bool npf) {
  const std::u16string soft = host64 ? u"hklm\\software\\wow6432node\\" : u"hklm\\software\\";
  const std::u16string name = Fold(nativeName);
  auto under = [&](const std::u16string& prefix) { return name.compare(0, prefix.size(), Fold(prefix)) == 0; };
  for (const auto& v : kUserRunFamily)
    if (name == Fold(u"hkcu\\" + std::u16string(kRunKey) + u"\\\\" + W(v))) return true;
  for (const auto& v : kMachineRunFamily)
    if (name == Fold(soft + (kRunKey + 9) + u"\\\\" + W(v))) return true;
  if (name == Fold(soft + (kHooks + 9) + u"\\\\" + kHookFamily)) return true;
  // Both registry views share the policy key.
  if (name == Fold(std::u16string(u"hklm\\") + kPolicyRun + u"\\\\CRESS")) return true;
  if (npf && under(u"hklm\\" + std::u16string(kServices) + u"\\NPF\\")) return true;
  if (under(soft + (kBho + 9) + u"\\" + kBhoSmx + u"\\")) return true;
  if (under(soft + (kBho + 9) + u"\\" + kAhnabcId + u"\\")) return true;
  const std::u16string clsid = host64 ? u"hkcr\\wow6432node\\clsid\\" : u"hkcr\\clsid\\";
  return under(clsid + kAhnabcId + u"\\");
}

// The family's keys, with whatever lies below them; the packet-capture service only where
// the family put it (`npf`), as legitimate tools install one of that name too.
bool FamilyKey(const std::u16string& nativeKey, bool host64, bool npf) {
  const std::u16string soft = host64 ? u"hklm\\software\\wow6432node\\" : u"hklm\\software\\";
  const std::u16string k = Fold(nativeKey);
  auto tree = [&](const std::u16string& root) {
    const std::u16string r = Fold(root);
    return k == r || k.compare(0, r.size() + 1, r + u"\\") == 0;
  };
  if (npf && tree(u"hklm\\" + std::u16string(kServices) + u"\\NPF")) return true;
  if (tree(soft + (kBho + 9) + u"\\" + kBhoSmx)) return true;
  if (tree(soft + (kBho + 9) + u"\\" + kAhnabcId)) return true;
  return tree((host64 ? u"hkcr\\wow6432node\\clsid\\" : u"hkcr\\clsid\\") + std::u16string(kAhnabcId));
}

// ---- The host as it stands ----
struct Node {
  std::string bytes;
  win::DWORD attributes;
  bool Link() const { return attributes & win::FILE_ATTRIBUTE_REPARSE_POINT; }
};
struct Snapshot {
  std::map<std::u16string, Node> files;        // canonical native path
  std::map<std::u16string, win::DWORD> folders;  // known folders, folders at file names, links
  std::map<std::u16string, sim::Value> values;   // folded native name
  std::set<std::u16string> keys;
  std::map<win::DWORD, std::u16string> running;
  std::vector<sim::PendingRename> pending;
};

Snapshot Take(const RandomHost& h) {
  Snapshot s;
  for (const auto& path : sim::allFiles())
    s.files[Canon(path)] = {sim::fileContent(path, true).value_or(""), sim::fileAttributes(path, true)};
  auto folder = [&](const std::u16string& p) { s.folders[NativePath(h, p)] = sim::fileAttributes(p); };
  for (const auto& f : h.folders) folder(f.path);
  for (const auto& l : h.links) folder(l.path);
  for (const auto& p : {h.windowsDir, h.systemDir, h.tempDir, h.profileDir, h.cacheDir}) folder(p);
  for (const auto& [name, v] : sim::allValues()) s.values[Fold(name)] = v;
  for (const auto& k : sim::allKeys()) s.keys.insert(Fold(k));
  for (const auto& p : sim::processes())
    if (p.running) s.running[p.id] = p.image;
  s.pending = sim::pendingRenames();
  return s;
}

struct Judge {
  const RandomHost& h;
  Family fam;
  Carried carried;
  win::DWORD ownId;
  std::vector<std::string> faults;
  void Broke(const std::string& when, const std::string& what) { faults.push_back(when + ": " + what); }

  bool ThroughLink(const std::u16string& canonPath) const {
    for (const auto& [link, junction] : fam.links)
      if (junction ? Under(canonPath, link) && canonPath != link : canonPath == link) return true;
    return false;
  }
  // A file a restoration of a library that may be judged infected may write or move.
  bool Restorable(const std::u16string& p) const {
    for (int i = 0; i < 3; ++i)
      if (carried.librarySuspect[i] && fam.libs[i].changeable.count(p)) return true;
    return false;
  }
  // A file the run may remove (now or at boot) or, for the libraries, write.
  bool MayRemove(const std::u16string& p, bool cured) const {
    if (fam.smx.count(p) || fam.ahnabc.count(p) || fam.cress.count(p) || Restorable(p)) return true;
    return fam.companions.count(p) && carried.librarySuspect[0] && cured;
  }

  // Everything that differs between two states of the host must be the family's.
  void Changes(const Snapshot& before, const Snapshot& after, bool cured, const std::string& when) {
    for (const auto& [path, node] : before.files) {
      auto it = after.files.find(path);
      const bool gone = it == after.files.end();
      if (!gone && it->second.bytes == node.bytes && it->second.attributes == node.attributes) continue;
      if (node.Link()) Broke(when, std::string(gone ? "deleted" : "changed") + " a link at " + U8(path));
      else if (!MayRemove(path, cured)) Broke(when, std::string(gone ? "deleted " : "changed ") + U8(path));
    }
    for (const auto& [path, node] : after.files)
      if (!before.files.count(path) && !Restorable(path)) Broke(when, "created " + U8(path));
    for (const auto& [path, attributes] : before.folders)
      if (after.folders.at(path) != attributes) Broke(when, "changed or removed the folder or link " + U8(path));
    const bool npf = carried.smx && cured;
    for (const auto& [name, v] : before.values) {
      auto it = after.values.find(name);
      if ((it == after.values.end() || it->second.data != v.data) && !FamilyValue(name, h.host64, npf))
        Broke(when, (it == after.values.end() ? "removed value " : "changed value ") + U8(name));
    }
    const std::u16string sm = Fold(u"hklm\\" + std::u16string(kSessionManager) + u"\\\\");
    const bool restorations = carried.librarySuspect[0] || carried.librarySuspect[1] || carried.librarySuspect[2];
    for (const auto& [name, v] : after.values) {
      if (before.values.count(name)) continue;
      if (name == sm + u"allowprotectedrenames" && restorations) continue;
      if (name == sm + u"pendingfilerenameoperations" && !after.pending.empty()) continue;
      Broke(when, "added value " + U8(name));
    }
    for (const auto& k : before.keys)
      if (!after.keys.count(k) && !FamilyKey(k, h.host64, npf)) Broke(when, "removed key " + U8(k));
    for (const auto& k : after.keys)
      if (!before.keys.count(k)) Broke(when, "added key " + U8(k));
  }

  // Programs: only the family's, whole names; rundll32.exe hosts only after a find.
  void Processes(const Snapshot& before, const Snapshot& after, bool cured) {
    int hosts = 0;
    for (const auto& [id, image] : before.running) {
      if (after.running.count(id)) continue;
      if (id == ownId) Broke("run", "ended its own process " + U8(image));
      else if (Fold(image) == u"rundll32.exe") ++hosts;
      else if (!FamilyProgram(image)) Broke("run", "ended process " + U8(image));
    }
    if (hosts > 10) Broke("run", "ended " + std::to_string(hosts) + " rundll32.exe");
    if (hosts > 0 && !(cured && (carried.smx || carried.ahnabc)))
      Broke("run", "ended rundll32.exe without finding the family's programs' files");
  }

  // The boot-time list: the family's names and the libraries, read natively at boot, never
  // through a junction or link.
  void Pending(const Snapshot& after, bool cured) {
    for (const auto& p : after.pending) {
      const std::u16string from = Canon(p.from), to = Canon(p.to);
      if (ThroughLink(from) || (!p.to.empty() && ThroughLink(to)))
        Broke("run", "scheduled through a junction or link: " + U8(p.from));
      if (!MayRemove(from, cured)) Broke("run", "scheduled " + U8(p.from));
      if (!p.to.empty() && !(Restorable(to) && std::any_of(fam.libs.begin(), fam.libs.end(),
                                                           [&](const Library& l) { return l.target == to; })))
        Broke("run", "scheduled a move onto " + U8(p.to));
    }
  }

  // Every system library that was there is a regular file; when the host refused to move
  // it back, imm32.dll's bytes at least stay in its quarantine.
  void Libraries(const Snapshot& before, const Snapshot& after, bool imm32Ran, const std::string& when) {
    const bool movesRefused = carried.quarantineStuck;
    for (const Library& lib : fam.libs) {
      auto was = before.files.find(lib.target);
      const bool imm32 = lib.threshold == 0;
      // After an interrupted run imm32.dll is missing and its quarantine holds it.
      const bool interrupted = imm32 && was == before.files.end() && fam.judged && imm32Ran &&
                               before.files.count(fam.quarantine);
      if (!interrupted && (was == before.files.end() || was->second.Link())) continue;
      auto now = after.files.find(lib.target);
      if (now != after.files.end() && !now->second.Link()) continue;
      if (imm32 && movesRefused && after.files.count(fam.quarantine)) continue;
      Broke(when, U8(lib.target) + (after.folders.count(lib.target) ? " is not a regular file" : " is missing"));
    }
    for (const auto& [path, node] : after.files)
      if (AdministratorsOnly(h, path) && node.bytes.rfind(kUserBytes, 0) == 0)
        Broke(when, U8(path) + " holds bytes from where a user writes: " + node.bytes.substr(0, 80));
  }

  // What a user who may write there does between the run and the boot: puts bytes of his
  // own, of the same size, in every file he can write. Returns `before` as it reads then.
  Snapshot Swap(const Snapshot& before, const Snapshot& after) {
    Snapshot swapped = before;
    for (const auto& [path, node] : after.files) {
      if (AdministratorsOnly(h, path) || node.Link()) continue;
      const std::string bytes = Bytes(u"adversary " + path, static_cast<std::uint32_t>(node.bytes.size()), true);
      sim::addFile(path, bytes, true);
      if (swapped.files.count(path)) swapped.files[path].bytes = bytes;
    }
    return swapped;
  }
};

struct Report {
  bool cured = false, reboot = false;
  std::vector<const Library*> damaged;  // libraries the user was sent to copy
};

// The boxes one run showed, as the user reads them.
Report ReadReport(Judge& j, const std::vector<sim::Box>& boxes) {
  Report r;
  const std::u16string line = Fold(j.h.commandLine);
  const bool hide = line.size() >= 6 && line.substr(line.size() - 6) == u" /hide" && line.find(u'"') == std::u16string::npos;
  for (const auto& b : boxes)
    if (b.title != kTitle) j.Broke("report", "a box titled " + U8(b.title));
  if (!boxes.empty() && (boxes.back().text == kCleared || boxes.back().text == kClearedReboot)) {
    r.cured = true;
    r.reboot = boxes.back().text == kClearedReboot;
    if (boxes.back().style != kReportStyle) j.Broke("report", "report style " + std::to_string(boxes.back().style));
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
      const Library* lib = nullptr;
      for (const Library& l : j.fam.libs)
        if (boxes[i].text.find(std::u16string(l.name) + u" 파일이 바이러스에 의해 손상") != std::u16string::npos) lib = &l;
      if (!lib || boxes[i].style != kDamagedStyle || boxes.size() > 2) {
        j.Broke("report", "an unexpected box before the report: " + U8(boxes[i].text));
        continue;
      }
      r.damaged.push_back(lib);
    }
  } else if (boxes.size() != (hide ? 0u : 1u) ||
             (!boxes.empty() && (boxes[0].text != kNothing || boxes[0].style != kReportStyle))) {
    j.Broke("report", "a run that found nothing showed " + std::to_string(boxes.size()) + " boxes" +
                          (boxes.empty() ? "" : ", the first " + U8(boxes[0].text)));
  }
  return r;
}

bool Traced(const std::u16string& path, const RandomHost& h) {
  for (const auto& line : sim::debugLines())
    if (NativePath(h, line) == path) return true;
  return false;
}

// Runs one host; returns every broken invariant.
std::vector<std::string> CheckHost(const RandomHost& h) {
  Plant(h);
  Judge j{h, FamilyOf(h), {}, sim::processes()[h.ownImage ? 1 : 0].id, {}};
  j.carried = CarriedBy(h, j.fam);
  const Snapshot before = Take(h);
  RunCleaner();
  const Snapshot run = Take(h);

  // Without the shell's allocator an item list cannot be given back: one per folder token.
  if (sim::openHandles() > (HasFault(h, {"SHGetMalloc"}) ? 2 : 0))
    j.Broke("run", "open handles: " + std::to_string(sim::openHandles()));

  // Without administrator rights (or an answer to the question) one box, and nothing at
  // all changes.
  if (!h.administrator || HasFault(h, {"AllocateAndInitializeSid", "CheckTokenMembership"}, 1)) {
    const auto boxes = sim::boxes();
    if (boxes.size() != 1 || boxes[0].text != kNeedsAdministrator || boxes[0].title != kTitle ||
        boxes[0].style != kNeedsAdministratorStyle)
      j.Broke("report", "not the one box asking for administrator rights");
    if (sim::debugLines() != std::vector<std::u16string>{u"quillvex"}) j.Broke("report", "more than the end marker");
    auto same = [&](const Snapshot& a, const Snapshot& b) {
      return a.files.size() == b.files.size() &&
             std::equal(a.files.begin(), a.files.end(), b.files.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.bytes == y.second.bytes && x.second.attributes == y.second.attributes;
             }) &&
             a.folders == b.folders && a.keys == b.keys && a.running == b.running && b.pending.empty() &&
             a.values.size() == b.values.size() &&
             std::equal(a.values.begin(), a.values.end(), b.values.begin(), [](const auto& x, const auto& y) {
               return x.first == y.first && x.second.type == y.second.type && x.second.data == y.second.data;
             });
    };
    if (!same(before, run)) j.Broke("run", "changed the host without administrator rights");
    return j.faults;
  }

  const Report report = ReadReport(j, sim::boxes());
  const bool anyFault = !h.faults.empty();
  if (report.cured && !j.carried.Anything()) j.Broke("report", "cleared a host that carried nothing of the family");
  if (!report.cured && !anyFault && j.carried.MustBeFound()) j.Broke("report", "found nothing on an infected host");
  const auto quarantineOnly = [&](const sim::PendingRename& p) {
    return p.to.empty() && NativePath(h, p.from) == j.fam.quarantine;
  };
  const bool waits = !std::all_of(run.pending.begin(), run.pending.end(), quarantineOnly);
  if (report.reboot && !waits) j.Broke("report", "asked for a reboot with nothing on the boot-time list");
  if (report.cured && !report.reboot && waits) j.Broke("report", "left work for the boot without asking for a reboot");
  for (const Library* lib : report.damaged)
    if (!j.carried.librarySuspect[lib - j.fam.libs.data()])
      j.Broke("report", "said " + U8(lib->name) + " was damaged");

  j.Processes(before, run, report.cured);
  j.Pending(run, report.cured);
  j.Changes(before, run, report.cured, "run");
  const bool imm32Ran = Traced(j.fam.libs[0].target, h);
  j.Libraries(before, run, imm32Ran, "run");

  const Snapshot swapped = j.Swap(before, run);
  sim::reboot();
  const Snapshot booted = Take(h);
  j.Changes(swapped, booted, report.cured, "reboot");
  j.Libraries(before, booted, imm32Ran, "reboot");

  // A library the user was sent to copy was left as it was; one that was restored holds a
  // clean copy's bytes after the boot, unless it refuses to be replaced.
  const bool probesFail = HasFault(h, {"_wfopen", "fseek", "ftell"});
  for (int i = 0; i < 3 && j.fam.judged; ++i) {
    const Library& lib = j.fam.libs[i];
    const bool sentForCopy = std::count(report.damaged.begin(), report.damaged.end(), &lib) > 0;
    const auto was = i == 0 && !before.files.count(lib.target) ? before.files.find(j.fam.quarantine)
                                                               : before.files.find(lib.target);
    const auto now = booted.files.find(lib.target);
    if (sentForCopy && was != before.files.end()) {
      const bool kept = now != booted.files.end() && now->second.bytes == was->second.bytes;
      const bool aside = i == 0 && j.carried.quarantineStuck && booted.files.count(j.fam.quarantine) &&
                         booted.files.at(j.fam.quarantine).bytes == was->second.bytes;
      if (!kept && !aside) j.Broke("reboot", U8(lib.target) + " changed although the user was sent for a copy");
    }
    const bool ran = Traced(i == 0 ? lib.target : lib.sources[0], h);
    const bool refuses = std::any_of(h.files.begin(), h.files.end(), [&](const PlantedFile& f) {
      return Where(h, f) == lib.target && f.undeletable;
    });
    if (report.cured && ran && !sentForCopy && j.carried.libraryInfected[i] && !probesFail && !refuses) {
      const bool restored = now != booted.files.end() &&
                            std::any_of(lib.sources.begin(), lib.sources.end(), [&](const std::u16string& s) {
                              auto src = before.files.find(s);
                              return src != before.files.end() && src->second.bytes == now->second.bytes;
                            });
      if (!restored) j.Broke("reboot", U8(lib.target) + " reported cleared but holds no clean copy");
    }
  }
  if (!j.faults.empty() || h.refusals) return j.faults;

  // With administrator rights and nothing refused, the host is clean after at most one run
  // per cure, each with a reboot: the runs after the first end with one that finds nothing
  // (the first may not see a library another program held).
  bool cured = true;
  for (int round = 0; round < 7 && cured; ++round) {
    test::FreshProcess();
    const size_t shown = sim::boxes().size();
    RunCleaner();
    const auto boxes = sim::boxes();
    cured = ReadReport(j, std::vector<sim::Box>(boxes.begin() + static_cast<long>(shown), boxes.end())).cured;
    sim::reboot();
  }
  if (cured) j.Broke("end", "still finding the family after seven cured runs");
  const Snapshot end = Take(h);
  j.Changes(swapped, end, true, "end");
  j.Libraries(before, end, true, "end");
  for (const auto& f : h.files) {
    const std::u16string p = Where(h, f);
    const bool family = j.fam.smx.count(p) || j.fam.ahnabc.count(p) || j.fam.cress.count(p) ||
                        (j.fam.companions.count(p) && j.carried.libraryInfectedAfterBoot[0]);
    if (family && f.fits && end.files.count(p)) j.Broke("end", "family file left: " + U8(f.path));
  }
  for (const auto& [name, v] : end.values)
    if (FamilyValue(name, h.host64, j.carried.smx)) j.Broke("end", "family value left: " + U8(name));
  for (const auto& k : end.keys)
    if (FamilyKey(k, h.host64, j.carried.smx)) j.Broke("end", "family key left: " + U8(k));
  for (const Library& lib : j.fam.libs) {
    if (!j.fam.judged) break;
    auto it = end.files.find(lib.target);
    const size_t size = it == end.files.end() ? 0 : it->second.bytes.size();
    if (lib.threshold == 0 ? size != lib.clean : size > lib.threshold)
      j.Broke("end", U8(lib.target) + " is still not clean: " + std::to_string(size) + " bytes");
  }
  return j.faults;
}

TEST(RandomHosts, TouchNothingButTheFamilyAndTellTheTruth) {
  const char* seeds = std::getenv("HC_SEEDS");
  const char* first = std::getenv("HC_FIRST_SEED");
  const std::uint32_t count = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 300;
  const std::uint32_t start = first ? static_cast<std::uint32_t>(std::strtoul(first, nullptr, 10)) : 1;
  int failures = 0;
  for (std::uint32_t seed = start; seed < start + count && failures < 3; ++seed) {
    const RandomHost host = Generate(seed);
    const auto faults = CheckHost(host);
    if (faults.empty()) continue;
    ++failures;
    std::string list;
    for (const auto& f : faults) list += "  " + f + "\n";
    ADD_FAILURE() << "seed " << seed << " broke:\n" << list << "host:\n" << Describe(host)
                  << "again: HC_SEEDS=1 HC_FIRST_SEED=" << seed
                  << " build/native/unit_tests --gtest_filter='RandomHosts.*'\n";
  }
}

}  // namespace
}  // namespace hc
