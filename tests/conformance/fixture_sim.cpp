// The conformance fixture on the simulated host.
#include "fixture.h"

#include "sim/host.h"

namespace conf {

void SetUpHost() {
  sim::reset();
  sim::addFolder(Scratch());
  sim::addKey(win::HKEY_CURRENT_USER, KeyBase());
}

void TearDownHost() {}

std::u16string Scratch() { return u"C:\\hcconf"; }
std::u16string KeyBase() { return u"Software\\HaesolConformance"; }

void MakeFolder(const std::u16string& path) { sim::addFolder(path); }
void MakeFile(const std::u16string& path, const std::string& content) { sim::addFile(path, content); }
void MakeKey(win::HKEY root, const std::u16string& path) { sim::addKey(root, path); }
void MakeRegistryLink(win::HKEY root, const std::u16string& path, win::HKEY targetRoot,
                      const std::u16string& targetPath) {
  sim::addRegistryLink(root, path, targetRoot, targetPath);
}

void HoldFile(const std::u16string& path, Hold hold) {
  sim::lockFile(path, hold == Hold::Exclusive ? sim::Lock::Exclusive : sim::Lock::InUse);
}

void ReleaseFiles() {
  for (const auto& f : sim::allFiles()) sim::lockFile(f, sim::Lock::None, true);
}

win::DWORD StartProcess(const std::u16string& image) { return sim::addProcess(image); }
void WaitEnded(win::DWORD) {}
bool OnWine() { return false; }

}  // namespace conf
