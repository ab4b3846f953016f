// What the conformance tests need besides platform.h: making files, folders and keys
// where the platform has no operation for it, holding files open as another program
// would, and running processes. One native implementation on the simulated host
// (fixture_sim.cpp) and one on real Windows (fixture_win32.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/u8.h"

namespace conf {

// A fresh host for one test: the simulated host reset, or on Windows an empty scratch
// folder and registry key of our own. TearDownHost ends what the test started.
void SetUpHost();
void TearDownHost();

// The test's scratch folder (no trailing backslash) and registry keys: KeyBase under
// HKCU, MachineKeyBase under HKLM (where a registry link may lead).
std::u16string Scratch();
std::u16string KeyBase();
std::u16string MachineKeyBase();

void MakeFolder(const std::u16string& path);
void MakeFile(const std::u16string& path, const std::string& content);
void MakeKey(win::HKEY root, const std::u16string& path);
// A second name for an existing file on its drive (a hard link).
void MakeHardLink(const std::u16string& path, const std::u16string& existing);
// A name that leads to the folder `target`, which Windows reads as a junction: on the
// simulated host a junction, under Wine a Unix symbolic link (which Wine shows as one).
// False where the fixture cannot make one (Windows itself).
bool MakeFolderLink(const std::u16string& path, const std::u16string& target);
// A registry link at `path` below `root` naming HKLM\`machinePath`, made as Windows makes
// one: REG_OPTION_CREATE_LINK, then "SymbolicLinkValue" of type REG_LINK holding
// "\Registry\Machine\" and the path, without a terminator.
void MakeRegistryLink(win::HKEY root, const std::u16string& path, const std::u16string& machinePath);

// A file the loader can map as a program's image (on Windows a copy of this program).
void MakeImage(const std::u16string& path);
// Another program holds the file open: without any sharing, or sharing reading only; or
// the file (made by MakeImage) is mapped as a running program's image, its file handle
// closed, as the loader leaves it.
enum class Hold { Exclusive, ShareRead, Image };
void HoldFile(const std::u16string& path, Hold hold);
void ReleaseFiles();

// A running process whose image file has this name; its id.
win::DWORD StartProcess(const std::u16string& image);
// Waits until an ended process is gone from the host.
void WaitEnded(win::DWORD id);

// True where the host is Wine rather than Windows or the simulated host.
bool OnWine();

// The size of the file a name leads to, asked by name as the cleaner asks it; -1 where
// the name is no file's.
inline long SizeOf(const std::u16string& path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win::GetFileAttributesExW(path.c_str(), win::GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return static_cast<long>(data.nFileSizeLow);
}

// A fresh host whose scratch folder `dir` holds the files `a` ("hello") and `b` ("bee")
// and the folder d: where most tests start.
class ScratchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpHost();
    dir = Scratch();
    a = dir + u"\\a.txt";
    b = dir + u"\\b.txt";
    MakeFile(a, "hello");
    MakeFile(b, "bee");
    MakeFolder(dir + u"\\d");
  }
  void TearDown() override { TearDownHost(); }
  std::u16string dir, a, b;
};

}  // namespace conf
