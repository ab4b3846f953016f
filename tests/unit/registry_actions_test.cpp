#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

const std::u16string kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Names the control set outright, while the protected-renames test goes through CurrentControlSet.
const std::u16string kServices = u"SYSTEM\\ControlSet001\\Services";

const char* Name(KeyResult r) {
  switch (r) {
    case KeyResult::Absent: return "absent";
    case KeyResult::Removed: return "removed";
    case KeyResult::AccessDenied: return "access denied";
    case KeyResult::NotDeleted: return "not deleted";
  }
  return "?";
}

class RegistryActionsTest : public HostTest {
 protected:
  // Runs RecurseDeleteKey on Services\<name> below an open Services key.
  KeyResult DeleteServiceTree(const char16_t* name) {
    RegistryKey parent{nullptr, 0};
    EXPECT_EQ(win::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServices.c_str(), 0, win::KEY_READ, &parent.handle),
              0);
    const KeyResult result = RecurseDeleteKey(parent, name);
    CloseRegistryKey(parent);
    EXPECT_EQ(parent.handle, nullptr);
    return result;
  }
};

// Names match whole and without regard to case: asking for SMX4PNP removes smx4pnp, but smx4pnpx,
// which merely begins with it, stays.
TEST_F(RegistryActionsTest, DeleteRegistryValueRemovesOnlyThatValue) {
  sim::setStringValue(HKEY_CURRENT_USER, kRun, u"smx4pnp", u"rundll32 x.dll");
  sim::setStringValue(HKEY_CURRENT_USER, kRun, u"smx4pnpx", u"other.exe");
  sim::setStringValue(HKEY_CURRENT_USER, kRun, u"Sound", u"sound.exe");
  DeleteRegistryValue(HKEY_CURRENT_USER, kRun.c_str(), u"SMX4PNP");
  EXPECT_FALSE(sim::value(HKEY_CURRENT_USER, kRun, u"smx4pnp"));
  EXPECT_TRUE(sim::value(HKEY_CURRENT_USER, kRun, u"smx4pnpx"));
  EXPECT_TRUE(sim::value(HKEY_CURRENT_USER, kRun, u"Sound"));
  // Checked before the calls below add their own opens to the record.
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 3), std::vector<std::string>{"0xF003F"});
  EXPECT_EQ(sim::openHandles(), 0);

  // A key that cannot be opened is skipped silently.
  DeleteRegistryValue(HKEY_CURRENT_USER, u"Software\\Absent", u"x");
  sim::denyAccess(HKEY_CURRENT_USER, kRun, win::KEY_READ);
  DeleteRegistryValue(HKEY_CURRENT_USER, kRun.c_str(), u"Sound");
  EXPECT_TRUE(sim::value(HKEY_CURRENT_USER, kRun, u"Sound"));
  // One delete call for the whole test: the two later requests ended at the failed open and never
  // reached the deletion.
  EXPECT_TRUE(sim::argsOf("RegDeleteValueW").size() == 1);
  EXPECT_EQ(sim::openHandles(), 0);
}

// A refused delete is a value that stays only where the value is there: a failing call
// on a clean key must not end the run "not cured". Both deleters, the runner's own
// hive's (opened name by name) and the machine's, answer alike.
TEST_F(RegistryActionsTest, ARefusedValueDeleteStaysOnlyWhereTheValueIsThere) {
  using Deleter = ValueResult (*)(win::HKEY, const win::WCHAR*, const win::WCHAR*);
  const struct {
    const char* name;
    Deleter deleter;
  } kDeleters[] = {{"machine's", &DeleteRegistryValue}, {"user's", &DeleteUserValue}};
  const struct {
    bool there, refused;
    ValueResult expected;
  } kCases[] = {
      {true, false, ValueResult::Deleted},
      {false, false, ValueResult::Absent},
      {true, true, ValueResult::Stays},
      {false, true, ValueResult::Absent},
  };
  for (const auto& d : kDeleters)
    for (const auto& c : kCases) {
      sim::reset();
      sim::addKey(HKEY_CURRENT_USER, kRun);
      if (c.there) sim::setStringValue(HKEY_CURRENT_USER, kRun, u"smx4pnp", u"rundll32 x.dll");
      if (c.refused) sim::failCall("RegDeleteValueW");
      const ValueResult got = d.deleter(HKEY_CURRENT_USER, kRun.c_str(), u"smx4pnp");
      EXPECT_EQ(got, c.expected) << d.name << " deleter, value " << (c.there ? "there" : "absent")
                                 << (c.refused ? ", delete refused" : "");
      EXPECT_EQ(sim::value(HKEY_CURRENT_USER, kRun, u"smx4pnp").has_value(), c.there && c.refused)
          << d.name;
      EXPECT_EQ(sim::openHandles(), 0) << d.name;
    }
}

TEST_F(RegistryActionsTest, DeleteRegistryTreeRemovesTheKeyWithItsSubkeys) {
  const std::u16string family = u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
  // A real COM class: the one-key delete left it in place.
  sim::addKey(win::HKEY_CLASSES_ROOT, family + u"\\InprocServer32");
  sim::setStringValue(win::HKEY_CLASSES_ROOT, family + u"\\InprocServer32", u"", u"x.dll");
  sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\{OTHER}\\InprocServer32");
  EXPECT_STREQ(Name(DeleteRegistryTree(win::HKEY_CLASSES_ROOT, family.c_str())), "removed");
  EXPECT_FALSE(sim::keyExists(win::HKEY_CLASSES_ROOT, family));
  EXPECT_TRUE(sim::keyExists(win::HKEY_CLASSES_ROOT, u"CLSID\\{OTHER}\\InprocServer32"));
  // Each key opens as itself, asking to read and to delete it, and nothing more.
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 2), (std::vector<std::string>{"8", "8"}));
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 3), (std::vector<std::string>{"0x30019", "0x30019"}));
  EXPECT_EQ(sim::argsOf("NtDeleteKey").size(), 2u);
  EXPECT_EQ(sim::openHandles(), 0);
}

// A key is absent only when Windows says there is no such key: one that refuses the open
// or the deletion is there still, and says which.
TEST_F(RegistryActionsTest, WhatBecameOfTheKey) {
  const std::u16string npf = kServices + u"\\NPF";
  struct Case {
    const char* what;
    void (*plant)(const std::u16string& npf);
    const char* expected;
    bool stays;
  } cases[] = {
      {"no such key", [](const std::u16string&) {}, "absent", false},
      {"no such parent either", [](const std::u16string&) {}, "absent", false},
      {"a key without subkeys", [](const std::u16string& k) { sim::addKey(HKEY_LOCAL_MACHINE, k); },
       "removed", false},
      {"a key that refuses DELETE",
       [](const std::u16string& k) { sim::denyAccess(HKEY_LOCAL_MACHINE, k, win::KEY_READ); },
       "access denied", true},
      {"a key that refuses everything",
       [](const std::u16string& k) { sim::denyAccess(HKEY_LOCAL_MACHINE, k, 0); }, "access denied", true},
      {"a key that may not be deleted",
       [](const std::u16string& k) { sim::denyDelete(HKEY_LOCAL_MACHINE, k); }, "not deleted", true},
      {"a subkey that refuses the open",
       [](const std::u16string& k) { sim::denyAccess(HKEY_LOCAL_MACHINE, k + u"\\Enum", win::KEY_READ); },
       "not deleted", true},
      {"a key whose subkeys cannot be listed",
       [](const std::u16string& k) {
         sim::addKey(HKEY_LOCAL_MACHINE, k + u"\\Enum");
         sim::denyEnumerate(HKEY_LOCAL_MACHINE, k);
       },
       "not deleted", true},
      {"a key whose subkeys cannot be counted",
       [](const std::u16string& k) {
         sim::addKey(HKEY_LOCAL_MACHINE, k + u"\\Enum");
         sim::failCall("RegQueryInfoKeyW");
       },
       "not deleted", true},
  };
  for (const Case& c : cases) {
    sim::reset();
    test::FreshProcess();
    c.plant(npf);
    const std::u16string path = std::string(c.what) == "no such parent either"
                                    ? u"SYSTEM\\NoSuchSet\\Services\\NPF"
                                    : npf;
    EXPECT_STREQ(Name(DeleteRegistryTree(HKEY_LOCAL_MACHINE, path.c_str())), c.expected) << c.what;
    EXPECT_EQ(sim::keyExists(HKEY_LOCAL_MACHINE, npf), c.stays) << c.what;
    EXPECT_EQ(sim::openHandles(), 0) << c.what;
  }
}

// A refused NtDeleteKey is no success, whichever key of the tree it refuses.
TEST_F(RegistryActionsTest, ARefusedDeletionThroughTheHandleLeavesTheKeyReported) {
  const std::u16string npf = kServices + u"\\NPF";
  for (int refused = 1; refused <= 3; ++refused) {
    sim::reset();
    test::FreshProcess();
    sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Enum");
    sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters");
    sim::failCall("NtDeleteKey", refused);
    EXPECT_STREQ(Name(DeleteServiceTree(u"NPF")), "not deleted") << "refused at deletion " << refused;
    EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf)) << refused;
    EXPECT_EQ(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\Parameters"), refused <= 2)
        << "the walk stops at the refusal: " << refused;
    EXPECT_EQ(sim::openHandles(), 0);
  }
}

TEST_F(RegistryActionsTest, RecurseDeleteKeyRemovesTheTreeDeepestFirst) {
  const std::u16string npf = kServices + u"\\NPF";
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Enum");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters\\Adapters\\One");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters\\Adapters\\Two");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Security");
  sim::setStringValue(HKEY_LOCAL_MACHINE, npf, u"ImagePath", u"system32\\drivers\\npf.sys");
  sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\NPF_Other");

  EXPECT_STREQ(Name(DeleteServiceTree(u"NPF")), "removed");
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, npf));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kServices + u"\\NPF_Other"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kServices));

  // Deepest first, the named key last: each through the handle its open gave.
  std::vector<std::string> opened, deleted;
  for (const sim::Op& op : sim::ops()) {
    if (op.name == "RegOpenKeyExW" && op.result == 0 && op.args[1] != "SYSTEM\\ControlSet001\\Services")
      opened.push_back(op.out + " " + op.args[1]);
    if (op.name == "NtDeleteKey") {
      EXPECT_EQ(op.result, 0);
      deleted.push_back(op.args[0]);
    }
  }
  const std::vector<std::string> wantOpened = {"key2 NPF", "key3 Enum", "key4 Parameters", "key5 Adapters",
                                               "key6 One", "key7 Two", "key8 Security"};
  const std::vector<std::string> wantDeleted = {"key3", "key6", "key7", "key5", "key4", "key8", "key2"};
  EXPECT_EQ(opened, wantOpened);
  EXPECT_EQ(deleted, wantDeleted);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(RegistryActionsTest, RecurseDeleteKeyStopsAtTheFirstRefusal) {
  const std::u16string npf = kServices + u"\\NPF";
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A1");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A3");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\B");
  sim::denyDelete(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2");

  EXPECT_STREQ(Name(DeleteServiceTree(u"NPF")), "not deleted");
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A1")) << "removed before stays removed";
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A3")) << "the walk stopped";
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\B"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf));
  EXPECT_EQ(sim::openHandles(), 0);
}

// Another program adds a subkey below the family key at every call the delete makes: the
// delete takes no more subkeys than each key had when it was opened, and ends with the
// key reported as staying.
struct Grower {
  std::u16string key;
  int added = 0;
  int counted = -1;  // its subkeys when the delete first counted them
};
int SubkeysOf(const std::u16string& key) {
  const std::u16string prefix = u"HKLM\\" + key + u"\\";
  int n = 0;
  for (const auto& k : sim::allKeys())
    n += k.compare(0, prefix.size(), prefix) == 0 && k.find(u'\\', prefix.size()) == std::u16string::npos;
  return n;
}
void GrowAtEveryCall(void* context, const char* name, std::uint64_t) {
  auto* g = static_cast<Grower*>(context);
  if (!sim::keyExists(HKEY_LOCAL_MACHINE, g->key) || g->added >= 10000) return;
  if (g->counted < 0 && std::string(name) == "RegQueryInfoKeyW") g->counted = SubkeysOf(g->key);
  sim::addKey(HKEY_LOCAL_MACHINE, g->key + u"\\" + sim::utf16("n" + std::to_string(g->added++)));
}

TEST_F(RegistryActionsTest, SubkeysAddedDuringTheDeleteCannotKeepItGoing) {
  const std::u16string npf = kServices + u"\\NPF";
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Enum");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters");
  Grower grower{npf};
  sim::setCallHook(&GrowAtEveryCall, &grower);
  const KeyResult result = DeleteServiceTree(u"NPF");
  sim::setCallHook(nullptr);
  EXPECT_STREQ(Name(result), "not deleted");
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf));
  int deletions = 0;
  for (const sim::Op& op : sim::ops()) deletions += op.name == "NtDeleteKey";
  ASSERT_GE(grower.counted, 2);
  EXPECT_LE(deletions, grower.counted + 1) << "the subkeys counted at the open, and the key itself";
  EXPECT_LT(grower.added, 100);
  EXPECT_EQ(sim::openHandles(), 0);
}

// The second round starts with the value already present, and must write it and report success
// just the same.
TEST_F(RegistryActionsTest, EnableProtectedRenamesWritesOneEveryTime) {
  const std::u16string sm = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(EnableProtectedRenames(), 1);
    auto v = sim::value(HKEY_LOCAL_MACHINE, sm, u"AllowProtectedRenames");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, win::REG_DWORD);
    // A DWORD of 1 as stored, lowest byte first.
    EXPECT_EQ(v->data, (std::vector<win::BYTE>{1, 0, 0, 0}));
  }
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 3), (std::vector<std::string>{"0x2", "0x2"}));
  EXPECT_EQ(sim::openHandles(), 0);

  // Denying KEY_READ stops this open as well, although it asks only for 0x2, and the failure comes
  // back as 0.
  sim::denyAccess(HKEY_LOCAL_MACHINE, sm, win::KEY_READ);
  EXPECT_EQ(EnableProtectedRenames(), 0);
}

}  // namespace
}  // namespace hc
