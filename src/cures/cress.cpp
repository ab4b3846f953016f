// The CRESS variant: a policy autostart value and four files in the temporary and
// system folders.
#include <cstdlib>

#include "actions/outcome.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "text/wtext.h"

namespace hc {
namespace cress {

const char* const kPolicyRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";
const char* const kValueName = "CRESS";

// The third extension is d-one-one, not dll: a real library of that name is not ours.
const FileTarget kFiles[4] = {
    {Folder::Temp, "%s\\105703_fer.temp", nullptr},
    {Folder::System, "%s\\CRESS.com", nullptr},
    {Folder::System, "%s\\NWCWorkstationfd.d11", nullptr},
    {Folder::System, "%s\\snss.ini", nullptr},
};

}  // namespace cress

int CureCressFamily() {
  using namespace cress;
  int result = 0;

  const Widened runKey(kPolicyRunKey), valueName(kValueName);
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, runKey, 0, win::KEY_ALL_ACCESS, &key) ==
      win::ERROR_SUCCESS) {
    // Any type and any size of data: asking for none tells presence alone.
    if (win::RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, nullptr) ==
        win::ERROR_SUCCESS) {
      // The autostart value is the find; one that stays is not cured.
      if (win::RegDeleteValueW(key, valueName) == win::ERROR_SUCCESS)
        MarkCured();
      else
        MarkKeyStayed(StayReason::AccessDenied, FindPlace::AdminOnly, win::HKEY_LOCAL_MACHINE, runKey,
                      valueName);
      result = 1;
    }
    win::RegCloseKey(key);
  }

  // These paths are built whole, however long the folder: never cut, never refused.
  for (const FileTarget& file : kFiles) {
    const WCHAR* folder = FolderText(file.folder);
    // A folder the platform did not deliver names no file.
    if (folder[0] == 0) continue;
    const char* name = file.tmpl + 2;  // every template starts with the folder's %s
    const std::size_t size = TextLength(folder) + TextLength(name) + 1;
    auto* path = static_cast<WCHAR*>(std::malloc(size * sizeof(WCHAR)));
    if (!path) continue;  // no memory for the path: that file is left alone
    FormatBounded(path, size, "%s%s", {folder, name});
    RemoveIfPresent(path, file.folder, win::FILE_ATTRIBUTE_NORMAL);
    std::free(path);
  }

  // Then every other account of the PC: the same temporary file in each profile.
  for (int p = 0; p < OtherProfiles.count; ++p)
    for (const FileTarget& file : kFiles) RemoveInProfile(OtherProfiles.profile[p], file, win::FILE_ATTRIBUTE_NORMAL);

  // Its files never make the find; one removed is a cure all the same, and one that stays
  // is not cured.
  return result;
}

}  // namespace hc
