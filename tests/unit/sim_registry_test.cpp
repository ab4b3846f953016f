// The simulated host's registry: opening with rights, deleting, enumerating, values,
// the 64-bit views and handle counting.
#include <gtest/gtest.h>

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

TEST_F(SimRegistry, DeleteRefusesKeysWithSubkeys) {
  struct Case {
    const char16_t* sub;
    LONG expected;
  } cases[] = {
      {u"a", ERROR_ACCESS_DENIED},  // a still has b
      {u"missing", ERROR_FILE_NOT_FOUND},
      {u"a\\b", ERROR_SUCCESS},
      {u"A", ERROR_SUCCESS},        // now empty
      {u"a", ERROR_FILE_NOT_FOUND},
  };
  HKEY base = open(KEY_READ);  // the parent's own rights do not matter
  for (const Case& c : cases)
    EXPECT_EQ(RegDeleteKeyW(base, c.sub), c.expected) << sim::utf8(c.sub);
  EXPECT_FALSE(sim::keyExists(HKEY_CURRENT_USER, kBase + u"\\a"));
  sim::denyDelete(HKEY_CURRENT_USER, kBase + u"\\longername");
  EXPECT_EQ(RegDeleteKeyW(base, u"longername"), ERROR_ACCESS_DENIED);
  sim::addKey(HKEY_CURRENT_USER, kBase + u"\\ro");
  sim::denyAccess(HKEY_CURRENT_USER, kBase + u"\\ro", KEY_READ);
  EXPECT_EQ(RegDeleteKeyW(base, u"ro"), ERROR_ACCESS_DENIED) << "deleting needs DELETE";
  RegCloseKey(base);
}

TEST_F(SimRegistry, AHandleToADeletedKeyReportsIt) {
  HKEY b = open(KEY_ALL_ACCESS, kBase + u"\\a\\b");
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, (kBase + u"\\a\\b").c_str()), ERROR_SUCCESS);
  sim::addKey(HKEY_CURRENT_USER, kBase + u"\\a\\b");  // a new key of the same name
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(b, u"v", nullptr, nullptr, nullptr, &size), 1018);
  RegCloseKey(b);
}

TEST_F(SimRegistry, EnumerationByIndex) {
  HKEY base = open(KEY_READ);
  WCHAR name[256];
  struct Case {
    DWORD index, length;
    LONG expected;
    DWORD lengthAfter;
    const char16_t* name;
  } cases[] = {
      {0, 256, ERROR_SUCCESS, 1, u"a"},
      {1, 256, ERROR_SUCCESS, 10, u"longername"},
      {1, 10, ERROR_MORE_DATA, 10, nullptr},  // no room for the terminator
      {1, 11, ERROR_SUCCESS, 10, u"longername"},
      {2, 256, ERROR_NO_MORE_ITEMS, 256, nullptr},
  };
  for (const Case& c : cases) {
    DWORD length = c.length;
    LONG r = RegEnumKeyExW(base, c.index, name, &length, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, c.expected) << "index " << c.index << " length " << c.length;
    EXPECT_EQ(length, c.lengthAfter) << "index " << c.index << " length " << c.length;
    if (c.name) EXPECT_EQ(std::u16string(name), c.name);
  }
  HKEY values = open(KEY_QUERY_VALUE);
  DWORD length = 256;
  EXPECT_EQ(RegEnumKeyExW(values, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED) << "enumerating needs KEY_ENUMERATE_SUB_KEYS";
  sim::denyEnumerate(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(RegEnumKeyExW(base, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(base);
  RegCloseKey(values);
}

TEST_F(SimRegistry, QueryReportsSizesAndShortBuffers) {
  HKEY key = open(KEY_READ);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  BYTE data[8] = {};
  size = 2;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  size = 8;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"none", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  HKEY all = open(KEY_ALL_ACCESS);
  EXPECT_EQ(RegDeleteValueW(all, u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(all, u"v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(all);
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
  sim::addKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64\\k", true);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64\\k"), ERROR_FILE_NOT_FOUND);
  auto deleteEx = reinterpret_cast<PFN_RegDeleteKeyExW>(
      GetProcAddress(GetModuleHandleW(u"advapi32.dll"), "RegDeleteKeyExW"));
  ASSERT_NE(deleteEx, nullptr);
  EXPECT_EQ(deleteEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64\\k", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Only64\\k", true));
}

}  // namespace
