// A user swaps a plain key of the family's tree for a registry link to a key of the
// machine's, at every call the recursive delete makes: the linked key must stay whole,
// and the family's key must be either gone or reported as staying.
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using win::HKEY_LOCAL_MACHINE;

const std::u16string kFamily = u"SOFTWARE\\Classes\\CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
const std::u16string kVictim = u"SOFTWARE\\Victim";

void PlantTrees() {
  sim::addKey(HKEY_LOCAL_MACHINE, kFamily + u"\\InprocServer32\\Deep");
  sim::addKey(HKEY_LOCAL_MACHINE, kFamily + u"\\ProgID");
  sim::setStringValue(HKEY_LOCAL_MACHINE, kFamily + u"\\InprocServer32", u"", u"ahnabc0.dll");
  // No subkeys: a delete that followed the link would erase it at once.
  sim::setStringValue(HKEY_LOCAL_MACHINE, kVictim, u"kept", u"yes");
  sim::setDwordValue(HKEY_LOCAL_MACHINE, kVictim, u"level", 3);
}

// The victim's keys and values, as "HKLM\..." lines.
std::vector<std::u16string> VictimTree() {
  std::vector<std::u16string> out;
  const std::u16string prefix = u"HKLM\\" + kVictim;
  for (const auto& key : sim::allKeys())
    if (key.compare(0, prefix.size(), prefix) == 0) out.push_back(key);
  for (const auto& [name, value] : sim::allValues())
    if (name.compare(0, prefix.size(), prefix) == 0)
      out.push_back(name + u"=" + sim::utf16(std::to_string(value.data.size())));
  return out;
}

struct Swap {
  std::u16string key;      // below HKLM
  std::uint64_t at = 0;    // the call after which the user moves
  bool done = false;
  std::uint64_t calls = 0;  // how many calls the delete made
};

void SwapAtCall(void* context, const char*, std::uint64_t index) {
  auto* s = static_cast<Swap*>(context);
  s->calls = index;
  if (index == s->at && !s->done)
    s->done = sim::swapKeyForLink(HKEY_LOCAL_MACHINE, s->key, HKEY_LOCAL_MACHINE, kVictim);
}

class KeySwapTest : public HostTest {
 protected:
  KeyResult DeleteWithSwap(Swap& swap) {
    sim::reset();
    test::FreshProcess();
    PlantTrees();
    sim::setCallHook(&SwapAtCall, &swap);
    const KeyResult result = DeleteRegistryTree(HKEY_LOCAL_MACHINE, kFamily.c_str());
    sim::setCallHook(nullptr);
    return result;
  }
};

TEST_F(KeySwapTest, ASwapAtAnyCallNeverReachesTheLinkedKey) {
  const std::u16string swapped[] = {kFamily, kFamily + u"\\InprocServer32",
                                    kFamily + u"\\InprocServer32\\Deep"};
  for (const std::u16string& key : swapped) {
    Swap count{key, 0};
    ASSERT_EQ(DeleteWithSwap(count), KeyResult::Removed) << "no swap: the whole tree goes";
    const std::vector<std::u16string> victim = [] {
      sim::reset();
      PlantTrees();
      return VictimTree();
    }();
    ASSERT_FALSE(victim.empty());
    int swaps = 0;
    for (std::uint64_t at = 1; at <= count.calls; ++at) {
      Swap swap{key, at};
      const KeyResult result = DeleteWithSwap(swap);
      const std::string where = sim::utf8(key) + " swapped after call " + std::to_string(at);
      swaps += swap.done;
      EXPECT_EQ(VictimTree(), victim) << where;
      // Gone, or there and reported: never "removed" with something left at the name.
      const bool left = sim::keyExists(HKEY_LOCAL_MACHINE, kFamily);
      EXPECT_EQ(result == KeyResult::Removed, !left) << where;
      EXPECT_NE(result, KeyResult::Absent) << where;
      EXPECT_EQ(sim::openHandles(), 0) << where;
    }
    EXPECT_GT(swaps, 0) << sim::utf8(key) << ": the user must have moved at least once";
  }
}

// Before the delete reaches it, the swapped key is a link in the family's tree: deleted
// as itself, so the whole tree still goes.
TEST_F(KeySwapTest, ALinkInPlaceBeforeTheOpenIsDeletedAsItself) {
  Swap swap{kFamily + u"\\InprocServer32", 1};
  EXPECT_EQ(DeleteWithSwap(swap), KeyResult::Removed);
  ASSERT_TRUE(swap.done);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, kFamily));
  EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, kVictim, u"kept"));
}

}  // namespace
}  // namespace hc
