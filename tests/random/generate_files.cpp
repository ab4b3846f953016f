// Randomised hosts: the planters of the file system's sections: links and what lies behind
// them, folders at files' names, the family's files, second names, bystanders, the three
// libraries, and another program's swap of a folder during the run.
#include <algorithm>

#include "tests/random/planting.h"

namespace hc::random {

namespace {
// Names close to the family's that no cure may touch.
const std::vector<std::string> kNearMisses = {
    "anszxc00.dll", "anszxc02.dll", "anszxc03.dll", "anszxc05.dll", "anszxc06.dll", "anszxc99.dll",
    "anszxc100.dll", "anszxc7.dll", "v3szxc00.dll", "v3szxc02.dll", "v3szxc99.dll", "bev3szxc100.dll",
    "xiaodll2.dll", "xcvaver1.dll", "NWCWorkstationfd.dll", "CRESS.exe", "snss.txt", "koking3.dll",
    "ahnabc1.dll", "vacantio.abc.def", "imm32.dll.bak2", "kb7.dll", "ole32.dll", "lpk32.dl",
    "cv3zxc.exe", "smx4pnp.dll", "ah.exe.txt", "16rlkj.exe", "midimap.dll.hx", "lpk.dll.hx"};
const std::vector<std::string> kUnrelated = {"kernel32.dll", "user32.dll", "notepad.exe", "setup.log",
                                             "drivers\\etc\\hosts", "config\\SYSTEM"};
const std::vector<std::string> kUnrelatedForWine = {"setup.log", "oemsetup.inf", "report.txt",
                                                    "drivers\\backup.dat"};

// How another program may hold a file: without sharing, sharing read, as a mapped image,
// sharing everything.
const sim::Lock kHolds[] = {sim::Lock::Exclusive, sim::Lock::InUse, sim::Lock::Image, sim::Lock::SharesDelete};

// The folders a path passes through, below its drive's root ("C:\Users", ...).
std::vector<std::u16string> FoldersOnTheWay(const std::u16string& path) {
  std::vector<std::u16string> out;
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == u'\\' && path[i - 1] != u'\\') out.push_back(path.substr(0, i));
  return out;
}

// The link of ours at or above `path`, if any.
const PlantedLink* LinkAt(const Planting& g, const std::u16string& path) {
  const std::u16string c = Canon(path);
  for (const auto& l : g.h.links)
    if (l.junction ? Under(c, Canon(l.path)) : c == Canon(l.path)) return &l;
  return nullptr;
}
// A folder a user may rename or replace by a link: none on the way to the Windows or
// system folder or to another user's files, and none with a link of ours above or below
// it.
bool Replaceable(const Planting& g, const std::u16string& folder) {
  const std::u16string c = Canon(folder);
  if (Under(Canon(g.h.windowsDir), c) || Under(Canon(g.h.systemDir), c) || Under(u"c:\\users\\victim", c)) return false;
  for (const auto& l : g.h.links)
    if (Under(c, Canon(l.path)) || Under(Canon(l.path), c)) return false;
  return true;
}
// The cleaner's own path for a family name where a user can write fits (the temporary
// folder adds a second backslash).
bool UserPathFits(const Planting& g, const std::u16string& path) {
  const bool doubled =
      Under(Canon(path), Canon(g.h.tempDir)) && Fold(path).find(u"105703_fer.temp") == std::u16string::npos;
  return path.size() + (doubled ? 1 : 0) <= 259;
}

}  // namespace

// Plants a file where it lies: below a junction that is its target.
PlantedFile* PlantFile(Planting& g, std::u16string path, std::uint32_t size) {
  RandomHost& h = g.h;
  if (path.size() > 259) return nullptr;
  bool native = false;
  for (const auto& l : h.links) {
    const std::u16string c = Canon(path);
    if (l.junction && Under(c, Canon(l.path))) {
      path = l.target + c.substr(Canon(l.path).size());
      native = true;
    }
  }
  if (path.size() > 259) return nullptr;  // where the link leads, the name does not fit
  if (!g.taken.insert(native ? Canon(path) : NativePath(h, path)).second) return nullptr;
  PlantedFile f{path, size};
  f.native = native;
  if (Chance(g, 12)) f.lock = g.sim ? Pick(g, kHolds) : Chance(g, 50) ? sim::Lock::InUse : sim::Lock::Exclusive;
  if (g.sim && Chance(g, 2)) f.undeletable = true, h.refusals = true;
  if (g.sim && Chance(g, 1)) f.unreadable = true, h.refusals = true;
  if (g.sim && Chance(g, 10)) f.hidden = true;
  if (g.sim && Chance(g, 4)) f.readOnly = true;
  h.files.push_back(f);
  return &h.files.back();
}

namespace {
// A folder at a name that is a file's on a sound host: someone else's.
void PlantFolderAt(Planting& g, const std::u16string& path) {
  if (path.size() > 259 || LinkAt(g, path) || !g.taken.insert(NativePath(g.h, path)).second) return;
  g.h.folders.push_back({path, Chance(g, 30) && path.size() + 10 <= 259});
}

// A library of the three, and where the cleaner may take a clean copy.
struct Lib {
  std::u16string name;
  std::uint32_t clean, threshold;  // the clean size; infected above threshold (0: any other size)
  std::vector<std::u16string> sources;
};
std::vector<Lib> LibrariesOf(const RandomHost& h) {
  const CleanLibraries clean = CleanFor(h.version);
  const std::u16string &sys = h.systemDir, &windows = h.windowsDir;
  return {
      {u"imm32.dll", clean.imm32, 0,
       {sys + u"\\imm32A.dll", sys + u"\\imm32.dll.bak", sys + u"\\imm32.dll.log", sys + u"\\dllcache\\imm32.dll",
        windows + u"\\imm32.dll"}},
      {u"midimap.dll", clean.midimap, clean.midimap + 10000, {sys + u"\\midimap32.dll", windows + u"\\midimap.dll"}},
      {u"lpk.dll", clean.lpk, clean.lpk + 10000, {sys + u"\\lpk32.dll", windows + u"\\lpk.dll"}},
  };
}
// Wine needs 16 KiB at least to load one.
std::uint32_t AnySize(Planting& g) { return g.sim ? g.rng() % 200000 : 16384 + g.rng() % 150000; }

// One library: on a workstation the tables describe, clean or infected, with or without
// clean copies, good and bad; elsewhere of any size.
void PlantLibrary(Planting& g, const Lib& lib, bool infected) {
  RandomHost& h = g.h;
  const bool sim = g.sim, judged = g.judged;
  const std::u16string& sys = h.systemDir;
  std::uint32_t size = lib.clean;
  if (infected && !judged) size = AnySize(g);
  else if (infected && lib.threshold == 0)
    size = Chance(g, 20) ? lib.clean - 1 - g.rng() % 500 : lib.clean + 1 + g.rng() % 3000;
  else if (infected) size = lib.threshold + 1 + g.rng() % 3000;
  // An interrupted run left the infected imm32.dll moved aside and nothing in its place;
  // the family's program may hold it.
  if (sim && infected && lib.threshold == 0 && Chance(g, 35)) {
    if (PlantedFile* f = PlantFile(g, sys + u"\\imm32.hx", size); f && Chance(g, 60)) f->lock = Pick(g, kHolds);
  } else {
    // The programs that loaded the infected library hold it.
    if (PlantedFile* f = PlantFile(g, sys + u"\\" + lib.name, size); f && infected && Chance(g, 40))
      f->lock = sim ? Pick(g, kHolds) : sim::Lock::InUse;
  }
  // A copy passes as the library's own test would pass it.
  auto passes = [&](std::uint32_t s) { return lib.threshold == 0 ? s == lib.clean : s > 0 && s <= lib.threshold; };
  bool usable = false, blocked = false;
  const bool noCopies = Chance(g, 15);  // the user will have to bring one
  for (size_t i = 0; i < lib.sources.size() && !noCopies; ++i) {
    const bool windowsCopy = i + 1 == lib.sources.size();
    if (!Chance(g, infected ? 40 : 8)) continue;
    std::uint32_t size = judged ? lib.clean : AnySize(g);
    // Copies of other sizes: of another generation, empty, or infected themselves.
    if (sim && judged && Chance(g, 25)) {
      if (lib.threshold == 0) size = Chance(g, 50) ? lib.clean + 1 + g.rng() % 3000 : lib.clean - 1 - g.rng() % 3000;
      else size = Chance(g, 40) ? 0 : Chance(g, 60) ? lib.threshold + 1 + g.rng() % 3000 : 1 + g.rng() % lib.threshold;
    }
    PlantedFile* f = PlantFile(g, lib.sources[i], size);
    if (!f) continue;
    if (sim && !f->unreadable && Chance(g, 8)) f->unreadable = true, h.refusals = true;
    if (!passes(size) || (windowsCopy && !h.windowsDelivered)) continue;
    // A copy nobody may read, or that another program holds without sharing, is found
    // and cannot be copied.
    if (f->unreadable || f->lock == sim::Lock::Exclusive) blocked = true;
    else usable = true;
  }
  if (judged && infected && (!usable || blocked)) h.refusals = true;  // the user is sent for a copy
  // A staging copy whose name does not fit is never made.
  if (judged && infected && sys.size() + lib.name.size() + 5 > 259) h.refusals = true;
}

}  // namespace


// Junctions at the family's folders below what a user can write, at any depth from the
// drive's root, and file links at its names there, leading to someone else's files.
void PlantLinks(Planting& g) {
  RandomHost& h = g.h;
  const std::u16string &temp = h.tempDir, &profile = h.profileDir, &cache = h.cacheDir;
  if (g.profileMoved) h.links.push_back({profile, u"C:\\Users\\victim", true});
  if (g.sim && Chance(g, 12)) {
    std::vector<std::u16string> places;
    if (temp == RandomHost().tempDir) places.push_back(temp.substr(0, temp.size() - 1));
    if (cache == RandomHost().cacheDir) places.push_back(cache);
    if (h.profileDir.size() < 200) places.push_back(profile + u"\\Microsoft");
    if (!places.empty()) {
      const std::u16string place = Pick(g, places);
      if (!LinkAt(g, place)) h.links.push_back({place, Pick(g, g.victimFolders), true});
    }
  }
  if (g.sim && Chance(g, 10)) {
    std::vector<std::u16string> places;
    for (const auto& folder : FoldersOnTheWay(Pick(g, g.userFamily)))
      if (Replaceable(g, folder)) places.push_back(folder);
    if (!places.empty()) {
      const std::u16string place = Pick(g, places);
      std::vector<std::u16string> targets;
      // The user's folders below it still have names that fit where it leads.
      auto fitsThere = [&](const std::u16string& t) {
        for (const auto& f : {temp, profile, cache})
          if (Under(Canon(f), Canon(place)) && t.size() + f.size() - place.size() > 250) return false;
        return true;
      };
      for (const auto& t : g.victimFolders)
        if (!Under(Canon(t), Canon(place)) && !Under(Canon(place), Canon(t)) && fitsThere(t)) targets.push_back(t);
      if (!targets.empty()) h.links.push_back({place, Pick(g, targets), true});
    }
  }
  if (g.sim && Chance(g, 8)) {
    const std::u16string root = h.systemDir.substr(0, 2);
    for (int i = 0, n = static_cast<int>(1 + g.rng() % 2); i < n; ++i) {
      std::u16string path;
      switch (g.rng() % 4) {
        case 0: path = temp + W(Pick(g, kTempFamilyFiles)); break;
        case 1: path = profile + u"\\Microsoft\\" + W(Pick(g, kSmxProfileFiles)); break;
        case 2: path = cache + u"\\" + W(Pick(g, kSmxCacheFiles)); break;
        default: path = root + u"\\" + W(kAhnabcRootFile); break;
      }
      if (path.size() > 259 || LinkAt(g, path)) continue;
      const std::u16string target = Chance(g, 10) ? u"C:\\Users\\victim\\gone.doc"
                                                  : Pick(g, g.victimFolders) + u"\\" +
                                                        W(Chance(g, 50) ? "thesis.doc" : "report.xls");
      h.links.push_back({path, target, false});
      g.taken.insert(NativePath(h, path));
    }
  }
}

// The victims behind the links: someone else's files, hidden, which a change of
// attributes made through a link would show.
void PlantVictims(Planting& g) {
  RandomHost& h = g.h;
  for (const auto& l : std::vector<PlantedLink>(h.links)) {
    if (l.junction) {
      std::vector<std::u16string> below;
      for (const auto& p : g.userFamily)
        if (Under(Canon(p), Canon(l.path))) below.push_back(p);
      for (int i = 0, n = static_cast<int>(1 + g.rng() % 2); i < n && !below.empty(); ++i)
        if (PlantedFile* f = PlantFile(g, Pick(g, below), 2500)) f->hidden = true;
    } else if (l.target != u"C:\\Users\\victim\\gone.doc" && g.taken.insert(Canon(l.target)).second) {
      PlantedFile f{l.target, 2222};
      f.native = true, f.hidden = true;
      h.files.push_back(f);
    }
  }
}

// Folders at the names of family files.
void PlantFoldersAtFamilyNames(Planting& g) {
  const RandomHost& h = g.h;
  const std::u16string root = h.systemDir.substr(0, 2);
  if (!Chance(g, 15)) return;
  for (int i = 0, n = static_cast<int>(1 + g.rng() % 2); i < n; ++i) {
    switch (g.rng() % 5) {
      case 0: case 1: PlantFolderAt(g, h.systemDir + u"\\" + W(Pick(g, SystemFamilyFiles()))); break;
      case 2: PlantFolderAt(g, h.tempDir + W(Pick(g, kTempFamilyFiles))); break;
      case 3: PlantFolderAt(g, h.profileDir + u"\\Microsoft\\" + W(Pick(g, kSmxProfileFiles))); break;
      default:
        PlantFolderAt(g, Chance(g, 50) ? h.cacheDir + u"\\" + W(Pick(g, kSmxCacheFiles))
                                       : root + u"\\" + W(kAhnabcRootFile));
        break;
    }
  }
}

// A folder at the name of a library's copy, kept or local, or of its staging copy.
void PlantFolderAtCopies(Planting& g) {
  RandomHost& h = g.h;
  const std::u16string &sys = h.systemDir, &windows = h.windowsDir;
  if (!Chance(g, g.anyInfected ? 35 : 6)) return;
  std::vector<std::u16string> localCopies = {u"imm32A.dll",    u"imm32.dll.bak", u"imm32.dll.log",
                                             u"midimap32.dll", u"lpk32.dll",     u"imm32.dll.new"};
  if (g.sim) localCopies.insert(localCopies.end(), {u"midimap.dll.new", u"lpk.dll.new"});
  const std::vector<std::u16string> keptCopies = {sys + u"\\dllcache\\imm32.dll", windows + u"\\imm32.dll",
                                                  windows + u"\\midimap.dll", windows + u"\\lpk.dll",
                                                  sys + u"\\imm32.hx"};
  if (g.sim && Chance(g, 50)) {
    PlantFolderAt(g, Pick(g, keptCopies));
  } else {
    const std::u16string name = Pick(g, localCopies);
    PlantFolderAt(g, sys + u"\\" + name);
    // No copy can be staged where a folder stands.
    if (name.size() > 4 && name.substr(name.size() - 4) == u".new") h.refusals = true;
  }
}

// The family's files in every folder it uses, and someone else's at the family's names
// below the drive's root where the platform does not name a folder.
void PlantFamilyFiles(Planting& g) {
  const RandomHost& h = g.h;
  const std::u16string &sys = h.systemDir, &temp = h.tempDir, &profile = h.profileDir, &cache = h.cacheDir;
  // Half the hosts with an infected library carry no family file, so that the chain
  // reaches the restorations in the first run, while other programs still hold files.
  const int familyCount = g.anyInfected && Chance(g, 50) ? 0 : static_cast<int>(g.rng() % 6);
  for (int i = 0; i < familyCount; ++i) {
    switch (g.rng() % 5) {
      case 0: case 1: PlantFile(g, sys + u"\\" + W(Pick(g, SystemFamilyFiles())), 1000 + g.rng() % 5000); break;
      case 2: PlantFile(g, profile + u"\\Microsoft\\" + W(Pick(g, kSmxProfileFiles)), 4000); break;
      case 3: {
        const std::u16string name = W(Pick(g, kTempFamilyFiles));
        if (PlantedFile* f = PlantFile(g, temp + name, 3000))
          f->fits = name == u"105703_fer.temp" || temp.size() + 1 + name.size() <= 259;
        break;
      }
      default: PlantFile(g, cache + u"\\" + W(Pick(g, kSmxCacheFiles)), 2000); break;
    }
  }
  if (Chance(g, 5)) PlantFile(g, sys.substr(0, 2) + u"\\" + W(kAhnabcRootFile), 7000);
  // A folder the platform does not name leaves only the family's name below the drive's
  // root: someone else's file there.
  if (!h.profileDelivered && Chance(g, 50)) PlantFile(g, u"C:\\Microsoft\\" + W(Pick(g, kSmxProfileFiles)), 1500);
  if (!h.tempDelivered && Chance(g, 50)) PlantFile(g, u"C:\\" + W(Pick(g, kTempFamilyFiles)), 1500);
  if (!h.cacheDelivered && Chance(g, 50)) PlantFile(g, u"C:\\" + W(Pick(g, kSmxCacheFiles)), 1500);
  if (!h.systemDelivered && Chance(g, 50)) PlantFile(g, u"C:\\" + W(Pick(g, SmxSystemFiles())), 1500);
}

// Second names where a user can write: at family names, of other files on the drive; and
// beside a family file, of that file, which one CreateHardLinkW hides from a cleaner that
// must not change a file of two names.
void PlantSecondNames(Planting& g) {
  RandomHost& h = g.h;
  if (g.sim && Chance(g, 8)) {
    for (int i = 0, n = static_cast<int>(1 + g.rng() % 2); i < n; ++i) {
      const std::u16string path = Pick(g, g.userFamily);
      if (!UserPathFits(g, path) || LinkAt(g, path) || g.taken.count(NativePath(h, path)) ||
          AdministratorsOnly(h, NativePath(h, path)))
        continue;
      const std::u16string existing =
          path.substr(0, 2) + u"\\Shared\\" + W(Pick(g, std::vector<std::string>{"thesis.doc", "report.xls", "setup.dll"}));
      PlantedFile* f = PlantFile(g, existing, 2345);
      if (!f) continue;
      f->hidden = true;
      g.taken.insert(NativePath(h, path));
      h.hardLinks.push_back({path, existing});
    }
  }
  if (g.sim && Chance(g, 8)) {
    const std::u16string path = Pick(g, g.userFamily);
    const std::u16string keep = path.substr(0, path.rfind(u'\\') + 1) + u"keep.bin";
    if (UserPathFits(g, path) && keep.size() <= 259 && !LinkAt(g, path) && !LinkAt(g, keep) &&
        !g.taken.count(NativePath(h, keep)) && !AdministratorsOnly(h, NativePath(h, path)))
      if (PlantedFile* f = PlantFile(g, path, 2600)) {
        g.taken.insert(NativePath(h, keep));
        h.hardLinks.push_back({keep, f->path});
      }
  }
}

// Near misses of the family's names and unrelated files. Under Wine the system folder's
// own libraries are the running system: unrelated files there get names of their own.
void PlantBystanders(Planting& g) {
  const RandomHost& h = g.h;
  const std::u16string& sys = h.systemDir;
  for (int i = 0, n = static_cast<int>(g.rng() % 6); i < n; ++i) {
    const std::u16string folder =
        Pick(g, std::vector<std::u16string>{sys, h.tempDir, h.profileDir + u"\\Microsoft", h.cacheDir, u"C:"});
    const std::string name = Pick(g, kNearMisses);
    if (!g.sim && name == "ole32.dll") continue;  // Wine's own library: the host would not start
    PlantFile(g, folder + (folder.back() == u'\\' ? u"" : u"\\") + W(name), 500);
  }
  for (int i = 0, n = static_cast<int>(g.rng() % 4); i < n; ++i)
    if (PlantedFile* f = PlantFile(g, sys + u"\\" + W(g.sim ? Pick(g, kUnrelated) : Pick(g, kUnrelatedForWine)), 800))
      f->hidden = f->hidden || (g.sim && Chance(g, 20));
}

// The three libraries, and what other runs and users left about them.
void PlantLibraries(Planting& g) {
  RandomHost& h = g.h;
  const std::u16string &sys = h.systemDir, &windows = h.windowsDir;
  const std::vector<Lib> libs = LibrariesOf(h);
  for (size_t i = 0; i < libs.size(); ++i) PlantLibrary(g, libs[i], g.infectedLib[i]);
  // A host in C:\WINNT, where a user made C:\Windows and put libraries of clean sizes there.
  if (Fold(windows) == u"c:\\winnt" && Chance(g, 80)) {
    for (const Lib& lib : libs)
      if (Chance(g, 80)) PlantFile(g, u"C:\\Windows\\" + lib.name, lib.clean);
  }
  // Staging and quarantine names left by another run or planted: beside the target, and in
  // the user's temporary folder.
  if (Chance(g, g.infectedLib[0] ? 25 : 5))
    if (PlantedFile* f = PlantFile(g, sys + u"\\imm32.dll.new", 50000 + g.rng() % 80000))
      if (g.sim && Chance(g, 50)) f->lock = Pick(g, kHolds);
  for (int i = 1; i < 3 && g.sim; ++i)
    if (Chance(g, g.infectedLib[i] ? 20 : 4))
      if (PlantedFile* f = PlantFile(g, sys + u"\\" + libs[i].name + u".new", g.rng() % 60000))
        if (Chance(g, 50)) f->lock = Pick(g, kHolds);
  if (Chance(g, 6)) PlantFile(g, h.tempDir + u"imm32.dll", libs[0].clean);
  if (Chance(g, 5)) PlantFile(g, sys + u"\\imm32.hx", 90000 + g.rng() % 40000);
  // A file an earlier run parked for deletion at boot, under the name this one would take.
  if (g.sim && Chance(g, 3)) PlantFile(g, sys + u"\\haesol.1.del", 3000);
}

// Another program's folder swap during the run, on the way to a family file a user can
// write, to a folder holding a file of the same name.
void PlantSwap(Planting& g) {
  RandomHost& h = g.h;
  if (!g.sim || !Chance(g, 8)) return;
  std::vector<std::u16string> candidates;
  for (const auto& f : h.files)
    if (!f.native && f.fits && std::any_of(g.userFamily.begin(), g.userFamily.end(), [&](const std::u16string& p) {
          return Canon(p) == Canon(f.path);
        }))
      candidates.push_back(f.path);
  std::vector<std::u16string> folders;
  const std::u16string path = candidates.empty() ? u"" : Pick(g, candidates);
  for (const auto& folder : FoldersOnTheWay(path))
    if (Replaceable(g, folder)) folders.push_back(folder);
  // Everything below the folder keeps a name that fits once it is moved aside.
  auto fitsAside = [&](const std::u16string& folder) {
    std::vector<std::u16string> names = {h.tempDir, h.profileDir, h.cacheDir};
    for (const auto& f : h.files) names.push_back(f.path);
    for (const auto& f : h.folders) names.push_back(f.path + u"\\inner.dat");
    for (const auto& l : h.hardLinks) names.push_back(l.path);
    for (const auto& l : h.links) names.push_back(l.path);
    return std::all_of(names.begin(), names.end(), [&](const std::u16string& n) {
      return !Under(Canon(n), Canon(folder)) || n.size() + 6 <= 259;
    });
  };
  folders.erase(std::remove_if(folders.begin(), folders.end(), [&](const auto& f) { return !fitsAside(f); }),
                folders.end());
  if (folders.empty()) return;
  const std::u16string folder = Pick(g, folders);
  const std::u16string target = u"C:\\Swapped";
  PlantedFile victim{target + path.substr(folder.size()), 2600};
  victim.native = victim.hidden = true;
  if (g.taken.insert(Canon(victim.path)).second) {
    h.files.push_back(victim);
    h.swap = PlantedSwap{folder, folder + u".aside", target, static_cast<std::uint32_t>(g.rng()), Chance(g, 30)};
  }
}

}  // namespace hc::random
