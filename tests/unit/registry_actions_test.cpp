/*
 * Checks the registry helpers against a simulated registry, by the state they leave and by the
 * platform calls they make. Each test plants keys and values through sim, calls a helper, then
 * reads back the keys, the values and the arguments recorded by sim::argsOf. Those records add up
 * over a test, so a later check counts the earlier calls too. The tests also require
 * sim::openHandles() to be zero, so a handle left open on a success or a failure path fails them.
 */
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

const std::u16string kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Names the control set outright, while the protected-renames test goes through CurrentControlSet.
const std::u16string kServices = u"SYSTEM\\ControlSet001\\Services";

// Wraps RecurseDeleteKey in the opening and closing of its parent, so the tests on Services see
// only the result code. Services must already exist, or the expectation on the open fails before
// the helper is judged.
class RegistryActionsTest : public HostTest {
 protected:
  // Runs RecurseDeleteKey on Services\<name> the way the service cure opens its parent.
  win::LONG DeleteServiceTree(const char16_t* name) {
    RegistryKey parent{nullptr, 0};
    // This mask is narrower than the 0xF003F the other delete helpers are expected to ask for, so
    // the recursion has to work with a parent opened this way.
    EXPECT_EQ(win::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServices.c_str(), 0, 0x2001F, &parent.handle),
              0);
    const win::LONG result = RecurseDeleteKey(parent, name);
    CloseRegistryKey(parent);
    // The close also clears the caller's handle, so a closed key cannot be used or closed again by
    // mistake.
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

// The answer comes from trying to open the key, so false means absent or refused. The same key
// gives true, then false once access is denied, although it is still there.
TEST_F(RegistryActionsTest, RegistryKeyExistsNeedsFullAccess) {
  const std::u16string key = u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
  EXPECT_FALSE(RegistryKeyExists(win::HKEY_CLASSES_ROOT, key.c_str()));
  sim::addKey(win::HKEY_CLASSES_ROOT, key);
  EXPECT_TRUE(RegistryKeyExists(win::HKEY_CLASSES_ROOT, key.c_str()));
  sim::denyAccess(win::HKEY_CLASSES_ROOT, key, win::KEY_READ);
  EXPECT_FALSE(RegistryKeyExists(win::HKEY_CLASSES_ROOT, key.c_str()));
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(RegistryActionsTest, DeleteRegistryTreeRemovesTheKeyWithItsSubkeys) {
  const std::u16string parent = u"CLSID";
  const std::u16string id = u"{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
  // A real COM class: the one-key delete left it in place.
  sim::addKey(win::HKEY_CLASSES_ROOT, parent + u"\\" + id + u"\\InprocServer32");
  sim::setStringValue(win::HKEY_CLASSES_ROOT, parent + u"\\" + id + u"\\InprocServer32", u"", u"x.dll");
  sim::addKey(win::HKEY_CLASSES_ROOT, parent + u"\\{OTHER}\\InprocServer32");
  EXPECT_TRUE(DeleteRegistryTree(win::HKEY_CLASSES_ROOT, parent.c_str(), id.c_str()));
  EXPECT_FALSE(sim::keyExists(win::HKEY_CLASSES_ROOT, parent + u"\\" + id));
  EXPECT_TRUE(sim::keyExists(win::HKEY_CLASSES_ROOT, parent + u"\\{OTHER}\\InprocServer32"));
  // front() takes the first open of the test, which is the parent's; later opens of the record are
  // not looked at here.
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 3).front(), "0xF003F") << "the parent opens with full access";

  EXPECT_FALSE(DeleteRegistryTree(win::HKEY_CLASSES_ROOT, u"NoSuchParent", id.c_str()));
  // A parent that refuses full access is not asked to delete anything.
  sim::denyAccess(win::HKEY_CLASSES_ROOT, parent, win::KEY_READ);
  // The first half of the test deleted this key. It is planted again so that finding it afterwards
  // proves the refused parent kept it.
  sim::addKey(win::HKEY_CLASSES_ROOT, parent + u"\\" + id);
  EXPECT_FALSE(DeleteRegistryTree(win::HKEY_CLASSES_ROOT, parent.c_str(), id.c_str()));
  EXPECT_TRUE(sim::keyExists(win::HKEY_CLASSES_ROOT, parent + u"\\" + id));
  EXPECT_EQ(sim::openHandles(), 0);
}

// Windows does not delete a key that still has subkeys, so each branch must be emptied before its
// own key goes. The tree has two levels of nesting below Parameters to show that the walk really
// recurses.
TEST_F(RegistryActionsTest, RecurseDeleteKeyRemovesTheTreeDeepestFirst) {
  const std::u16string npf = kServices + u"\\NPF";
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Enum");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters\\Adapters\\One");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Parameters\\Adapters\\Two");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\Security");
  sim::setStringValue(HKEY_LOCAL_MACHINE, npf, u"ImagePath", u"system32\\drivers\\npf.sys");
  // Shares its first letters with NPF, so a match by prefix would wrongly take it along.
  sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\NPF_Other");

  EXPECT_EQ(DeleteServiceTree(u"NPF"), 0);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, npf));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kServices + u"\\NPF_Other"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kServices));

  // Deepest first, the named key last.
  std::vector<std::string> deleted = sim::argsOf("RegDeleteKeyExW", 1);
  // Enum has no subkeys and goes at once; under Parameters the walk goes down to One and Two, then
  // removes Adapters and Parameters on the way back up, and only then turns to Security. The names
  // are bare because each delete is relative to an open parent.
  const std::vector<std::string> want = {"Enum", "One", "Two", "Adapters", "Parameters", "Security",
                                         "NPF"};
  EXPECT_EQ(deleted, want);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(RegistryActionsTest, RecurseDeleteKeyOnAnAbsentKeyDeletesNothing) {
  // Planting a sibling brings Services itself into being, so the parent opens and the not-found
  // code can only come from RecurseDeleteKey.
  sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\Other");
  EXPECT_EQ(DeleteServiceTree(u"NPF"), win::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(sim::argsOf("RegDeleteKeyExW").empty());
  EXPECT_TRUE(sim::argsOf("RegDeleteKeyW").empty());
  EXPECT_EQ(sim::openHandles(), 0);
}

// A refusal two levels down must come back unchanged through A and NPF. Nothing is rolled back, so
// a caller that gets an error may be left with a partly removed tree.
TEST_F(RegistryActionsTest, RecurseDeleteKeyStopsAtTheFirstRefusal) {
  const std::u16string npf = kServices + u"\\NPF";
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A1");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\A\\A3");
  sim::addKey(HKEY_LOCAL_MACHINE, npf + u"\\B");
  sim::denyDelete(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2");

  EXPECT_EQ(DeleteServiceTree(u"NPF"), win::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A1")) << "removed before stays removed";
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A2"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\A\\A3")) << "the walk stopped";
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf + u"\\B"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, npf));
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(RegistryActionsTest, WithoutRegDeleteKeyExThePlainDeleteServesAndTheLookUpIsMadeOnce) {
  sim::Version v = *sim::namedVersion("winxp", false);
  // Takes the function away explicitly, so the test does not depend on what the named version
  // offers.
  v.hasRegDeleteKeyEx = false;
  sim::setVersion(v);
  sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\NPF\\Enum");
  EXPECT_EQ(DeleteServiceTree(u"NPF"), 0);
  EXPECT_EQ(sim::argsOf("RegDeleteKeyW", 1), (std::vector<std::string>{"Enum", "NPF"}));
  EXPECT_TRUE(sim::argsOf("RegDeleteKeyExW").empty());

  sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\NPF");
  EXPECT_EQ(DeleteServiceTree(u"NPF"), 0);
  // The record covers both deletions, yet holds one look-up: the failed answer is remembered as
  // well, not just a found address.
  EXPECT_EQ(sim::argsOf("GetProcAddress", 1), std::vector<std::string>{"RegDeleteKeyExW"})
      << "the look-up is kept for the process";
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
