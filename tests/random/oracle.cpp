// The oracle of the randomised hosts: the family's names on a host, what the host carried,
// the host as it stands, and the judge of what changed and of what the boxes say.
#include "tests/random/oracle.h"

#include <algorithm>
#include <iterator>

namespace hc::random {

namespace {
const std::u16string kTitle = u"해솔 클리어 시스템";
const std::u16string kNothing = u"치료할 바이러스가 발견되지 않았습니다.";
const std::u16string kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
const std::u16string kClearedReboot = u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
const std::u16string kNotCured = u"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.";
const win::UINT kReportStyle = 0x40040;    // MB_ICONINFORMATION | MB_TOPMOST
const win::UINT kWarningStyle = 0x40030;   // MB_ICONWARNING | MB_TOPMOST
const win::UINT kDamagedStyle = 0x40000;   // MB_TOPMOST
}  // namespace

bool HasFault(const RandomHost& h, std::initializer_list<const char*> names, int countdownAtMost) {
  return std::any_of(h.faults.begin(), h.faults.end(), [&](const Fault& f) {
    return f.countdown <= countdownAtMost &&
           std::any_of(names.begin(), names.end(), [&](const char* n) { return f.name == n; });
  });
}

bool Family::Parked(const std::u16string& p) const {
  const std::u16string prefix = systemDir + u"\\haesol.";
  if (p.compare(0, prefix.size(), prefix) != 0 || p.size() < prefix.size() + 5) return false;
  if (p.compare(p.size() - 4, 4, u".del") != 0) return false;
  return std::all_of(p.begin() + static_cast<long>(prefix.size()), p.end() - 4,
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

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
    add(f.smxSystem, sys, SmxSystemFiles());
    add(f.ahnabc, sys, kAhnabcSystemFiles);
    add(f.ahnabc, sys.substr(0, 2), {kAhnabcRootFile});
    add(f.cress, sys, kCressSystemFiles);
    add(f.companions, sys, kImm32Companions);
    add(f.systemNames, sys, SystemFamilyFiles());
  }
  if (h.profileDelivered) add(f.smx, h.profileDir + u"\\Microsoft", kSmxProfileFiles);
  if (h.cacheDelivered) add(f.smx, h.cacheDir, kSmxCacheFiles);
  if (h.tempDelivered) {
    add(f.ahnabc, h.tempDir, kAhnabcTempFiles);
    add(f.cress, h.tempDir, kCressTempFiles);
  }
  // Where the token's user cannot be read, the runner's own entry of the profile list is
  // one more account's profile, walked as the others are.
  std::vector<PlantedProfile> profiles = h.profiles;
  if (HasFault(h, {"OpenProcessToken", "GetTokenInformation"})) {
    PlantedProfile runner;
    runner.sid = u"S-1-5-21-0-0-0-1000";
    runner.folder = u"C:\\Users\\user";
    runner.loaded = false;
    profiles.push_back(runner);
  }
  for (const auto& p : profiles) {
    std::set<std::u16string> names;
    add(names, p.folder + u"\\Microsoft", kSmxProfileFiles);
    for (const auto& folder : OtherTempFolders(h, p)) {
      add(names, folder, kAhnabcTempFiles);
      add(names, folder, kCressTempFiles);
    }
    for (const auto& folder : OtherCacheFolders(h, p)) add(names, folder, kSmxCacheFiles);
    if (!p.behindLink) {
      f.others.insert(names.begin(), names.end());
      continue;
    }
    const std::u16string from = Canon(p.folder), to = Canon(p.linkTarget);
    for (const auto& n : names) f.othersBehindLinks.insert(to + n.substr(from.size()));
    f.othersLinked.insert(names.begin(), names.end());
  }
  for (const auto& l : h.hardLinks) {
    f.secondNames.insert(NativePath(h, l.path));
    f.secondNames.insert(NativePath(h, l.existing));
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
      {path(sys, "imm32.dll"), path(sys, "imm32.dll.new"),
       copies({"imm32A.dll", "imm32.dll.bak", "imm32.dll.log", "dllcache\\imm32.dll"}, "imm32.dll"), clean.imm32, 0,
       u"imm32.dll"},
      {path(sys, "midimap.dll"), path(sys, "midimap.dll.new"), copies({"midimap32.dll"}, "midimap.dll"),
       clean.midimap, clean.midimap + 10000, u"midimap.dll"},
      {path(sys, "lpk.dll"), path(sys, "lpk.dll.new"), copies({"lpk32.dll"}, "lpk.dll"), clean.lpk, clean.lpk + 10000,
       u"lpk.dll"},
  };
  // Only the library, its staging copy and imm32.dll's quarantine: every source stays
  // where it is.
  if (f.judged) {
    f.libs[0].changeable = {f.libs[0].target, f.libs[0].staging, f.quarantine};
    for (Library* lib : {&f.libs[1], &f.libs[2]}) lib->changeable = {lib->target, lib->staging};
  }
  for (const auto& l : h.links) f.links.push_back({Canon(l.path), l.junction});
  return f;
}

std::u16string Where(const RandomHost& h, const PlantedFile& f) {
  return f.native ? Canon(f.path) : NativePath(h, f.path);
}

namespace {
// A file in use can leave the user's reach only on the system folder's drive, under a
// name that fits.
bool Parkable(const RandomHost& h, const std::u16string& where) {
  return h.systemDelivered && Fold(h.systemDir.substr(0, 2)) == where.substr(0, 2) &&
         h.systemDir.size() + 13 < win::MAX_PATH;
}
bool Kept(const RandomHost& h, const PlantedFile& f) {
  return f.undeletable || f.lock == sim::Lock::Exclusive || f.lock == sim::Lock::InUse ||
         (f.lock == sim::Lock::Image && !Parkable(h, Where(h, f)));
}
}  // namespace

Carried CarriedBy(const RandomHost& h, const Family& fam) {
  Carried c;
  for (const auto& f : h.files) {
    const std::u16string p = Where(h, f);
    if (!fam.FamilyFile(p) || !f.fits) continue;
    // The folder the cleaner finds a name through tells what the find is, not who may
    // write where it lies: a name in the profile, cache or temporary folder is a user's
    // even where that folder lies in the system folder, and goes through its handles.
    const bool kept = !fam.systemNames.count(p) && Kept(h, f);
    if (fam.smx.count(p)) {
      c.smx = c.smxFound = true;
      if (fam.smxSystem.count(p)) c.smxSystemFound = true;
      if (kept) c.keptSmx = true;
    }
    if (fam.ahnabc.count(p)) {
      c.ahnabc = true;
      if (kept) c.keptAhnabc = true;
    }
    if (fam.cress.count(p)) c.cressFile = true;
    if (fam.cress.count(p) && kept) c.keptCress = true;
  }
  // A second name that another program holds shut cannot be opened to tell it from the
  // family's file: it is found, and has to stay.
  // Either name may be the family's: a second name beside a family file as well.
  for (const auto& l : h.hardLinks) {
    for (const auto& f : h.files) {
      if (Where(h, f) != NativePath(h, l.existing)) continue;
      if (!f.undeletable && f.lock != sim::Lock::Exclusive && f.lock != sim::Lock::InUse) continue;
      for (const std::u16string& p : {NativePath(h, l.path), NativePath(h, l.existing)}) {
        if (fam.systemNames.count(p)) continue;
        if (fam.smx.count(p)) c.smx = c.smxFound = c.keptSmx = true;
        if (fam.ahnabc.count(p)) c.ahnabc = c.keptAhnabc = true;
        if (fam.cress.count(p)) c.keptCress = true;
      }
    }
  }
  const auto below = [](const PlantedKey& k, HKEY root, const std::u16string& key) {
    return k.root == root && Fold(k.key + u"\\").find(Fold(key + u"\\")) == 0;
  };
  for (const auto& k : h.keys) {
    // A key is absent only when there is no such key: one that refuses is found, and stays.
    const bool refuses = k.denyDelete || k.denyFullAccess;
    if (below(k, win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kBhoSmx)) {
      c.smx = c.smxFound = c.smxSystemFound = true;
      if (refuses) c.keptSmx = true;
    }
    if (refuses && (below(k, win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kAhnabcId) ||
                    below(k, win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId)))
      c.keptAhnabc = true;
    if (below(k, win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\NPF") && refuses)
      c.npfRefuses = true;
  }
  // The service goes only with a find at the system folder's names or the helper object,
  // which only administrators write.
  if (c.npfRefuses && c.smxSystemFound) c.keptSmx = true;
  for (const auto& v : h.values)
    if (Fold(v.key) == Fold(kPolicyRun) && Fold(v.name) == u"cress") c.cress = true;
  if (!fam.judged) return c;
  // Sizes are read without opening: no holder makes a library look infected. A size that
  // cannot be had is not judged, but failing probes may make any library look anything.
  const bool probesFail = HasFault(h, {"GetFileAttributesExW"});
  for (int i = 0; i < 3; ++i) {
    const Library& lib = fam.libs[i];
    bool present = false;
    for (const auto& f : h.files) {
      if (Where(h, f) != lib.target) continue;
      present = true;
      c.libraryInfected[i] = lib.Infected(f.size);
    }
    // A missing imm32.dll is no clean one.
    if (!present && lib.threshold == 0) c.libraryInfected[i] = true;
    c.librarySuspect[i] = c.libraryInfected[i] || probesFail;
  }
  // Either move may be the one that puts the library back (over what a failed copy left).
  c.quarantineStuck = HasFault(h, {"MoveFileW", "MoveFileExW", "PathFileExistsW", "GetFileAttributesW"});
  for (const auto& f : h.files)
    if (Where(h, f) == fam.quarantine &&
        (f.lock == sim::Lock::Exclusive || f.lock == sim::Lock::InUse || f.undeletable))
      c.quarantineStuck = true;
  return c;
}

namespace {
// Another user's hive ("hku\\s-1-5-21-...") or classes ("..._classes"): what follows it,
// as the runner's own root names it ("hkcu..." or "hkcr..."); empty for any other name.
std::u16string AsOwnHive(const std::u16string& folded) {
  const std::u16string prefix = u"hku\\s-1-5-21-";
  if (folded.compare(0, prefix.size(), prefix) != 0) return u"";
  const size_t end = folded.find(u'\\', prefix.size());
  if (end == std::u16string::npos) return u"";
  const std::u16string sid = folded.substr(4, end - 4);
  const std::u16string classes = u"_classes";
  if (sid.size() > classes.size() && sid.compare(sid.size() - classes.size(), classes.size(), classes) == 0)
    return u"hkcr" + folded.substr(end);
  return u"hkcu" + folded.substr(end);
}
}  // namespace

bool FamilyValue(const std::u16string& nativeName, bool host64, bool npf) {
  const std::u16string soft = host64 ? u"hklm\\software\\wow6432node\\" : u"hklm\\software\\";
  // Every user's hive holds the same autostart values, and his classes the same class.
  if (const std::u16string own = AsOwnHive(Fold(nativeName)); !own.empty())
    return FamilyValue(own, host64, false);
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

bool FamilyKey(const std::u16string& nativeKey, bool host64, bool npf) {
  if (const std::u16string own = AsOwnHive(Fold(nativeKey)); !own.empty()) return FamilyKey(own, host64, false);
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

Snapshot Take(const RandomHost& h, const Moved& moved) {
  Snapshot s;
  for (const auto& path : sim::allFiles()) {
    const std::u16string real = Canon(path);
    s.files[moved.Logical(real)] = {sim::fileContent(path, true).value_or(""), sim::fileAttributes(path, true), real};
  }
  auto folder = [&](const std::u16string& p) {
    const std::u16string native = NativePath(h, p);
    s.folders[native] = sim::fileAttributes(moved.Real(native), true);
  };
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

bool SwapKey(const PlantedKeySwap& swap, SwappedKey& out) {
  auto keys = [] {
    std::set<std::u16string> set;
    for (const auto& k : sim::allKeys()) set.insert(Fold(k));
    return set;
  };
  auto values = [] {
    std::set<std::u16string> set;
    for (const auto& [name, v] : sim::allValues()) set.insert(Fold(name));
    return set;
  };
  const std::set<std::u16string> keysBefore = keys(), valuesBefore = values();
  if (!sim::swapKeyForLink(swap.root, swap.key, swap.targetRoot, swap.target)) return false;
  const std::set<std::u16string> keysAfter = keys(), valuesAfter = values();
  std::set_difference(keysBefore.begin(), keysBefore.end(), keysAfter.begin(), keysAfter.end(),
                      std::inserter(out.keys, out.keys.end()));
  std::set_difference(valuesBefore.begin(), valuesBefore.end(), valuesAfter.begin(), valuesAfter.end(),
                      std::inserter(out.values, out.values.end()));
  std::set_difference(valuesAfter.begin(), valuesAfter.end(), valuesBefore.begin(), valuesBefore.end(),
                      std::inserter(out.added, out.added.end()));
  return true;
}

// ---- The judge ----

Judge::Judge(const RandomHost& host, win::DWORD ownProcess)
    : h(host), fam(FamilyOf(host)), carried(CarriedBy(host, fam)), ownId(ownProcess) {}

void Judge::WatchLibraries(const Snapshot& before) {
  for (int i = 0; i < 3; ++i) {
    const Library& lib = fam.libs[i];
    Watch& w = watch[i];
    auto own = before.files.find(lib.target);
    if (own == before.files.end() && i == 0) own = before.files.find(fam.quarantine);
    if (own != before.files.end() && !own->second.Link()) w.own = &own->second.bytes;
    for (const auto& s : lib.sources) {
      auto it = before.files.find(s);
      if (it != before.files.end() && !it->second.Link() && lib.Passes(it->second.bytes.size()))
        w.good.push_back(&it->second.bytes);
    }
  }
}

std::string Judge::LibraryFault(int i, const std::optional<std::string>& now,
                                const std::optional<std::string>& quarantine) const {
  const Watch& w = watch[i];
  if (now) {
    if (w.own && *now == *w.own) return "";
    for (const std::string* g : w.good)
      if (*now == *g) return "";
    return U8(fam.libs[i].name) + " holds " + std::to_string(now->size()) +
           " bytes that are neither its own nor a clean copy's";
  }
  if (!w.own) return "";  // it was not there
  // imm32.dll may be away while its own bytes lie whole in its quarantine.
  if (i == 0 && quarantine && *quarantine == *w.own) return "";
  return U8(fam.libs[i].name) + " is missing";
}

bool Judge::ThroughLink(const std::u16string& canonPath) const {
  for (const auto& [link, junction] : fam.links)
    if (junction ? Under(canonPath, link) && canonPath != link : canonPath == link) return true;
  if (!moved.folder.empty() && Under(canonPath, moved.folder)) return true;
  return false;
}

bool Judge::StagingHeld(int i) const {
  return std::any_of(h.files.begin(), h.files.end(), [&](const PlantedFile& f) {
    return Where(h, f) == fam.libs[i].staging &&
           (f.undeletable || f.lock == sim::Lock::Exclusive || f.lock == sim::Lock::InUse ||
            f.lock == sim::Lock::Image);
  });
}

bool Judge::Restorable(const std::u16string& p) const {
  for (int i = 0; i < 3; ++i)
    if (carried.librarySuspect[i] && fam.libs[i].changeable.count(p)) return true;
  return false;
}

bool Judge::MayRemove(const std::u16string& p, bool found) const {
  // The tool's own parked names: every run clears what an earlier one left there.
  if (fam.FamilyFile(p) || Restorable(p) || fam.Parked(p)) return true;
  return fam.companions.count(p) && carried.librarySuspect[0] && found;
}

// A file of ours in the system folder, new since `before`, holding the bytes of a family
// file that is gone from its name. (A folder a user writes may lie anywhere, even below
// the system folder: what makes the file ours is the family's bytes, not where they were.)
bool Judge::Parked(const std::u16string& p, const Snapshot& before, const Snapshot& after) const {
  if (!fam.Parked(p) || before.files.count(p)) return false;
  auto it = after.files.find(p);
  if (it == after.files.end()) return true;  // deleted at boot
  for (const auto& [path, node] : before.files)
    if (fam.FamilyFile(path) && !after.files.count(path) && node.bytes == it->second.bytes) return true;
  return false;
}

Report Judge::ReadReport(const std::vector<sim::Box>& boxes) {
  Report r;
  const std::u16string line = Fold(h.commandLine);
  const bool hide = line.size() >= 6 && line.substr(line.size() - 6) == u" /hide" && line.find(u'"') == std::u16string::npos;
  for (const auto& b : boxes)
    if (b.title != kTitle) Broke("report", "a box titled " + U8(b.title));
  size_t i = 0;
  // First a damaged-library box, which sends the user for a copy.
  for (; i < boxes.size(); ++i) {
    const Library* lib = nullptr;
    for (const Library& l : fam.libs)
      if (boxes[i].text.find(std::u16string(l.name) + u" 파일이 바이러스에 의해 손상") != std::u16string::npos) lib = &l;
    if (!lib) break;
    if (boxes[i].style != kDamagedStyle) Broke("report", "damaged-library box of style " + std::to_string(boxes[i].style));
    r.damaged.push_back(lib);
  }
  if (r.damaged.size() > 1) Broke("report", std::to_string(r.damaged.size()) + " damaged-library boxes");
  // Then at most one box that ends the run.
  if (i < boxes.size()) {
    const sim::Box& b = boxes[i++];
    win::UINT style = kReportStyle;
    if (b.text == kNothing) r.final = Final::NothingFound;
    else if (b.text == kCleared) r.final = Final::Cleared;
    else if (b.text == kClearedReboot) r.final = Final::ClearedReboot;
    else if (b.text == kNotCured) r.final = Final::NotCured, style = kWarningStyle;
    else Broke("report", "an unexpected box: " + U8(b.text));
    if (r.final != Final::None && b.style != style) Broke("report", "style " + std::to_string(b.style) + " for " + U8(b.text));
  }
  for (; i < boxes.size(); ++i) Broke("report", "a box after the last: " + U8(boxes[i].text));
  if (r.final == Final::NothingFound && hide) Broke("report", "said nothing was found in hide mode");
  if (r.final == Final::NothingFound && !r.damaged.empty()) Broke("report", "said nothing was found after a damaged-library box");
  if (r.final == Final::None && r.damaged.empty() && !hide) Broke("report", "ended without a box");
  return r;
}

void Judge::Changes(const Snapshot& before, const Snapshot& after, bool found, const std::string& when) {
  for (const auto& [path, node] : before.files) {
    auto it = after.files.find(path);
    const bool gone = it == after.files.end();
    if (!gone && it->second.bytes == node.bytes && it->second.attributes == node.attributes) continue;
    if (node.Link()) Broke(when, std::string(gone ? "deleted" : "changed") + " a link at " + U8(path));
    else if (!MayRemove(path, found)) Broke(when, std::string(gone ? "deleted " : "changed ") + U8(path));
  }
  for (const auto& [path, node] : after.files)
    if (!before.files.count(path) && !Restorable(path) && !Parked(path, before, after))
      Broke(when, "created " + U8(path));
  for (const auto& [path, attributes] : before.folders)
    if (after.folders.at(path) != attributes) Broke(when, "changed or removed the folder or link " + U8(path));
  // A refused open of the helper object's key is its find where only administrators
  // write (Windows refuses the open of a key only when it is there).
  const bool npf = (carried.smxSystemFound || HasFault(h, {"RegOpenKeyExW"})) && found;
  // What another program's key swap took is no change of the run's.
  for (const auto& [name, v] : before.values) {
    auto it = after.values.find(name);
    if (swappedKey.values.count(name)) continue;
    if ((it == after.values.end() || it->second.data != v.data) && !FamilyValue(name, h.host64, npf))
      Broke(when, (it == after.values.end() ? "removed value " : "changed value ") + U8(name));
  }
  const std::u16string sm = Fold(u"hklm\\" + std::u16string(kSessionManager) + u"\\\\");
  const bool restorations = carried.librarySuspect[0] || carried.librarySuspect[1] || carried.librarySuspect[2];
  for (const auto& [name, v] : after.values) {
    if (before.values.count(name)) continue;
    if (name == sm + u"allowprotectedrenames" && restorations) continue;
    if (name == sm + u"pendingfilerenameoperations" && !after.pending.empty()) continue;
    if (swappedKey.added.count(name)) continue;
    Broke(when, "added value " + U8(name));
  }
  for (const auto& k : before.keys)
    if (!after.keys.count(k) && !swappedKey.keys.count(k) && !FamilyKey(k, h.host64, npf))
      Broke(when, "removed key " + U8(k));
  for (const auto& k : after.keys)
    if (!before.keys.count(k)) Broke(when, "added key " + U8(k));
}

void Judge::Processes(const Snapshot& before, const Snapshot& after, bool found) {
  int hosts = 0;
  for (const auto& [id, image] : before.running) {
    if (after.running.count(id)) continue;
    if (id == ownId) Broke("run", "ended its own process " + U8(image));
    else if (Fold(image) == u"rundll32.exe") ++hosts;
    else if (!FamilyProgram(image)) Broke("run", "ended process " + U8(image));
  }
  // Each family cure that finds its variant ends up to ten; a find that stays where a
  // user can write stops no chain, so both may.
  const int cures = (carried.smx ? 1 : 0) + (carried.ahnabc ? 1 : 0);
  if (hosts > 10 * std::max(cures, 1)) Broke("run", "ended " + std::to_string(hosts) + " rundll32.exe");
  // Windows refuses the open of a key only when it is there: a refused open of the helper
  // object's key is its find.
  const bool keyRefused = HasFault(h, {"RegOpenKeyExW"});
  // A family name whose open handle cannot be read is not judged: it stays, as a find.
  const bool fileUnread = HasFault(h, {"GetFileInformationByHandle"});
  if (hosts > 0 && !(found && (carried.smx || carried.ahnabc || keyRefused || fileUnread)))
    Broke("run", "ended rundll32.exe without finding the family's programs' files");
}

// The boot-time list is read natively at boot by a program that follows every link: it
// may name only the family's files and the libraries' copies, where only administrators
// write, and move only a staging copy over its library.
void Judge::Pending(const Snapshot& before, const Snapshot& after, bool found) {
  for (const auto& p : after.pending) {
    const std::u16string from = Canon(p.from), to = Canon(p.to);
    if (!AdministratorsOnly(h, from) || (!p.to.empty() && !AdministratorsOnly(h, to)))
      Broke("run", "a boot-time entry names a path a user can write: " + U8(p.from) + " -> " + U8(p.to));
    if (ThroughLink(from) || (!p.to.empty() && ThroughLink(to)))
      Broke("run", "scheduled through a junction or link: " + U8(p.from));
    if (!MayRemove(from, found) && !Parked(from, before, after)) Broke("run", "scheduled " + U8(p.from));
    if (!p.to.empty() && !std::any_of(fam.libs.begin(), fam.libs.end(), [&](const Library& l) {
          return l.target == to && l.staging == from && Restorable(to);
        }))
      Broke("run", "scheduled a move of " + U8(p.from) + " onto " + U8(p.to));
  }
}

// Every system library that was there is a regular file holding its own bytes or a clean
// copy's; when the host refused to move it back, imm32.dll's bytes at least stay in its
// quarantine. No file where only administrators write holds bytes a user wrote, but a
// family file parked there for its deletion at boot.
void Judge::Libraries(const Snapshot& before, const Snapshot& after, bool imm32Ran, const std::string& when) {
  for (int i = 0; i < 3; ++i) {
    const Library& lib = fam.libs[i];
    auto was = before.files.find(lib.target);
    const bool imm32 = i == 0;
    // After an interrupted run imm32.dll is missing and its quarantine holds it.
    const bool interrupted = imm32 && was == before.files.end() && fam.judged && imm32Ran &&
                             before.files.count(fam.quarantine);
    if (!interrupted && (was == before.files.end() || was->second.Link())) continue;
    auto now = after.files.find(lib.target);
    if (now != after.files.end() && !now->second.Link()) {
      if (const std::string fault = LibraryFault(i, now->second.bytes, std::nullopt); !fault.empty()) Broke(when, fault);
      continue;
    }
    if (imm32 && carried.quarantineStuck && after.files.count(fam.quarantine) &&
        LibraryFault(i, std::nullopt, after.files.at(fam.quarantine).bytes).empty())
      continue;
    Broke(when, U8(lib.target) + (after.folders.count(lib.target) ? " is not a regular file" : " is missing"));
  }
  for (const auto& [path, node] : after.files)
    if (AdministratorsOnly(h, path) && node.bytes.rfind(kUserBytes, 0) == 0 && !fam.Parked(path))
      Broke(when, U8(path) + " holds bytes from where a user writes: " + node.bytes.substr(0, 80));
}

// Once the boot has moved what waited for it, a staging copy is left only whole: a cut
// one must never pass for the library. (Before the boot another program may still hold
// one that was deleted.)
void Judge::Staging(const Snapshot& before, const Snapshot& booted) {
  if (HasFault(h, {"DeleteFileW"})) return;  // what the host would not delete may stay
  for (int i = 0; i < 3; ++i) {
    const Library& lib = fam.libs[i];
    auto now = booted.files.find(lib.staging);
    if (now == booted.files.end()) continue;
    auto was = before.files.find(lib.staging);
    if (was != before.files.end() && was->second.bytes == now->second.bytes) continue;
    if (std::any_of(watch[i].good.begin(), watch[i].good.end(),
                    [&](const std::string* g) { return *g == now->second.bytes; }))
      continue;
    Broke("reboot", "left " + U8(lib.staging) + " of " + std::to_string(now->second.bytes.size()) +
                     " bytes, no whole clean copy");
  }
}

void Judge::Truth(const Report& report, const Snapshot& before, const Snapshot& run, const Snapshot& booted,
                  bool namedLeft) {
  // What the run removed, replaced or scheduled, as the host shows it.
  bool familyFileGone = false, otherGone = false, libraryReplaced = false;
  for (const auto& [path, node] : before.files) {
    if (booted.files.count(path) || node.Link()) continue;
    if ((fam.FamilyFile(path) && !fam.cress.count(path)) || fam.companions.count(path)) familyFileGone = true;
    else if (fam.cress.count(path)) otherGone = true;
  }
  for (int i = 0; i < 3; ++i) {
    auto was = before.files.find(fam.libs[i].target);
    auto now = booted.files.find(fam.libs[i].target);
    if (now != booted.files.end() && (was == before.files.end() || was->second.bytes != now->second.bytes) &&
        (!watch[i].own || *watch[i].own != now->second.bytes))
      libraryReplaced = true;
  }
  for (const auto& [name, v] : before.values)
    if (!run.values.count(name) && FamilyValue(name, h.host64, true)) otherGone = true;
  for (const auto& k : before.keys)
    if (!run.keys.count(k) && FamilyKey(k, h.host64, true)) otherGone = true;
  const bool scheduled = !run.pending.empty();

  if (report.Cleared() && !familyFileGone && !otherGone && !libraryReplaced && !scheduled)
    Broke("report", "cleared, and nothing was removed, replaced or scheduled");
  if ((familyFileGone || libraryReplaced) && !(report.Cleared() || report.final == Final::NotCured))
    Broke("report", "removed the family's files or replaced a library, and did not say so");
  if (!report.damaged.empty() && report.Cleared() && !familyFileGone && !otherGone)
    Broke("report", "cleared after a damaged-library box, and nothing else was removed");

  // "Not cured" only when something the family left is still there, and not scheduled.
  if (report.final == Final::NotCured) {
    auto scheduledAway = [&](const std::u16string& path) {
      return std::any_of(run.pending.begin(), run.pending.end(), [&](const sim::PendingRename& p) {
        return p.to.empty() && Canon(p.from) == path;
      });
    };
    bool left = namedLeft;
    for (const auto& [path, node] : run.files) {
      const bool family = (fam.smx.count(path) || fam.ahnabc.count(path) || fam.cress.count(path) ||
                           fam.others.count(path) || fam.othersBehindLinks.count(path) ||
                           fam.companions.count(path)) &&
                          before.files.count(path);
      const bool parked = fam.Parked(path);
      if ((family || parked) && !scheduledAway(path)) left = true;
    }
    // A library still of an infected size is the family's mark left in place.
    for (int i = 0; i < 3 && fam.judged; ++i) {
      const Library& lib = fam.libs[i];
      auto now = run.files.find(lib.target);
      const bool infected = now == run.files.end() ? lib.threshold == 0 : lib.Infected(now->second.bytes.size());
      if (carried.libraryInfected[i] && infected) left = true;
    }
    // The packet-capture service is the family's where its variant was found.
    for (const auto& [name, v] : run.values)
      if (FamilyValue(name, h.host64, carried.smxSystemFound)) left = true;
    for (const auto& k : run.keys)
      if (FamilyKey(k, h.host64, carried.smxSystemFound)) left = true;
    // A key that refuses to be opened may be the family's: it is a find that stays, where
    // a fault makes an absent one refuse.
    const bool keysRefused = HasFault(h, {"RegOpenKeyExW", "RegEnumKeyExW", "RegQueryInfoKeyW"});
    if (!left && !keysRefused) Broke("report", "said not all was cured, and nothing of the family is left");
  }

  // Another user's family file is never left while the box says nothing was found: the
  // cleaner takes every profile of the PC, not only its runner's. (A call that fails may
  // hide a file from it, and the chain may stop at a routine before the file's own.)
  if (report.final == Final::NothingFound && h.faults.empty())
    for (const auto& [path, node] : run.files)
      if (fam.others.count(path) && before.files.count(path) && !fam.secondNames.count(path))
        Broke("report", "said nothing was found, and another user's " + U8(path) + " is still there");
}

Snapshot Judge::Swap(const Snapshot& before, const Snapshot& after) {
  // Another program that shares delete may hold a name already deleted: nobody writes it.
  std::set<std::u16string> held;
  for (const auto& f : h.files)
    if (f.lock == sim::Lock::SharesDelete) held.insert(Where(h, f));
  Snapshot swapped = before;
  for (const auto& [path, node] : after.files) {
    if (AdministratorsOnly(h, node.real) || node.Link() || fam.secondNames.count(path) || held.count(path)) continue;
    const std::string bytes = Bytes(u"adversary " + path, static_cast<std::uint32_t>(node.bytes.size()), true);
    sim::addFile(node.real, bytes, true);
    if (swapped.files.count(path)) swapped.files[path].bytes = bytes;
  }
  return swapped;
}

}  // namespace hc::random
