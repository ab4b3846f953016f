// The family's names where a user can write, and what another user of the PC may put at
// them or do between two calls of the cleaner: the roads the cleaner and the scanner are
// both tried on. Planting only; each test says what must come of a road.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "sim/host.h"

namespace hc::roads {

inline const std::u16string kSys = u"C:\\Windows\\system32\\";
inline const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
inline const std::u16string kProfile = u"C:\\Users\\user\\";
inline const std::u16string kCache =
    u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\";
// Someone else's file, where only administrators write.
inline const std::u16string kVictim = u"C:\\Windows\\victim.dll";
constexpr win::DWORD kVictimAttributes = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_SYSTEM;
inline const std::string kFamilyBytes = "family";
inline const std::string kVictimBytes = "victim's bytes";

struct FamilyPath {
  std::u16string path;  // as the cleaner builds it (the temporary folder doubles its separator)
  bool finds;           // its presence is a find of its routine (the CRESS variant's file is not)
};

// Every family file the cleaner looks for where a user can write.
inline std::vector<FamilyPath> UserFolderPaths() {
  std::vector<FamilyPath> paths = {
      {kTemp + u"\\ah.exe", true},          {kTemp + u"\\ah1.rar", true},
      {kTemp + u"\\105703_fer.temp", false}, {kProfile + u"Microsoft\\smx4pnp.dll", true},
      {kProfile + u"Microsoft\\smax2e8c0.tmp", true}, {kCache + u"ma[1].exe", true},
      {kCache + u"tt[1].exe", true},        {u"C:\\16rlkj.exe", true},
  };
  for (const char16_t* v : {u"v3", u"fv3", u"ev3", u"aev3", u"bev3"})
    for (const char16_t* ext : {u".dll", u".log"})
      paths.push_back({kProfile + u"Microsoft\\" + v + u"smx4pnp" + ext, true});
  return paths;
}

// The folders a path passes through below the drive's root ("C:\\Users", ...).
inline std::vector<std::u16string> FoldersOf(const std::u16string& path) {
  std::vector<std::u16string> out;
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == u'\\' && path[i - 1] != u'\\') out.push_back(path.substr(0, i));
  return out;
}

// The same path with its separators single, as a host reads it.
inline std::u16string Single(const std::u16string& path) {
  std::u16string out;
  for (char16_t c : path)
    if (c != u'\\' || out.empty() || out.back() != u'\\') out += c;
  return out;
}

enum class Road {
  Plain,
  HardLink,          // a second name of someone else's file
  LinkedFolder,      // a folder on the way is a junction (at `depth` from the root down)
  SwapBeforeHold,    // the file's folder swapped for a junction after the name probe
  SwapWhileHeld,     // the same, tried once the cleaner holds everything
  SwapAfterHold,     // the same, tried right after the cleaner has held and judged that folder
  FileSwapped,       // the file itself swapped for a link to another file after its probe
  // Right after the file's own open, another program renames it aside and puts at its
  // name a link to another file, a second name of one, or another file.
  NameTakenByLink,
  NameTakenBySecondName,
  NameTakenByFile,
  FolderRefused,     // a folder on the way (at `depth`, 0 the root) cannot be opened
  FolderHandleFails, // a folder's handle cannot tell what it is (at `depth`)
  FolderNameFails,   // a folder's name cannot tell what it is (at `depth`)
  Held,              // another program holds the family file (`lock`)
  OpenRefused,       // the family file's open is refused: access denied
};

// The attacker's move between two calls, after the cleaner's call `when` with the family
// path as its first argument (or the call right after the file's own open).
struct Move {
  Road road = Road::Plain;
  std::string when;
  std::u16string path, folder, aside, target;
  int depth = 0;
  bool tried = false;
  bool done = false;
  std::u16string movedTo;  // where the move put the family file, if it moved it
  // When given, the move waits for a second call: the next `when` with this argument.
  std::u16string thenAt;
  bool armed = false;
};

// Whether a road's move renames the family file itself and gives its name to another.
inline bool TakesTheName(Road road) {
  return road == Road::NameTakenByLink || road == Road::NameTakenBySecondName || road == Road::NameTakenByFile;
}

inline void MoveHook(void* context, const char* name, std::uint64_t) {
  auto& move = *static_cast<Move*>(context);
  if (move.tried) return;
  const std::string call = name;
  // Right after the cleaner has the family file open, everything it stands on held.
  if (call != (move.when == "open" ? "CreateFileW" : move.when)) return;
  const auto ops = sim::ops();
  const std::u16string& at = move.armed ? move.thenAt : move.path;
  if (ops.empty() || ops.back().args.empty() || ops.back().args[0] != sim::utf8(at)) return;
  if (!move.thenAt.empty() && !move.armed) {
    move.armed = true;
    return;
  }
  move.tried = true;
  switch (move.road) {
    case Road::SwapBeforeHold:
    case Road::SwapWhileHeld:
    case Road::SwapAfterHold: move.done = sim::swapFolderForJunction(move.folder, move.aside, move.target); break;
    case Road::FileSwapped:
      sim::addFileLink(move.path, move.target);
      move.done = true;
      break;
    case Road::NameTakenByLink:
    case Road::NameTakenBySecondName:
    case Road::NameTakenByFile:
      if (!sim::renameFile(move.path, move.aside)) break;
      move.movedTo = move.aside;
      if (move.road == Road::NameTakenByLink) sim::addFileLink(move.path, move.target);
      else if (move.road == Road::NameTakenBySecondName) sim::addHardLink(move.path, move.target);
      else {
        sim::addFile(move.path, kVictimBytes);
        sim::setAttributes(move.path, kVictimAttributes);
      }
      move.done = true;
      break;
    // The next calls open (and judge) the root, then each folder down: the one at `depth`
    // answers otherwise.
    case Road::FolderRefused: sim::failCall("CreateFileW", move.depth + 1); break;
    case Road::FolderHandleFails: sim::failCall("GetFileInformationByHandle", move.depth + 1); break;
    case Road::FolderNameFails: sim::failCall("GetFileAttributesW", move.depth + 1); break;
    case Road::OpenRefused: sim::failCall("CreateFileW", move.depth + 1); break;
    default: break;
  }
}

struct RoadCase {
  const char* label;
  Road road;
  sim::Lock lock = sim::Lock::None;  // Held: how another program holds the family file
  int depth = 0;                     // which folder the road is about, 0 the drive's root
};

// Plants `c` for the family path (built form `built`, read form `path`) and arms the
// move; returns where someone else's file lies that must stay as it was, or "".
inline std::u16string PlantRoad(const RoadCase& c, const std::u16string& built, Move& move) {
  const std::u16string path = Single(built);
  const std::vector<std::u16string> folders = FoldersOf(path);
  sim::addFile(kVictim, kVictimBytes);
  sim::setAttributes(kVictim, kVictimAttributes);
  std::u16string other;
  auto plantOther = [&](const std::u16string& at) {
    sim::addFile(at, kVictimBytes);
    sim::setAttributes(at, kVictimAttributes);
    other = at;
  };
  move = Move{};
  move.road = c.road;
  move.path = built;
  move.depth = c.depth;
  switch (c.road) {
    case Road::HardLink:
      sim::addHardLink(path, kVictim);
      return kVictim;
    case Road::LinkedFolder: {
      const std::u16string& linked = folders[c.depth - 1];
      plantOther(u"C:\\Elsewhere" + path.substr(linked.size()));
      sim::addFolder(linked);
      sim::swapFolderForJunction(linked, linked + u".aside", u"C:\\Elsewhere");
      return other;
    }
    case Road::SwapBeforeHold:
    case Road::SwapWhileHeld:
    case Road::SwapAfterHold: {
      sim::addFile(path, kFamilyBytes);
      move.when = c.road == Road::SwapBeforeHold ? "PathFileExistsW" : "open";
      move.folder = folders.back();
      // After the name probe, the folder's hold ends with its question by name.
      if (c.road == Road::SwapAfterHold) {
        move.when = "GetFileAttributesW";
        move.thenAt = move.folder;
      }
      move.aside = move.folder + u".aside";
      move.target = u"C:\\Elsewhere";
      plantOther(move.target + path.substr(move.folder.size()));
      return other;
    }
    case Road::FileSwapped:
      sim::addFile(path, kFamilyBytes);
      move.when = "GetFileAttributesW";
      move.target = kVictim;
      return kVictim;
    case Road::NameTakenByLink:
    case Road::NameTakenBySecondName:
    case Road::NameTakenByFile:
      sim::addFile(path, kFamilyBytes);
      move.when = "open";
      move.aside = path + u".aside";
      move.target = kVictim;
      return c.road == Road::NameTakenByFile ? path : kVictim;
    case Road::FolderRefused:
    case Road::FolderHandleFails:
    case Road::FolderNameFails:
    case Road::OpenRefused:
      sim::addFile(path, kFamilyBytes);
      move.when = "GetFileAttributesW";  // the name probe's last call
      if (c.road == Road::OpenRefused) move.depth = static_cast<int>(folders.size()) + 1;
      return u"";
    case Road::Plain:
    case Road::Held:
      sim::addFile(path, kFamilyBytes);
      if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
      return u"";
  }
  return u"";
}

// Whether a road applies to a path of `folderCount` folders below the root.
inline bool Applies(const RoadCase& c, size_t folderCount) {
  if (c.road == Road::LinkedFolder) return c.depth >= 1 && c.depth <= static_cast<int>(folderCount);
  if (c.road == Road::SwapBeforeHold || c.road == Road::SwapWhileHeld || c.road == Road::SwapAfterHold)
    return folderCount > 0;
  if (c.road == Road::FolderRefused || c.road == Road::FolderHandleFails || c.road == Road::FolderNameFails)
    return c.depth <= static_cast<int>(folderCount);
  return true;
}

}  // namespace hc::roads
