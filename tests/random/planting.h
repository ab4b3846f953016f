// Randomised hosts: the generator's state while a host is planted, shared by the planters
// of its sections. Each planter draws from the seed's one stream in turn, so the order of
// the planters and of their draws is what makes a seed's host.
#pragma once

#include <iterator>
#include <random>
#include <set>

#include "tests/random/random_host.h"

namespace hc::random {

// A host while it is planted: the seed's stream, the host so far, what stands already,
// and what a section learns from the ones before it.
struct Planting {
  std::mt19937 rng;
  bool sim;  // for the simulated host; a Wine prefix stands for less
  RandomHost h;
  std::set<std::u16string> taken;          // canonical native paths of what stands already
  bool profileMoved = false;               // a profile folder that is itself a junction
  std::vector<std::u16string> userFamily;  // every family name where a user can write, as the cleaner names it
  std::vector<std::u16string> victimFolders;  // someone else's folders, where links lead
  bool judged = false;                     // a workstation the library tables describe
  bool infectedLib[3] = {};                // imm32, midimap, lpk
  bool anyInfected = false;
};

inline bool Chance(Planting& g, int percent) { return static_cast<int>(g.rng() % 100) < percent; }
template <typename List>
const auto& Pick(Planting& g, const List& list) {
  return list[g.rng() % std::size(list)];
}

// Plants a file where it lies: below a junction that is its target. Null where it cannot
// stand: its name does not fit, or something stands there already.
PlantedFile* PlantFile(Planting& g, std::u16string path, std::uint32_t size);

// The sections of the file system, in the order Generate plants them.
void PlantLinks(Planting& g);
void PlantVictims(Planting& g);
void PlantFoldersAtFamilyNames(Planting& g);
void PlantFolderAtCopies(Planting& g);
void PlantFamilyFiles(Planting& g);
void PlantSecondNames(Planting& g);
void PlantBystanders(Planting& g);
void PlantLibraries(Planting& g);
void PlantSwap(Planting& g);

}  // namespace hc::random
