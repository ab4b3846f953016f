// The simulated host's registry: opening with rights, deleting, enumerating, values,
// the 64-bit views and handle counting.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/host.h"

namespace {

using namespace win;

const std::u16string kBase = u"Software\\t";

class SimRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::addKey(HKEY_CURRENT_USER, kBase + u"\\a\\b");
    sim::addKey(HKEY_CURRENT_USER, kBase + u"\\longername");
    sim::setDwordValue(HKEY_CURRENT_USER, kBase, u"v", 7);
  }
  HKEY open(REGSAM access, const std::u16string& path = kBase) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key), ERROR_SUCCESS)
        << sim::utf8(path);
    return key;
  }
};

TEST_F(SimRegistry, OpenChecksPathAndRights) {
  sim::denyAccess(HKEY_CURRENT_USER, kBase + u"\\a", KEY_READ);
  struct Case {
    const char16_t* path;
    REGSAM access;
    LONG expected;
  } cases[] = {
      {u"Software\\t", KEY_ALL_ACCESS, ERROR_SUCCESS},
      {u"SOFTWARE\\T\\", KEY_READ, ERROR_SUCCESS},        // case and trailing backslash
      {u"Software\\\\t", KEY_READ, ERROR_SUCCESS},        // doubled backslash
      {u"\\Software\\t", KEY_READ, 161},                  // a leading one is refused
      {u"Software\\t\\missing", KEY_READ, ERROR_FILE_NOT_FOUND},
      {u"Software\\missing\\deeper", KEY_READ, ERROR_FILE_NOT_FOUND},
      {u"Software\\t\\a", KEY_READ, ERROR_SUCCESS},
      {u"Software\\t\\a", KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
      {u"Software\\t\\a", KEY_READ | KEY_WRITE, ERROR_ACCESS_DENIED},
      {u"Software\\t\\a", KEY_QUERY_VALUE, ERROR_SUCCESS},
      {u"Software\\t\\a\\b", KEY_ALL_ACCESS, ERROR_SUCCESS},  // a child keeps its own rights
  };
  for (const Case& c : cases) {
    HKEY key = reinterpret_cast<HKEY>(1);
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, c.path, 0, c.access, &key);
    EXPECT_EQ(r, c.expected) << sim::utf8(c.path) << " access " << std::hex << c.access;
    if (r == ERROR_SUCCESS) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    else EXPECT_EQ(key, nullptr) << "a failed open hands back no key";
  }
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(SimRegistry, HandlesKeepTheirRights) {
  HKEY read = open(KEY_READ);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(read, u"x", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(read, u"v"), ERROR_ACCESS_DENIED);
  HKEY set = open(KEY_SET_VALUE);
  EXPECT_EQ(RegSetValueExW(set, u"x", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  DWORD size = 4;
  BYTE data[4];
  EXPECT_EQ(RegQueryValueExW(set, u"x", nullptr, nullptr, data, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sim::value(HKEY_CURRENT_USER, kBase, u"X")->data, std::vector<BYTE>({1, 0, 0, 0}));
  RegCloseKey(read);
  RegCloseKey(set);
}

PFN_NtDeleteKey NtDeleteKey() {
  return reinterpret_cast<PFN_NtDeleteKey>(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtDeleteKey"));
}

// Every handle on a deleted key reports the deletion, even once a new key has its name.
TEST_F(SimRegistry, AHandleToADeletedKeyReportsIt) {
  HKEY b = open(KEY_QUERY_VALUE, kBase + u"\\a\\b");
  HKEY deleter = open(KEY_ALL_ACCESS, kBase + u"\\a\\b");
  EXPECT_EQ(NtDeleteKey()(deleter), STATUS_SUCCESS);
  RegCloseKey(deleter);
  sim::addKey(HKEY_CURRENT_USER, kBase + u"\\a\\b");  // a new key of the same name
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(b, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(b);
}

// The walk by index and the right it needs are asked on both bindings (conformance); a
// key that refuses enumerating to every handle only the simulated host can plant.
TEST_F(SimRegistry, AKeyThatRefusesEnumeratingRefusesEveryHandle) {
  HKEY base = open(KEY_READ);
  WCHAR name[256];
  DWORD length = 256;
  ASSERT_EQ(RegEnumKeyExW(base, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  sim::denyEnumerate(HKEY_CURRENT_USER, kBase);
  length = 256;
  EXPECT_EQ(RegEnumKeyExW(base, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(base);
}

TEST_F(SimRegistry, RelativeOpensAndHandleCounting) {
  HKEY base = open(KEY_READ);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExW(base, u"a\\b", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  EXPECT_EQ(sim::openHandles(), 2);
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE) << "a root opened without a path is the root itself";
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(sim::openHandles(), 2) << "the predefined roots are not counted";
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(base), ERROR_SUCCESS);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(SimRegistry, SixtyFourBitViews) {
  sim::setHost64(true);
  const std::u16string run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  sim::setStringValue(HKEY_LOCAL_MACHINE, run, u"x32", u"a");
  sim::setStringValue(HKEY_LOCAL_MACHINE, run, u"x64", u"b", true);
  sim::addKey(HKEY_CLASSES_ROOT, u"CLSID\\{1}");
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", true));
  EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", u"x32", true));
  EXPECT_TRUE(sim::keyExists(HKEY_CLASSES_ROOT, u"Wow6432Node\\CLSID\\{1}", true));
  struct Case {
    HKEY root;
    std::u16string path;
    REGSAM view;
    const char16_t* value;  // the value that must be seen there
  } cases[] = {
      {HKEY_LOCAL_MACHINE, run, 0, u"x32"},
      {HKEY_LOCAL_MACHINE, run, KEY_WOW64_32KEY, u"x32"},
      {HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, u"x64"},
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(c.root, c.path.c_str(), 0, KEY_READ | c.view, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, c.value, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS)
        << "view " << std::hex << c.view << " must show " << sim::utf8(c.value);
    RegCloseKey(key);
  }
  // A relative open from HKLM\SOFTWARE ends in the 32-bit branch too.
  HKEY software = nullptr, sub = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(software, u"Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &sub), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(sub, u"x32", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(software);
  HKEY clsid = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{1}", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  RegCloseKey(clsid);
}

// ---- registry links ----

// The text of a REG_SZ-like value without its terminator, or of a REG_LINK value.
std::u16string TextOf(const std::vector<BYTE>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

// The "who" value of the key a handle reached; empty when it has none.
std::u16string Who(HKEY key) {
  WCHAR text[64] = {};
  DWORD size = sizeof text;
  if (RegQueryValueExW(key, u"who", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
    return u"";
  return text;
}

class SimRegistryLinks : public SimRegistry {
 protected:
  void SetUp() override {
    SimRegistry::SetUp();
    sim::setStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target", u"who", u"target");
    sim::setStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target\\sub", u"who", u"sub");
    sim::addRegistryLink(HKEY_CURRENT_USER, link, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target");
  }
  const std::u16string link = kBase + u"\\link";
};

// A plain open of a link, or of a name below it, reaches the key it names; only the last
// name opened with REG_OPTION_OPEN_LINK is the link itself, which has no subkeys and one
// value, the target's native name.
TEST_F(SimRegistryLinks, ALinkIsReadThroughUnlessItIsOpenedAsItself) {
  EXPECT_TRUE(sim::isRegistryLink(HKEY_CURRENT_USER, link));
  EXPECT_FALSE(sim::isRegistryLink(HKEY_CURRENT_USER, kBase));
  EXPECT_FALSE(sim::isRegistryLink(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target"));
  const auto stored = sim::value(HKEY_CURRENT_USER, link, u"SymbolicLinkValue");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, REG_LINK);
  const std::u16string native = u"\\Registry\\Machine\\SOFTWARE\\Target";
  EXPECT_EQ(TextOf(stored->data), native);
  EXPECT_EQ(stored->data.size(), 2 * native.size()) << "no terminator";
  struct Case {
    std::u16string path;
    DWORD options;
    const char16_t* who;  // the key reached; empty: the link itself
    LONG firstSubkey;     // RegEnumKeyExW of index 0
  } const cases[] = {
      {link, 0, u"target", ERROR_SUCCESS},
      {link, REG_OPTION_OPEN_LINK, u"", ERROR_NO_MORE_ITEMS},
      {link + u"\\sub", 0, u"sub", ERROR_NO_MORE_ITEMS},
      {link + u"\\sub", REG_OPTION_OPEN_LINK, u"sub", ERROR_NO_MORE_ITEMS},  // not a link itself
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, c.path.c_str(), c.options, KEY_READ, &key), ERROR_SUCCESS)
        << sim::utf8(c.path) << " options " << c.options;
    EXPECT_EQ(Who(key), c.who) << sim::utf8(c.path) << " options " << c.options;
    WCHAR name[64];
    DWORD length = 64;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), c.firstSubkey)
        << sim::utf8(c.path) << " options " << c.options;
    DWORD type = 0, size = 0;
    const LONG query = RegQueryValueExW(key, u"SymbolicLinkValue", nullptr, &type, nullptr, &size);
    EXPECT_EQ(query, *c.who ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS) << sim::utf8(c.path);
    if (query == ERROR_SUCCESS) EXPECT_EQ(type, REG_LINK);
    RegCloseKey(key);
  }
  // A name below a handle to the link itself is read at the target, as Wine reads it.
  HKEY self = nullptr, below = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &self), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(self, u"sub", 0, KEY_READ, &below), ERROR_SUCCESS);
  EXPECT_EQ(Who(below), u"sub");
  RegCloseKey(below);
  RegCloseKey(self);
  // A link to nothing opens only as itself.
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\dangling", HKEY_LOCAL_MACHINE, u"SOFTWARE\\None");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kBase + u"\\dangling").c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kBase + u"\\dangling").c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Whole-registry listings show the link with its value.
  const auto keys = sim::allKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"HKCU\\Software\\t\\link"), keys.end());
  bool listed = false;
  for (const auto& [name, v] : sim::allValues())
    listed = listed || (name == u"HKCU\\Software\\t\\link\\\\SymbolicLinkValue" && v.type == REG_LINK);
  EXPECT_TRUE(listed);
  EXPECT_EQ(sim::openHandles(), 0);
}

// A handle from a plain open of a link's name is the key it names: NtDeleteKey through it
// deletes that key if it can, and the link stays.
TEST_F(SimRegistryLinks, DeletingThroughAFollowedLinkDeletesTheKeyItNames) {
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\toSub", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target\\sub");
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\dangling", HKEY_LOCAL_MACHINE, u"SOFTWARE\\None");
  HKEY base = open(KEY_READ);
  struct Case {
    const char16_t* name;
    LONG opened;
    NTSTATUS deleted;
  } const cases[] = {
      {u"link", ERROR_SUCCESS, STATUS_CANNOT_DELETE},  // the target still has a subkey
      {u"dangling", ERROR_FILE_NOT_FOUND, 0},
      {u"toSub", ERROR_SUCCESS, STATUS_SUCCESS},
      {u"toSub", ERROR_FILE_NOT_FOUND, 0},  // its target is gone now
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(base, c.name, 0, KEY_ALL_ACCESS, &key), c.opened) << sim::utf8(c.name);
    if (!key) continue;
    EXPECT_EQ(NtDeleteKey()(key), c.deleted) << sim::utf8(c.name);
    RegCloseKey(key);
  }
  RegCloseKey(base);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target\\sub"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target"));
  EXPECT_TRUE(sim::isRegistryLink(HKEY_CURRENT_USER, kBase + u"\\toSub")) << "the link stays";
  EXPECT_TRUE(sim::isRegistryLink(HKEY_CURRENT_USER, link));
}

// NtDeleteKey deletes the key its handle names, a link opened as itself too; the handle
// stays open, and whatever it is used for then finds the key deleted.
TEST_F(SimRegistryLinks, NtDeleteKeyRemovesTheKeyItsHandleNames) {
  ASSERT_NE(NtDeleteKey(), nullptr);
  HKEY self = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &self),
            ERROR_SUCCESS);
  EXPECT_EQ(NtDeleteKey()(self), STATUS_SUCCESS);
  EXPECT_FALSE(sim::keyExists(HKEY_CURRENT_USER, link));
  EXPECT_EQ(sim::value(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Target\\sub", u"who")->data.size(), 8u)
      << "what the link named is untouched";
  WCHAR name[64];
  DWORD length = 64, size = 0;
  EXPECT_EQ(RegEnumKeyExW(self, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(self, u"SymbolicLinkValue", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(NtDeleteKey()(self), static_cast<NTSTATUS>(0xC000017Cu)) << "STATUS_KEY_DELETED";
  EXPECT_EQ(sim::openHandles(), 1) << "the handle is still the cleaner's to close";
  EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);

  sim::denyDelete(HKEY_CURRENT_USER, kBase + u"\\longername");
  struct Case {
    const char* what;
    std::u16string path;
    REGSAM access;
    NTSTATUS expected;
  } const cases[] = {
      {"opened without DELETE", kBase + u"\\a\\b", KEY_READ, STATUS_ACCESS_DENIED},
      {"a key with a subkey", kBase + u"\\a", KEY_ALL_ACCESS, STATUS_CANNOT_DELETE},
      {"a key that refuses deletion", kBase + u"\\longername", KEY_ALL_ACCESS, STATUS_ACCESS_DENIED},
      {"a plain key", kBase + u"\\a\\b", KEY_ALL_ACCESS, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    HKEY key = open(c.access, c.path);
    EXPECT_EQ(NtDeleteKey()(key), c.expected) << c.what;
    EXPECT_EQ(sim::keyExists(HKEY_CURRENT_USER, c.path), c.expected != STATUS_SUCCESS) << c.what;
    RegCloseKey(key);
  }
  EXPECT_EQ(NtDeleteKey()(HKEY_LOCAL_MACHINE), STATUS_INVALID_HANDLE) << "a predefined root is no handle";
  sim::failCall("NtDeleteKey");
  HKEY key = open(KEY_ALL_ACCESS, kBase + u"\\a");
  EXPECT_EQ(NtDeleteKey()(key), STATUS_ACCESS_DENIED) << "an injected fault";
  EXPECT_TRUE(sim::keyExists(HKEY_CURRENT_USER, kBase + u"\\a"));
  RegCloseKey(key);
  std::vector<std::string> lines;
  for (const auto& op : sim::ops())
    if (op.name == "NtDeleteKey") lines.push_back(sim::formatOp(op));
  EXPECT_EQ(lines.front(), "NtDeleteKey(key1) = 0");
  EXPECT_EQ(lines.back(), "NtDeleteKey(key6) = 0xC0000022");
}

TEST_F(SimRegistryLinks, TargetsAreReadInTheViewOfTheOpenAndMayLieInTheUsersHive) {
  sim::setHost64(true);
  sim::setStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", u"who", u"64-bit", true);
  sim::setStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", u"who", u"32-bit");
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\shared", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", true);
  EXPECT_EQ(TextOf(sim::value(HKEY_CURRENT_USER, kBase + u"\\shared", u"SymbolicLinkValue")->data),
            u"\\Registry\\Machine\\SOFTWARE\\Shared");
  for (REGSAM view : {REGSAM{0}, KEY_WOW64_64KEY}) {
    HKEY key = open(KEY_READ | view, kBase + u"\\shared");
    EXPECT_EQ(Who(key), view ? u"64-bit" : u"32-bit") << "view " << std::hex << view;
    RegCloseKey(key);
  }
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\user", HKEY_CURRENT_USER, kBase + u"\\a");
  EXPECT_EQ(TextOf(sim::value(HKEY_CURRENT_USER, kBase + u"\\user", u"SymbolicLinkValue")->data),
            u"\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\t\\a");
  HKEY key = open(KEY_READ, kBase + u"\\user\\b");
  RegCloseKey(key);
  // Two links that name each other lead nowhere.
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\one", HKEY_CURRENT_USER, kBase + u"\\two");
  sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\two", HKEY_CURRENT_USER, kBase + u"\\one");
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (kBase + u"\\one").c_str(), 0, KEY_READ, &key), 1921);
  // What cannot be made: a link into HKCR (a view, no hive), a link over subkeys, a key below a link.
  EXPECT_THROW(sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\x", HKEY_CLASSES_ROOT, u"CLSID"),
               std::invalid_argument);
  EXPECT_THROW(sim::addRegistryLink(HKEY_CURRENT_USER, kBase + u"\\a", HKEY_LOCAL_MACHINE, u"SOFTWARE"),
               std::invalid_argument);
  EXPECT_THROW(sim::addKey(HKEY_CURRENT_USER, link + u"\\below"), std::invalid_argument);
}

}  // namespace
