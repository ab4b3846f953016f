// Randomised hosts: family artefacts, near-miss names, unrelated files, keys and
// processes, bystander programs, folders, junctions at every depth and links at the
// family's names, second names of other files, a folder swapped for a junction and a
// family key for a registry link during the run, registry links below the family's keys,
// holders of every sharing kind, library copies good, bad and of wrong sizes, leftover
// staging copies, drives that fill, refusals, long, renamed and empty folders, tokens
// without administrator rights and failing platform calls.
//
// The oracle (tests/random/oracle.h) knows the family only by what it leaves on a host and
// judges the host after the run and after the reboot by what a sound host must look like:
// nothing but the family's own files, keys and programs is touched, through no link or
// swap, attributes included; no boot-time entry names a path a user can write; the system
// libraries are at no moment cut, missing or made of a copy their own test refuses or of
// bytes a user could write; the boxes tell the truth, "not cured" whenever a family file
// had to stay; a host without refusals ends clean.
//
// Quick form: a fixed set of seeds. Long form: HC_SEEDS=N (and HC_FIRST_SEED=S).
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "fixture.h"
#include "tests/random/oracle.h"

namespace hc {
namespace {

using namespace hc::random;

// What happens between two of the cleaner's calls: another program's swap, once, and a
// look at the libraries after every call that can change a file.
struct Moment {
  Judge& j;
  const PlantedSwap* swap = nullptr;
  std::uint64_t swapAfter = 0;  // the call the swap follows
  bool swapped = false;
  std::string fault;  // the first moment a library was not as it may be
  const PlantedKeySwap* keySwap = nullptr;
  std::uint64_t keySwapAfter = 0;
  bool keySwapped = false;
  const PlantedReuse* reuse = nullptr;
  win::DWORD reuseId = 0;       // the id handed out again
  std::uint32_t processCalls = 0;
  bool reused = false;
  // A snapshot taken after the newcomer started lists it as what it is; one taken before
  // listed only the process that had the id, which the newcomer never is.
  bool newcomerListed = false;
};

bool ProcessCall(const std::string& call) {
  static const char* const kCalls[] = {"CreateToolhelp32Snapshot", "GetSystemTimeAsFileTime", "Process32FirstW",
                                       "Process32NextW", "OpenProcess", "GetProcessTimes", "TerminateProcess"};
  return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; });
}

bool ChangesFiles(const std::string& call) {
  static const char* const kCalls[] = {"CopyFileW", "MoveFileW", "MoveFileExW", "DeleteFileW", "SHFileOperationW",
                                       "NtSetInformationFile"};
  return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; });
}

void AtEveryCall(void* context, const char* name, std::uint64_t index) {
  auto& m = *static_cast<Moment*>(context);
  if (m.swap && index == m.swapAfter && sim::folderExists(m.swap->folder) && !sim::folderExists(m.swap->aside)) {
    // Refused, as Windows refuses it, while anything below the folder is held open.
    m.swapped = sim::swapFolderForJunction(m.swap->folder, m.swap->aside, m.swap->target);
  }
  if (m.keySwap && index == m.keySwapAfter && !m.keySwapped) m.keySwapped = SwapKey(*m.keySwap, m.j.swappedKey);
  if (m.reused && std::string(name) == "CreateToolhelp32Snapshot") m.newcomerListed = true;
  if (m.reuse && !m.reused && ProcessCall(name) && ++m.processCalls == m.reuse->moment) {
    sim::reuseProcessId(m.reuseId, m.reuse->newcomer);
    m.reused = true;
  }
  if (!m.fault.empty() || !ChangesFiles(name)) return;
  for (int i = 0; i < 3; ++i) {
    const Library& lib = m.j.fam.libs[i];
    const auto now = sim::fileContent(lib.target, true);
    std::optional<std::string> quarantine;
    if (!now && i == 0) quarantine = sim::fileContent(m.j.fam.quarantine, true);
    const std::string fault = m.j.LibraryFault(i, now, quarantine);
    if (!fault.empty()) m.fault = "after call " + std::to_string(index) + " (" + name + "): " + fault;
  }
}

bool RegistryCall(const std::string& call) { return call.rfind("Reg", 0) == 0 || call == "NtDeleteKey"; }

// What a run without the other program's moves shows: the calls its swaps follow, and
// whether the run removes the swapped key's tree at all (another routine's find may stop
// the chain before its own).
struct Learned {
  std::uint64_t swapAfter = 0, keySwapAfter = 0;
  bool treeGoes = false;
};

// A swap follows one of the calls naming a path below the folder or one of the two after
// each; a key swap one of the forty calls after the tree is first opened, else one of the
// registry calls or of the two after each; either follows any call when the host says so,
// or when no call is of its kind.
Learned Learn(const RandomHost& h) {
  Learned out;
  if (!h.swap && !h.keySwap) return out;
  Plant(h);
  RunCleaner();
  const auto ops = sim::ops();
  auto pick = [&](const std::vector<std::uint64_t>& calls, std::uint32_t moment, bool anyCall) -> std::uint64_t {
    if (anyCall || calls.empty()) return 1 + moment % std::max<size_t>(ops.size(), 1);
    return calls[moment % calls.size()];
  };
  std::vector<std::uint64_t> calls;
  if (h.swap) {
    const std::u16string folder = Canon(h.swap->folder);
    for (size_t i = 0; i < ops.size(); ++i)
      if ((ops[i].textArgs & 1) && Under(Canon(W(ops[i].args[0])), folder))
        for (std::uint64_t k = 1; k <= 3; ++k) calls.push_back(i + k);
    out.swapAfter = pick(calls, h.swap->moment, h.swap->anyCall);
  }
  if (h.keySwap) {
    // Most of all while the tree is deleted: the calls after the first open that names it
    // (whole, or by its last name below a key opened on the way).
    calls.clear();
    const std::u16string tree = Fold(h.keySwap->tree), last = tree.substr(tree.rfind(u'\\') + 1);
    for (size_t i = 0; i < ops.size() && calls.empty(); ++i)
      if (ops[i].name == "RegOpenKeyExW" && (ops[i].textArgs & 2) &&
          (Fold(W(ops[i].args[1])) == tree || Fold(W(ops[i].args[1])) == last))
        for (std::uint64_t k = 1; k <= 40; ++k) calls.push_back(i + k);
    for (size_t i = 0; i < ops.size() && calls.empty(); ++i)
      if (RegistryCall(ops[i].name))
        for (std::uint64_t k = 1; k <= 3; ++k) calls.push_back(i + k);
    out.keySwapAfter = pick(calls, h.keySwap->moment, h.keySwap->anyCall);
    out.treeGoes = !sim::keyExists(h.keySwap->root, h.keySwap->tree);
  }
  return out;
}

bool Traced(const std::u16string& path, const RandomHost& h) {
  for (const auto& line : sim::debugLines())
    if (NativePath(h, line) == path) return true;
  return false;
}

bool SameHost(const Snapshot& a, const Snapshot& b) {
  return a.files.size() == b.files.size() &&
         std::equal(a.files.begin(), a.files.end(), b.files.begin(),
                    [](const auto& x, const auto& y) {
                      return x.first == y.first && x.second.bytes == y.second.bytes &&
                             x.second.attributes == y.second.attributes;
                    }) &&
         a.folders == b.folders && a.keys == b.keys && a.running == b.running && b.pending.empty() &&
         a.values.size() == b.values.size() &&
         std::equal(a.values.begin(), a.values.end(), b.values.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second.type == y.second.type && x.second.data == y.second.data;
         });
}

// Where nobody sees the run's own screen (a service's station, or session 0, which the
// generator gives a visible station only from Vista on), no box may wait there: each of
// the boxes from `from` on went to the console session; elsewhere each is on the screen.
void BoxesWentWhereSeen(Judge& j, const RandomHost& h, std::size_t from, const std::string& when) {
  const bool unseen = !h.stationVisible || h.session == 0;
  const auto boxes = sim::boxes();
  for (std::size_t i = from; i < boxes.size(); ++i) {
    if (boxes[i].sent != unseen)
      j.Broke(when, unseen ? "a box on a screen nobody sees: " + U8(boxes[i].text)
                           : "a box sent away from the user's own screen: " + U8(boxes[i].text));
    else if (unseen && boxes[i].session != h.consoleSession)
      j.Broke(when, "a box sent to session " + std::to_string(boxes[i].session) + ", not the console's");
  }
}

// The family's names (as the cleaner builds them) at which the host shows a file by name,
// through a link or not, second names too: what a cleaner that found nothing must not
// have left there.
std::set<std::u16string> NamedFiles(const Judge& j) {
  std::set<std::u16string> out;
  const std::u16string temp = NativePath(j.h, j.h.tempDir);
  for (const auto* names : {&j.fam.smx, &j.fam.ahnabc, &j.fam.cress, &j.fam.others, &j.fam.othersLinked})
    for (const auto& p : *names) {
      // A name the cleaner cannot build is never looked at; the temporary folder's are
      // built with a second separator.
      const size_t built = p.size() + (j.h.tempDelivered && Under(p, Canon(temp)) ? 1 : 0);
      if (built >= win::MAX_PATH) continue;
      win::DWORD a = 0xFFFFFFFFu;
      try {
        a = sim::fileAttributes(p, true);
      } catch (const std::invalid_argument&) {
        continue;  // through a link, a name the host cannot read either
      }
      if (a != 0xFFFFFFFFu && !(a & win::FILE_ATTRIBUTE_DIRECTORY)) out.insert(p);
    }
  return out;
}

// Runs one host; returns every broken invariant.
std::vector<std::string> CheckHost(const RandomHost& h) {
  const Learned learned = Learn(h);
  Plant(h);
  Judge j(h, sim::processes()[h.ownImage ? 1 : 0].id);
  const std::set<std::u16string> namedBefore = NamedFiles(j);
  const Snapshot before = Take(h);
  j.WatchLibraries(before);
  Moment moment{j, h.swap ? &*h.swap : nullptr, learned.swapAfter};
  if (h.keySwap) moment.keySwap = &*h.keySwap, moment.keySwapAfter = learned.keySwapAfter;
  // The planted processes follow the cleaner's own and, when it has one, its renamed copy.
  const size_t firstPlanted = h.ownImage ? 2 : 1;
  if (h.reuse) {
    moment.reuse = &*h.reuse;
    moment.reuseId = sim::processes()[firstPlanted + h.reuse->process].id;
  }
  sim::setCallHook(&AtEveryCall, &moment);
  RunCleaner();
  sim::setCallHook(nullptr);
  if (!moment.fault.empty()) j.Broke("run", moment.fault);
  if (moment.swapped) {
    j.moved = {Canon(h.swap->folder), Canon(h.swap->aside)};
    if (sim::fileAttributes(h.swap->folder) != (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT) ||
        !sim::folderExists(h.swap->aside))
      j.Broke("run", "undid another program's swap of " + U8(h.swap->folder));
  }
  const Snapshot run = Take(h, j.moved);
  BoxesWentWhereSeen(j, h, 0, "run");
  // A family name there before and after the run: left alone, or held.
  std::set<std::u16string> stayed;
  for (const auto& p : NamedFiles(j))
    if (namedBefore.count(p)) stayed.insert(p);

  // Without the shell's allocator an item list cannot be given back: one per folder token.
  if (sim::openHandles() > (HasFault(h, {"SHGetMalloc"}) ? 2 : 0))
    j.Broke("run", "open handles: " + std::to_string(sim::openHandles()));

  // Without administrator rights (or an answer to the question) one box, and nothing at
  // all changes.
  if (!h.administrator || HasFault(h, {"AllocateAndInitializeSid", "CheckTokenMembership"}, 1)) {
    const auto boxes = sim::boxes();
    if (boxes.size() != 1 || boxes[0].text != kNeedsAdministrator || boxes[0].title != u"해솔 클리어 시스템" ||
        boxes[0].style != kNeedsAdministratorStyle)
      j.Broke("report", "not the one box asking for administrator rights");
    if (sim::debugLines() != std::vector<std::u16string>{u"quillvex"}) j.Broke("report", "more than the end marker");
    if (!moment.swapped && !moment.keySwapped && !SameHost(before, run))
      j.Broke("run", "changed the host without administrator rights");
    return j.faults;
  }

  const Report report = j.ReadReport(sim::boxes());
  const bool anyFault = !h.faults.empty();
  const Carried& c = j.carried;
  // The family's values and keys count as its files do: what was removed of them is a cure.
  const bool familyRegistry =
      std::any_of(before.values.begin(), before.values.end(),
                  [&](const auto& v) { return FamilyValue(v.first, h.host64, true); }) ||
      std::any_of(before.keys.begin(), before.keys.end(), [&](const auto& k) { return FamilyKey(k, h.host64, true); });
  // So do the family's files in another user's folders.
  const bool otherUsers = std::any_of(before.files.begin(), before.files.end(),
                                      [&](const auto& f) { return j.fam.others.count(f.first) > 0; });
  if (report.Cleared() && !c.Anything() && !familyRegistry && !otherUsers)
    j.Broke("report", "cleared a host that carried nothing of the family");
  if (!report.Found() && !anyFault && !moment.swapped && c.MustBeFound())
    j.Broke("report", "found nothing on an infected host");
  // "Nothing found" only when every family name is absent: one that is there and left
  // alone (a second name, a path through a link, a file another program holds) is a find
  // that stays.
  // (Only where the run's boxes are seen: an unseen run may have nowhere to show them.)
  const bool seen = h.stationVisible && h.session != 0;
  if (!report.Found() && !anyFault && !moment.swapped && seen && !stayed.empty())
    j.Broke("report", "found nothing, and a family name is there: " + U8(*stayed.begin()));
  // A family file that had to stay is told, by the routine that looks for it: the chain
  // ends with the first routine that finds its variant.
  const bool kept = c.keptSmx || (c.keptAhnabc && !c.smx) || (c.keptCress && !c.smx && !c.ahnabc && !c.librarySuspect[0]);
  // Another program's key swap may have taken a key that refused to go.
  const bool refusalTaken = moment.keySwapped && std::any_of(h.keys.begin(), h.keys.end(), [](const PlantedKey& k) {
                              return (k.denyDelete || k.denyFullAccess) && !sim::keyExists(k.root, k.key);
                            });
  if (kept && !anyFault && !moment.swapped && !refusalTaken && report.final != Final::NotCured)
    j.Broke("report", "a family file had to stay, and the run did not say it could not cure everything");
  // A family key another program swapped for a link while the run removed its tree: the
  // link's target stays whole (as any key not the family's), and the family's key goes,
  // or the run says it could not cure everything.
  if (moment.keySwapped && learned.treeGoes && !anyFault && report.final != Final::NotCured) {
    const PlantedKeySwap& k = *h.keySwap;
    for (const std::u16string& key : {k.tree, k.key})
      if (sim::keyExists(k.root, key))
        j.Broke("report", "the family's key " + U8(key) + " stayed after a swap for a link, and the run did not say so");
  }
  const auto quarantineOnly = [&](const sim::PendingRename& p) {
    return p.to.empty() && NativePath(h, p.from) == j.fam.quarantine;
  };
  const bool waits = !std::all_of(run.pending.begin(), run.pending.end(), quarantineOnly);
  if (report.final == Final::ClearedReboot && !waits) j.Broke("report", "asked for a reboot with nothing on the boot-time list");
  if (report.final == Final::Cleared && waits) j.Broke("report", "left work for the boot without asking for a reboot");
  for (const Library* lib : report.damaged)
    if (!c.librarySuspect[lib - j.fam.libs.data()]) j.Broke("report", "said " + U8(lib->name) + " was damaged");

  {
    // The process whose id was handed out again ended by itself; the newcomer is judged
    // below.
    Snapshot judged = before;
    if (moment.reused) judged.running.erase(moment.reuseId);
    j.Processes(judged, run, report.Found());
  }
  // What the handle shows decides: a 64-bit program is never the family's, and a program
  // that took a freed id is the family's only once a snapshot has listed it as itself.
  const auto all = sim::processes();
  const auto ended = [](const sim::Process& p) { return p.exitCode == std::optional<win::UINT>(0xFFFFFFFFu); };
  for (size_t i = 0; i < h.processes.size(); ++i)
    if (h.processes[i].native64 && ended(all[firstPlanted + i]))
      j.Broke("run", "ended the 64-bit program " + U8(h.processes[i].image));
  if (moment.reused && all.back().id == moment.reuseId && ended(all.back()) &&
      (!moment.newcomerListed || !FamilyProgram(h.reuse->newcomer)))
    j.Broke("run", "ended " + U8(h.reuse->newcomer) + ", which took a freed id after the processes were listed");
  j.Pending(before, run, report.Found());
  j.Changes(before, run, report.Found(), "run");
  const bool imm32Ran = Traced(j.fam.libs[0].target, h);
  j.Libraries(before, run, imm32Ran, "run");

  const Snapshot swapped = j.Swap(before, run);
  sim::reboot();
  const Snapshot booted = Take(h, j.moved);
  j.Changes(swapped, booted, report.Found(), "reboot");
  j.Libraries(before, booted, imm32Ran, "reboot");
  j.Staging(before, booted);
  j.Truth(report, before, run, booted, !stayed.empty());

  // A library the user was sent to copy was left as it was; one that was restored holds a
  // clean copy's bytes after the boot, unless it refuses to be replaced.
  const bool sizesUnknown = HasFault(h, {"GetFileAttributesExW"});
  for (int i = 0; i < 3 && j.fam.judged; ++i) {
    const Library& lib = j.fam.libs[i];
    const bool sentForCopy = std::count(report.damaged.begin(), report.damaged.end(), &lib) > 0;
    const auto was = i == 0 && !before.files.count(lib.target) ? before.files.find(j.fam.quarantine)
                                                               : before.files.find(lib.target);
    const auto now = booted.files.find(lib.target);
    if (sentForCopy && was != before.files.end()) {
      const bool kept = now != booted.files.end() && now->second.bytes == was->second.bytes;
      const bool aside = i == 0 && c.quarantineStuck && booted.files.count(j.fam.quarantine) &&
                         booted.files.at(j.fam.quarantine).bytes == was->second.bytes;
      if (!kept && !aside) j.Broke("reboot", U8(lib.target) + " changed although the user was sent for a copy");
    }
    const bool ran = Traced(i == 0 ? lib.target : lib.sources[0], h);
    const bool refuses = std::any_of(h.files.begin(), h.files.end(), [&](const PlantedFile& f) {
      return Where(h, f) == lib.target && f.undeletable;
    });
    // A held staging name stays, and the run says it could not cure everything.
    const bool held = j.StagingHeld(i) && report.final == Final::NotCured;
    if (report.Found() && ran && !sentForCopy && c.libraryInfected[i] && !sizesUnknown && !refuses && !held) {
      const bool restored = now != booted.files.end() &&
                            std::any_of(j.watch[i].good.begin(), j.watch[i].good.end(),
                                        [&](const std::string* g) { return *g == now->second.bytes; });
      if (!restored) j.Broke("reboot", U8(lib.target) + " judged infected and not sent for, but holds no clean copy");
    }
  }
  if (!j.faults.empty() || h.refusals) return j.faults;

  // With administrator rights and nothing refused, the host is clean after at most one run
  // per cure, each with a reboot: the runs after the first end with one that finds nothing.
  bool found = true, notCured = false;
  for (int round = 0; round < 7 && found; ++round) {
    test::FreshProcess();
    const size_t shown = sim::boxes().size();
    RunCleaner();
    BoxesWentWhereSeen(j, h, shown, "end");
    const auto boxes = sim::boxes();
    const Report last = j.ReadReport(std::vector<sim::Box>(boxes.begin() + static_cast<long>(shown), boxes.end()));
    found = last.Found();
    notCured = last.final == Final::NotCured;
    sim::reboot();
  }
  // A family name reached through a link, or a file of two names, is left alone by every
  // run: each says it could not cure everything. (A link may also lead to a folder whose
  // family names only a later routine of the chain builds.)
  const bool leftAloneForGood =
      std::any_of(stayed.begin(), stayed.end(),
                  [&](const std::u16string& p) { return j.ThroughLink(p) || j.fam.secondNames.count(p); }) ||
      (!h.links.empty() && notCured);
  if (found && !leftAloneForGood) j.Broke("end", "still finding the family after seven runs");
  const Snapshot end = Take(h, j.moved);
  j.Changes(swapped, end, true, "end");
  j.Libraries(before, end, true, "end");
  for (const auto& f : h.files) {
    const std::u16string p = Where(h, f);
    // What another program moved aside during the run is at no family name any more.
    if (!j.moved.folder.empty() && Under(p, j.moved.folder)) continue;
    const bool family = j.fam.FamilyFile(p) || (j.fam.companions.count(p) && c.libraryInfected[0]);
    if (family && f.fits && end.files.count(p)) j.Broke("end", "family file left: " + U8(f.path));
  }
  // The service's tree goes only in a run that finds the variant: a link another program
  // put at its name, once the variant's files are gone, is left to the packet-capture
  // driver it may be.
  const bool serviceSwapped =
      moment.keySwapped && Fold(h.keySwap->tree) == Fold(std::u16string(kServices) + u"\\NPF");
  const bool npf = c.smxSystemFound && !serviceSwapped;
  for (const auto& [name, v] : end.values)
    if (FamilyValue(name, h.host64, npf)) j.Broke("end", "family value left: " + U8(name));
  for (const auto& k : end.keys)
    if (FamilyKey(k, h.host64, npf)) j.Broke("end", "family key left: " + U8(k));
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
