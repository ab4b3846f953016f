#include "actions/late_bound.h"

#include "actions/actions.h"

namespace hc {

namespace {

// One look-up, made at the first use and kept, found or not.
struct Entry {
  win::FARPROC address;
  bool looked;
};
Entry gRegDeleteKeyEx, gNtSetInformationFile, gNtDeleteKey;

win::FARPROC Find(Entry& entry, const WCHAR* module, const char* name) {
  if (!entry.looked) {
    entry.looked = true;
    entry.address = win::GetProcAddress(win::GetModuleHandleW(module), name);
  }
  return entry.address;
}

}  // namespace

win::PFN_RegDeleteKeyExW RegDeleteKeyExEntry() {
  return reinterpret_cast<win::PFN_RegDeleteKeyExW>(
      Find(gRegDeleteKeyEx, u"Advapi32.dll", "RegDeleteKeyExW"));
}

win::PFN_NtSetInformationFile NtSetInformationFileEntry() {
  return reinterpret_cast<win::PFN_NtSetInformationFile>(
      Find(gNtSetInformationFile, u"ntdll.dll", "NtSetInformationFile"));
}

win::PFN_NtDeleteKey NtDeleteKeyEntry() {
  return reinterpret_cast<win::PFN_NtDeleteKey>(Find(gNtDeleteKey, u"ntdll.dll", "NtDeleteKey"));
}

void ForgetLateBoundLookups() { gRegDeleteKeyEx = gNtSetInformationFile = gNtDeleteKey = Entry{}; }

}  // namespace hc
