// The oracle of the randomised hosts: what a sound host must look like after the cleaner
// ran on it, and after the boot. It knows the family only by what it leaves on a host
// (random_host.h), never by the cleaner's tables, and reads the host, not the program's
// own account of what it did.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/random/random_host.h"

namespace hc::random {

bool HasFault(const RandomHost& h, std::initializer_list<const char*> names, int countdownAtMost = 1 << 30);

// ---- What the family may leave on this host, and what may change ----
struct Library {
  std::u16string target, staging;       // canonical native paths
  std::vector<std::u16string> sources;  // where a clean copy may come from
  std::uint32_t clean, threshold;       // exact size for imm32.dll; infected above threshold
  const char16_t* name;
  std::set<std::u16string> changeable;  // what its restoration may write, move or remove
  bool Infected(std::size_t size) const { return threshold == 0 ? size != clean : size > threshold; }
  // A copy the library's own test takes: the clean size for imm32.dll, else not empty and
  // not infected.
  bool Passes(std::size_t size) const { return threshold == 0 ? size == clean : size > 0 && size <= threshold; }
};
struct Family {
  std::set<std::u16string> smx, ahnabc, cress, companions;  // the family's names
  std::set<std::u16string> smxSystem;  // the smx4pnp variant's names in the system folder
  std::set<std::u16string> systemNames;  // every variant's names in the system folder
  // The family's names in the folders of the PC's other users (none behind a link): the
  // cleaner takes them too, and they never stop its chain.
  std::set<std::u16string> others;
  // The family's names in a profile behind a link, where the link leads: left alone, and
  // each there a find that stays.
  std::set<std::u16string> othersBehindLinks;
  std::set<std::u16string> othersLinked;  // the same names, below the link
  // Both names of every file with two: someone else's file, whatever its name.
  std::set<std::u16string> secondNames;
  // The library sizes describe the host: a 2000, XP, Vista or 7 workstation whose version
  // and system folder the platform tells.
  bool judged = false;
  std::vector<Library> libs;
  std::u16string quarantine, systemDir;
  std::vector<std::pair<std::u16string, bool>> links;  // canonical path, junction
  // A file of the variants at one of their names.
  bool FamilyFile(const std::u16string& p) const {
    return (smx.count(p) || ahnabc.count(p) || cress.count(p) || others.count(p)) && !secondNames.count(p);
  }
  // A name in the system folder under which a file in use waits for its deletion at boot.
  bool Parked(const std::u16string& p) const;
};
Family FamilyOf(const RandomHost& h);

// Where a planted file lies, as the host names it natively.
std::u16string Where(const RandomHost& h, const PlantedFile& f);

// What the host carried before the run.
struct Carried {
  bool smx = false, smxFound = false;  // the smx4pnp variant; and one its cure must find
  bool smxSystemFound = false;         // found at its system-folder names or its helper object
  bool ahnabc = false;                 // a file of the ahnabc variant the cure can name
  bool cress = false;                  // the CRESS autostart value
  bool cressFile = false;              // a file of the CRESS variant: no find, but a cure
  bool librarySuspect[3] = {};         // a library a restoration may judge infected
  bool libraryInfected[3] = {};        // a library that is infected by its size
  // The host will not let imm32.dll's quarantine be moved back: moves fail, another
  // program holds it, its ACL refuses, or the host will not say whether it is there.
  bool quarantineStuck = false;
  // Family files where a user can write that stay whatever the cure does right: held by
  // another program so that they can be neither deleted nor moved out of the user's
  // reach, or refused by their ACL.
  // Family keys that refuse to be opened or deleted, somewhere in their tree, stay too.
  bool keptSmx = false, keptAhnabc = false, keptCress = false;
  bool npfRefuses = false;  // the packet-capture service's tree will not go
  bool Anything() const {
    return smx || ahnabc || cress || cressFile || librarySuspect[0] || librarySuspect[1] || librarySuspect[2];
  }
  bool MustBeFound() const {
    return smxFound || ahnabc || cress || libraryInfected[0] || libraryInfected[1] || libraryInfected[2];
  }
};
Carried CarriedBy(const RandomHost& h, const Family& fam);

// The family's registry values ("HKLM\key\\name") and keys, native names; the packet-capture
// service only where the family put it (`npf`), as legitimate tools install one of that
// name too.
bool FamilyValue(const std::u16string& nativeName, bool host64, bool npf);
bool FamilyKey(const std::u16string& nativeKey, bool host64, bool npf);

// ---- The host as it stands ----
// Where another program's swap moved a folder: the host is read as it was before, names
// below the folder moved aside at the folder's own name.
struct Moved {
  std::u16string folder, aside;  // canonical; empty: nothing moved
  std::u16string Logical(const std::u16string& real) const {
    return !aside.empty() && Under(real, aside) ? folder + real.substr(aside.size()) : real;
  }
  std::u16string Real(const std::u16string& logical) const {
    return !folder.empty() && Under(logical, folder) ? aside + logical.substr(folder.size()) : logical;
  }
};
// What another program's swap of a family key for a link took from the registry and put
// there: folded native names, as snapshots read them.
struct SwappedKey {
  std::set<std::u16string> keys, values;  // deleted with the key it swapped
  std::set<std::u16string> added;         // the link's own value
};
// Makes the swap on the host; false, with nothing changed, where no plain key is there.
bool SwapKey(const PlantedKeySwap& swap, SwappedKey& out);
struct Node {
  std::string bytes;
  win::DWORD attributes;
  std::u16string real;  // where it lies now
  bool Link() const { return attributes & win::FILE_ATTRIBUTE_REPARSE_POINT; }
};
struct Snapshot {
  std::map<std::u16string, Node> files;          // canonical native path
  std::map<std::u16string, win::DWORD> folders;  // known folders, folders at file names, links
  std::map<std::u16string, sim::Value> values;   // folded native name
  std::set<std::u16string> keys;
  std::map<win::DWORD, std::u16string> running;
  std::vector<sim::PendingRename> pending;
};
Snapshot Take(const RandomHost& h, const Moved& moved = {});

// ---- The boxes one run showed, as the user reads them ----
enum class Final { None, NothingFound, Cleared, ClearedReboot, NotCured };
struct Report {
  Final final = Final::None;
  std::vector<const Library*> damaged;  // libraries the user was sent to copy
  bool Cleared() const { return final == Final::Cleared || final == Final::ClearedReboot; }
  // The run said it found something.
  bool Found() const { return Cleared() || final == Final::NotCured || !damaged.empty(); }
};

// ---- The judge of one host ----
struct Judge {
  const RandomHost& h;
  Family fam;
  Carried carried;
  win::DWORD ownId;
  Moved moved;
  SwappedKey swappedKey;
  std::vector<std::string> faults;
  // What each library may be at any moment: its own bytes (after an interrupted run, those
  // in its quarantine), or those of a copy its own test takes.
  struct Watch {
    const std::string* own = nullptr;
    std::vector<const std::string*> good;
  };
  Watch watch[3];

  Judge(const RandomHost& host, win::DWORD ownProcess);
  void Broke(const std::string& when, const std::string& what) { faults.push_back(when + ": " + what); }

  // Reads what each library may be from the host before the run (which must outlive it).
  void WatchLibraries(const Snapshot& before);
  // "" when the library `i` is as it may be, with `now` at its place and `quarantine` in
  // imm32.dll's quarantine; else what is wrong.
  std::string LibraryFault(int i, const std::optional<std::string>& now,
                           const std::optional<std::string>& quarantine) const;

  bool ThroughLink(const std::u16string& canonPath) const;
  // Another program holds a file at library i's staging name so that it can be neither
  // written over nor deleted: no clean copy can pass it until it lets go.
  bool StagingHeld(int i) const;
  bool Restorable(const std::u16string& p) const;
  bool MayRemove(const std::u16string& p, bool found) const;
  bool Parked(const std::u16string& p, const Snapshot& before, const Snapshot& after) const;

  Report ReadReport(const std::vector<sim::Box>& boxes);
  void Changes(const Snapshot& before, const Snapshot& after, bool found, const std::string& when);
  void Processes(const Snapshot& before, const Snapshot& after, bool found);
  void Pending(const Snapshot& before, const Snapshot& after, bool found);
  void Libraries(const Snapshot& before, const Snapshot& after, bool imm32Ran, const std::string& when);
  void Staging(const Snapshot& before, const Snapshot& booted);
  // What the report may say, from what the run did to the host (`booted`: after the boot);
  // `namedLeft`: a family name shows a file by name before and after the run.
  void Truth(const Report& report, const Snapshot& before, const Snapshot& run, const Snapshot& booted,
             bool namedLeft);
  // What a user who may write there does between the run and the boot: puts bytes of his
  // own, of the same size, in every file he can write. Returns `before` as it reads then.
  Snapshot Swap(const Snapshot& before, const Snapshot& after);
};

}  // namespace hc::random
