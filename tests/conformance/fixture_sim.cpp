// The conformance fixture on the simulated host.
#include "fixture.h"

#include "sim/host.h"

namespace conf {

void SetUpHost() {
  sim::reset();
  sim::addFolder(Scratch());
  sim::addKey(win::HKEY_CURRENT_USER, KeyBase());
  sim::addKey(win::HKEY_LOCAL_MACHINE, MachineKeyBase());
}

void TearDownHost() {}

std::u16string Scratch() { return u"C:\\hcconf"; }
std::u16string KeyBase() { return u"Software\\HaesolConformance"; }
std::u16string MachineKeyBase() { return u"Software\\HaesolConformance"; }

void MakeFolder(const std::u16string& path) { sim::addFolder(path); }
void MakeFile(const std::u16string& path, const std::string& content) { sim::addFile(path, content); }
void MakeKey(win::HKEY root, const std::u16string& path) { sim::addKey(root, path); }
void MakeHardLink(const std::u16string& path, const std::u16string& existing) {
  sim::addHardLink(path, existing);
}
bool MakeFolderLink(const std::u16string& path, const std::u16string& target) {
  sim::addJunction(path, target);
  return true;
}
void MakeRegistryLink(win::HKEY root, const std::u16string& path, const std::u16string& machinePath) {
  sim::addRegistryLink(root, path, win::HKEY_LOCAL_MACHINE, machinePath);
}

void MakeImage(const std::u16string& path) { sim::addFile(path, std::string(4096, 'M')); }

void HoldFile(const std::u16string& path, Hold hold) {
  sim::lockFile(path, hold == Hold::Exclusive ? sim::Lock::Exclusive
                      : hold == Hold::Image   ? sim::Lock::Image
                                              : sim::Lock::InUse);
}

void ReleaseFiles() {
  for (const auto& f : sim::allFiles()) sim::lockFile(f, sim::Lock::None, true);
}

win::DWORD StartProcess(const std::u16string& image) { return sim::addProcess(image); }
void WaitEnded(win::DWORD) {}
bool OnWine() { return false; }

}  // namespace conf
