// The recorder answers each change as the host would have, had it been made, and later
// queries see the host as the change would have left it. Each case runs its steps twice
// on the same fresh host: once over the recorder, once over the host itself (the
// simulated host, which the conformance tests hold to Windows); what the steps observe
// must be the same, and the recorder must leave the host as it found it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "actions/actions.h"
#include "app/run.h"
#include "env/environment.h"
#include "platform/recorder/recorder.h"
#include "tests/scan/differential.h"
#include "tests/scan/switch_binding.h"

namespace {

using namespace win;
using Observations = std::vector<std::string>;

const std::u16string kSys = u"C:\\Windows\\system32";
const std::u16string kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Both functions run twice per test, so what they do must come out the same each time. Only what
// steps writes to its Observations is compared between the runs; a result that is not noted there
// is not checked.
struct Case {
  const char* name;
  // Runs before the recorder is switched in, so what it plants lands on the simulated host in both
  // runs.
  std::function<void()> setUp;
  // Must close the handles it opens on every path, since the test compares the count of open
  // handles before and after the recorded run.
  std::function<void(Observations&)> steps;
};

// The 64-bit parameter keeps unsigned results readable: GetFileAttributesW's failure value
// 0xFFFFFFFF is noted as 4294967295, not as -1.
void Note(Observations& o, const std::string& what, std::int64_t value) {
  o.push_back(what + " = " + std::to_string(value));
}

// A call that may fail: its result and, when it failed, the error it left.
void NoteCall(Observations& o, const std::string& what, BOOL result) {
  // Read before the strings are built, as later calls could overwrite it. On success 0 stands in,
  // because a call that succeeds need not clear the last error, and a stale one would make the two
  // runs differ for no reason. A failure reads like "delete = 0 error 2".
  const DWORD error = result ? 0 : GetLastError();
  o.push_back(what + " = " + std::to_string(result) + (result ? "" : " error " + std::to_string(error)));
}

std::string P(const std::u16string& path) { return sim::utf8(path); }

// Asks for one name by three routes, so a view that hides a deleted file from one query but not
// from another shows up. It adds three observations, so the step number in a failure message
// counts observations, not calls.
void Exists(Observations& o, const std::u16string& path) {
  Note(o, "exists " + P(path), PathFileExistsW(path.c_str()));
  Note(o, "size " + P(path), hc::ProbeFileSize(path.c_str()).size);
  Note(o, "attributes " + P(path), GetFileAttributesW(path.c_str()));
}

// Every process the host lists now, by id.
void Listed(Observations& o) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the record's size is set beforehand.
  e.dwSize = PROCESSENTRY32W_SIZE;
  std::string ids;
  // The ids are joined in the order they are listed, so a changed order counts as a difference
  // just as a missing process does.
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    ids += std::to_string(e.th32ProcessID) + " ";
  CloseHandle(snap);
  o.push_back("listed " + ids);
}

// Registry calls return their status instead of setting the last error, hence Note and not
// NoteCall. The root may be a key opened earlier, with the path relative to it. The result stays
// null when the open fails; otherwise the caller closes it.
HKEY Open(HKEY root, const std::u16string& path, Observations& o, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  Note(o, "open " + P(path), RegOpenKeyExW(root, path.c_str(), 0, access, &key));
  return key;
}

// Records the status and, on success, the type and first data byte. That is enough for the small
// DWORD values planted here, whose low byte comes first: 7 reads as byte 7. Data longer than the
// 8-byte buffer gives only a status.
void Value(Observations& o, HKEY key, const char16_t* name) {
  DWORD type = 0, size = 8;
  BYTE data[8] = {};
  const LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  o.push_back("value " + P(name) + " = " + std::to_string(r) +
              (r == ERROR_SUCCESS ? " type " + std::to_string(type) + " byte " + std::to_string(data[0]) : ""));
}

void Subkeys(Observations& o, HKEY key) {
  std::string names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Set again for each name, because the call replaces it with the length it returned. Left at 4
    // after "Enum", it would make the longer "Parameters" fail for lack of room.
    DWORD length = 256;
    const LSTATUS r = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
      // The status that ended the loop is noted too, so running out of subkeys is told apart from
      // an enumeration that failed, for instance on a bad handle.
      names += "end " + std::to_string(r);
      break;
    }
    names += P(name) + " ";
  }
  o.push_back("subkeys " + names);
}

// Carry process ids out of setUp, since a case's two lambdas share nothing else. Each run of that
// setUp assigns them anew.
DWORD gKillable = 0, gStubborn = 0;

// ---- Handles, as the cure code holds what it removes where a user can write ----

const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp";
// Shares everything, so an open with it is refused only over the access asked for or over what
// other holders do not share.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without backup semantics a folder cannot be opened at all; without the reparse flag the open
// would follow a junction or link and give a handle to its target.
constexpr DWORD kAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
// DELETE is what marking for deletion and renaming through a handle need, and
// FILE_WRITE_ATTRIBUTES is what clearing a read-only attribute needs. No data access is asked for.
constexpr DWORD kRemoval = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD GENERIC_WRITE = 0x40000000;

// The handle, or null with the open's error noted.
HANDLE OpenFile(Observations& o, const std::u16string& path, DWORD access = kRemoval,
                DWORD share = kShareAll, DWORD flags = kAsItself) {
  // OPEN_EXISTING means a missing name is an error and is not created by the probe.
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  NoteCall(o, "open " + P(path), h != INVALID_HANDLE_VALUE);
  // Win32 reports a failed open as INVALID_HANDLE_VALUE, which is not null and would pass a plain
  // if (h). Turning it into null lets callers test the handle directly.
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The record starts zeroed, so a refused query is noted with zeros and not with leftover memory
// that could differ between the runs. Only the low half of the size is noted, which holds all the
// sizes planted here.
void Info(Observations& o, HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL r = GetFileInformationByHandle(h, &info);
  o.push_back("by handle = " + std::to_string(r) + " attributes " + std::to_string(info.dwFileAttributes) +
              " size " + std::to_string(info.nFileSizeLow) + " links " + std::to_string(info.nNumberOfLinks));
}

// ntdll's call, looked up as the cure code looks it up (over the recorder, its own).
NTSTATUS SetThrough(HANDLE h, void* record, ULONG length, FILE_INFORMATION_CLASS infoClass) {
  auto set = reinterpret_cast<PFN_NtSetInformationFile>(
      GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtSetInformationFile"));
  // The call requires a status block, but only the NTSTATUS it returns is handed back.
  IO_STATUS_BLOCK status{};
  return set(h, &status, record, length, infoClass);
}

// The other fields stay zero, which for the time stamps means "leave as it is". Zero attributes
// mean the same, so clearing them takes a real value such as FILE_ATTRIBUTE_ARCHIVE.
void SetAttributesThrough(Observations& o, HANDLE h, DWORD attributes) {
  FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = attributes;
  Note(o, "attributes through the handle", SetThrough(h, &basic, sizeof basic, FileBasicInformation));
}

// Only marks the file: the name goes when the handle is closed, so callers close it before they
// look at the path. The handle must have been opened with DELETE access.
void DeleteThrough(Observations& o, HANDLE h) {
  FILE_DISPOSITION_INFORMATION disposition{1};
  Note(o, "delete through the handle", SetThrough(h, &disposition, sizeof disposition, FileDispositionInformation));
}

void RenameThrough(Observations& o, HANDLE h, const std::u16string& name, bool replace = false) {
  // The structure ends in an array declared shorter than real names, so the union adds room behind
  // it for MAX_PATH characters of two bytes. The copy below does not check the length; a longer
  // name must not be passed.
  union {
    FILE_RENAME_INFORMATION info;
    BYTE bytes[sizeof(FILE_RENAME_INFORMATION) + 2 * MAX_PATH];
  } rename{};
  rename.info.ReplaceIfExists = replace;
  // Counted in bytes and without a terminator: a name of 20 characters gives 40.
  rename.info.FileNameLength = static_cast<DWORD>(name.size() * 2);
  std::memcpy(rename.info.FileName, name.data(), name.size() * 2);
  Note(o, "rename through the handle to " + P(name),
       SetThrough(h, &rename.info, static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * 2),
                  FileRenameInformation));
}

// Returns the status without noting it, so callers wrap it in Note. The handle stays open after
// its key is gone, and the caller still has to close it.
NTSTATUS DeleteKeyThrough(HKEY key) {
  auto deleteKey =
      reinterpret_cast<PFN_NtDeleteKey>(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtDeleteKey"));
  return deleteKey(key);
}

// Two grown libraries of the system folder, the first held by another program, their
// clean copies in the Windows folder, and a drive D: too full for a copy.
void PlantLibraries(sim::Lock lpkHeld) {
  sim::addFileOfSize(kSys + u"\\lpk.dll", 40000);
  sim::lockFile(kSys + u"\\lpk.dll", lpkHeld);
  sim::addFileOfSize(kSys + u"\\midimap.dll", 30000);
  sim::addFileOfSize(u"C:\\Windows\\lpk.dll", 22016);
  sim::addFileOfSize(u"C:\\Windows\\midimap.dll", 18944);
  sim::addFileOfSize(u"D:\\lpk.dll", 22016);
  // 1000 bytes cannot take the 22016 of a clean lpk.dll, so staging a copy on D: runs out of room.
  sim::setFreeSpace(u"D:", 1000);
}

const Case kCases[] = {
    {"a delete fails as the host's would: missing, in a missing folder, a folder, locked, in use",
     [] {
       sim::addFile(kSys + u"\\held.dll", "x");
       sim::lockFile(kSys + u"\\held.dll", sim::Lock::Exclusive);
       sim::addFile(kSys + u"\\image.dll", "x");
       sim::lockFile(kSys + u"\\image.dll", sim::Lock::InUse);
       sim::addFile(kSys + u"\\guarded.dll", "x");
       sim::setUndeletable(kSys + u"\\guarded.dll");
     },
     [](Observations& o) {
       // The first two names separate a missing file from a missing folder, for which Windows has
       // different errors (2 and 3). The third leads through ".." back to the system folder
       // itself, so the path has to be resolved before it is seen to be a folder.
       for (const char16_t* name : {u"\\none.dll", u"\\nodir\\none.dll", u"\\..\\system32",
                                    u"\\held.dll", u"\\image.dll", u"\\guarded.dll"})
         NoteCall(o, "delete " + P(name), DeleteFileW((kSys + name).c_str()));
     }},
    {"a read-only file refuses deletion until its attributes are set; then it is gone",
     [] {
       sim::addFile(kSys + u"\\ro.dll", "abc");
       sim::setAttributes(kSys + u"\\ro.dll", FILE_ATTRIBUTE_READONLY);
     },
     [](Observations& o) {
       const std::u16string f = kSys + u"\\ro.dll";
       NoteCall(o, "delete", DeleteFileW(f.c_str()));
       Exists(o, f);
       // Setting attributes replaces the whole set, so naming only ARCHIVE is what drops READONLY
       // and lets the next delete through.
       NoteCall(o, "attributes", SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_ARCHIVE));
       Exists(o, f);
       NoteCall(o, "delete", DeleteFileW(f.c_str()));
       Exists(o, f);
       // In the recorded run the file is still on the host, so both this call and the next must be
       // refused from the record and not by asking the host.
       NoteCall(o, "delete again", DeleteFileW(f.c_str()));
       NoteCall(o, "attributes of the deleted", SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL));
     }},
    {"a copy has its source's size and attributes; a locked target or a missing source refuse",
     [] {
       sim::addFileOfSize(kSys + u"\\lpk.dll", 40000);
       sim::addFileOfSize(kSys + u"\\lpk32.dll", 22016);
       sim::setAttributes(kSys + u"\\lpk32.dll", FILE_ATTRIBUTE_HIDDEN);
       sim::addFileOfSize(kSys + u"\\midimap.dll", 30000);
       sim::lockFile(kSys + u"\\midimap.dll", sim::Lock::InUse);
     },
     [](Observations& o) {
       const std::u16string target = kSys + u"\\lpk.dll", source = kSys + u"\\lpk32.dll";
       // The target shrinks from 40000 to 22016 bytes and becomes hidden like its source, which
       // the Exists below reads back.
       NoteCall(o, "copy", CopyFileW(source.c_str(), target.c_str(), FALSE));
       Exists(o, target);
       // TRUE means fail if the target exists, which it does.
       NoteCall(o, "copy again, no overwrite", CopyFileW(source.c_str(), target.c_str(), TRUE));
       NoteCall(o, "copy onto itself", CopyFileW(source.c_str(), source.c_str(), FALSE));
       NoteCall(o, "copy onto a library in use",
                CopyFileW(source.c_str(), (kSys + u"\\midimap.dll").c_str(), FALSE));
       NoteCall(o, "copy from nothing",
                CopyFileW((kSys + u"\\none.dll").c_str(), (kSys + u"\\new.dll").c_str(), FALSE));
       NoteCall(o, "copy into no folder",
                CopyFileW(source.c_str(), (kSys + u"\\nodir\\new.dll").c_str(), FALSE));
       // The source here is itself a recorded copy. The new file must come out at 22016 bytes;
       // reading the untouched host instead would give lpk.dll's old 40000.
       NoteCall(o, "copy of the copy", CopyFileW(target.c_str(), (kSys + u"\\lpk2.dll").c_str(), FALSE));
       Exists(o, kSys + u"\\lpk2.dll");
     }},
    {"a file moved aside is found under its new name only; a move never replaces",
     [] {
       sim::addFileOfSize(kSys + u"\\imm32.dll", 120000);
       sim::addFileOfSize(kSys + u"\\kb6.dll", 10);
     },
     [](Observations& o) {
       const std::u16string target = kSys + u"\\imm32.dll", aside = kSys + u"\\imm32.hx";
       NoteCall(o, "move", MoveFileW(target.c_str(), aside.c_str()));
       Exists(o, target);
       Exists(o, aside);
       // kb6.dll exists and MoveFileW does not replace, so the file must still be under its .hx
       // name for the shell renames that follow.
       NoteCall(o, "move back over another", MoveFileW(aside.c_str(), (kSys + u"\\kb6.dll").c_str()));
       o.push_back("shell rename of the gone = " + std::to_string(hc::ShellRenameFile(target.c_str(), aside.c_str())));
       // Brings the file back to the name it has on the host. The delete after it must then hide
       // that name again, although a recorded move once led away from it.
       o.push_back("shell rename back = " + std::to_string(hc::ShellRenameFile(aside.c_str(), target.c_str())));
       Exists(o, target);
       NoteCall(o, "delete the moved", DeleteFileW(target.c_str()));
       Exists(o, target);
     }},
    {"a folder moved away takes what is in it; a path through a doubled separator is the same",
     [] { sim::addFileOfSize(kSys + u"\\dllcache\\imm32.dll", 7); },
     [](Observations& o) {
       NoteCall(o, "move folder", MoveFileW((kSys + u"\\dllcache").c_str(), (kSys + u"\\cache2").c_str()));
       Exists(o, kSys + u"\\dllcache\\imm32.dll");
       Exists(o, kSys + u"\\cache2\\imm32.dll");
       // The same file as the line before, spelled with doubled separators and other case, so the
       // lookup must normalise both.
       Exists(o, kSys + u"\\\\CACHE2\\\\imm32.DLL");
       // In the recorded run the host still keeps this file under dllcache, so the delete has to
       // be tied to the name the moved folder gave it.
       NoteCall(o, "delete below it", DeleteFileW((kSys + u"\\cache2\\imm32.dll").c_str()));
       Exists(o, kSys + u"\\cache2\\imm32.dll");
     }},
    {"the boot-time list takes any path, unless Session Manager may not be written",
     [] { sim::denyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_READ); },
     [](Observations& o) {
       // 5 is MOVEFILE_REPLACE_EXISTING (1) plus MOVEFILE_DELAY_UNTIL_REBOOT (4), and a null
       // target asks for a delete at boot. The file was not planted: a delayed request is stored
       // without looking for it.
       NoteCall(o, "at boot", MoveFileExW((kSys + u"\\gone.dll").c_str(), nullptr, 5));
       // 7 adds MOVEFILE_COPY_ALLOWED (2) to the flags above.
       NoteCall(o, "copy allowed at boot", MoveFileExW((kSys + u"\\gone.dll").c_str(), nullptr, 7));
     }},
    {"the boot-time list needs full access to Session Manager: reading and writing are not enough",
     [] {
       sim::denyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                       KEY_READ | KEY_WRITE);
     },
     [](Observations& o) {
       NoteCall(o, "at boot", MoveFileExW((kSys + u"\\gone.dll").c_str(), nullptr, 5));
       // Without the delay flag the request acts at once and does not concern the boot-time list.
       // The path is looked up now, and nothing was planted there.
       NoteCall(o, "now", MoveFileExW((kSys + u"\\gone.dll").c_str(), nullptr, 1));
     }},
    {"a copy onto a full drive writes what fits and fails; an overwrite has the old file's room, "
     "a delete gives room back",
     [] {
       sim::addFileOfSize(kSys + u"\\lpk32.dll", 22016);
       sim::addFileOfSize(kSys + u"\\lpk.dll", 30000);
       sim::addFileOfSize(kSys + u"\\old.dll", 9000);
       sim::addFileOfSize(u"D:\\spare\\big.dll", 50000);
       // The steps depend on these sizes. Counted in bytes: copying 22016 into 10000 free leaves
       // new.dll cut at 10000 and the drive full.
       sim::setFreeSpace(u"C:", 10000);
       sim::setFreeSpace(u"D:", 0);
     },
     [](Observations& o) {
       const std::u16string source = kSys + u"\\lpk32.dll", fresh = kSys + u"\\new.dll";
       NoteCall(o, "copy beside", CopyFileW(source.c_str(), fresh.c_str(), FALSE));
       Exists(o, fresh);
       // The drive is full, but lpk.dll's own 30000 bytes count as room, so 22016 fit and 7984 are
       // left over.
       NoteCall(o, "copy over a bigger one", CopyFileW(source.c_str(), (kSys + u"\\lpk.dll").c_str(), FALSE));
       Exists(o, kSys + u"\\lpk.dll");
       // Room is now the cut file's 10000 plus 7984, or 17984, which is still short of 22016: the
       // copy fails again but gets further.
       NoteCall(o, "copy over the cut one", CopyFileW(source.c_str(), fresh.c_str(), FALSE));
       Exists(o, fresh);
       NoteCall(o, "delete", DeleteFileW((kSys + u"\\old.dll").c_str()));
       // The 9000 bytes of old.dll bring the room to 17984 + 9000 = 26984, so the copy fits at
       // last and leaves 4968. The copy of the copy next needs 22016 and is cut.
       NoteCall(o, "copy over the cut one again", CopyFileW(source.c_str(), fresh.c_str(), FALSE));
       Exists(o, fresh);
       NoteCall(o, "copy of a copy", CopyFileW(fresh.c_str(), (kSys + u"\\two.dll").c_str(), FALSE));
       Exists(o, kSys + u"\\two.dll");
       NoteCall(o, "copy onto a full drive", CopyFileW(source.c_str(), u"D:\\spare\\lpk.dll", FALSE));
       Exists(o, u"D:\\spare\\lpk.dll");
       // Flag 2 allows a move between drives, which is a copy followed by a delete. C: has far
       // less than big.dll's 50000 bytes left, so the copy cannot finish and D: does not get its
       // room back.
       NoteCall(o, "move a file off it", MoveFileExW(u"D:\\spare\\big.dll", (kSys + u"\\big.dll").c_str(), 2));
       NoteCall(o, "copy onto it again", CopyFileW(source.c_str(), u"D:\\spare\\lpk.dll", FALSE));
       Exists(o, u"D:\\spare\\lpk.dll");
     }},
    {"through a junction and a link: a file deleted by the junction's name is gone by its own, "
     "a link stays when its target goes and goes by itself",
     [] {
       sim::addFileOfSize(u"C:\\Victim\\secret.dll", 100);
       sim::addFileOfSize(u"C:\\Victim\\other.dll", 50);
       sim::addJunction(u"C:\\t\\j", u"C:\\Victim");
       sim::addFileLink(u"C:\\t\\link.dll", u"C:\\Victim\\other.dll");
       sim::addFileLink(u"C:\\t\\dangling.dll", u"C:\\Victim\\none.dll");
     },
     [](Observations& o) {
       // Attributes are answered for the link itself, so a link whose target is missing still has
       // them.
       Exists(o, u"C:\\t\\dangling.dll");
       Exists(o, u"C:\\t\\j");
       // A junction is a folder to DeleteFileW, so this is refused and the junction remains for
       // the deletes and copies through it below.
       NoteCall(o, "delete the junction", DeleteFileW(u"C:\\t\\j"));
       NoteCall(o, "delete through it", DeleteFileW(u"C:\\t\\j\\secret.dll"));
       // The two names of the deleted file are both asked for; a record kept only under the path
       // used for the delete would still show the file here.
       Exists(o, u"C:\\Victim\\secret.dll");
       Exists(o, u"C:\\t\\j\\secret.dll");
       // Reads through the link and writes through the junction, so the new file belongs under
       // C:\Victim, where the next line looks for it.
       NoteCall(o, "copy through it", CopyFileW(u"C:\\t\\link.dll", u"C:\\t\\j\\copy.dll", FALSE));
       Exists(o, u"C:\\Victim\\copy.dll");
       NoteCall(o, "delete a link's target", DeleteFileW(u"C:\\Victim\\other.dll"));
       Exists(o, u"C:\\t\\link.dll");
       // The link is still there but leads to a file deleted two steps ago, so the source counts
       // as missing.
       NoteCall(o, "copy from the link", CopyFileW(u"C:\\t\\link.dll", u"C:\\t\\x.dll", FALSE));
       NoteCall(o, "delete the link", DeleteFileW(u"C:\\t\\link.dll"));
       Exists(o, u"C:\\t\\link.dll");
     }},
    {"values: a deleted one is absent, a written one reads back, twice deleted fails",
     [] {
       sim::setStringValue(HKEY_CURRENT_USER, kRun, u"smx4pnp", u"rundll32 x");
       sim::setDwordValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                          u"AllowProtectedRenames", 0);
     },
     [](Observations& o) {
       HKEY run = Open(HKEY_CURRENT_USER, kRun, o);
       // Value names ignore case: this removes the value planted as smx4pnp.
       Note(o, "delete", RegDeleteValueW(run, u"SMX4PNP"));
       Value(o, run, u"smx4pnp");
       Note(o, "delete again", RegDeleteValueW(run, u"smx4pnp"));
       RegCloseKey(run);
       HKEY reader = Open(HKEY_CURRENT_USER, kRun, o, KEY_READ);
       // This value was not planted either, so the noted code shows which the recorder judges
       // first, the handle's rights or the missing name.
       Note(o, "delete through a reading handle", RegDeleteValueW(reader, u"nvsvc"));
       RegCloseKey(reader);
       o.push_back("protected renames = " + std::to_string(hc::EnableProtectedRenames()));
       HKEY sm = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", o, KEY_READ);
       // The write was made by a routine that reaches the key on its own, so a handle opened
       // afterwards has to see it: the planted 0 must read as what was written.
       Value(o, sm, u"AllowProtectedRenames");
       RegCloseKey(sm);
     }},
    {"keys: subkeys hold their parent, a deleted one opens no more and is not listed",
     [] {
       sim::addKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Enum");
       sim::addKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Parameters");
       sim::addKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Security");
       sim::denyDelete(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Security");
     },
     [](Observations& o) {
       HKEY services = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services", o);
       HKEY npf = Open(services, u"NPF", o);
       // A key with subkeys cannot be deleted, so NPF stays open and usable for the steps on its
       // children.
       Note(o, "delete with subkeys", DeleteKeyThrough(npf));
       HKEY child = Open(npf, u"Enum", o);
       Note(o, "delete a child", DeleteKeyThrough(child));
       Subkeys(o, npf);
       HKEY refusing = Open(npf, u"Security", o);
       Note(o, "delete a refusing child", DeleteKeyThrough(refusing));
       RegCloseKey(refusing);
       // The handle outlives its key. In the recorded run the key still exists on the host, so the
       // answer has to come from the record.
       Note(o, "delete the child again", DeleteKeyThrough(child));
       RegCloseKey(child);
       HKEY none = nullptr;
       Note(o, "open the deleted", RegOpenKeyExW(npf, u"enum", 0, KEY_READ, &none));
       RegCloseKey(npf);
       hc::RegistryKey parent{services, 0};
       // Security refuses deletion, and a key that keeps a subkey cannot go either. The noted
       // result and the open after it show how far the tree delete got.
       Note(o, "tree", static_cast<int>(hc::RecurseDeleteKey(parent, u"NPF")));
       Note(o, "open what is left", RegOpenKeyExW(services, u"NPF\\Security", 0, KEY_READ, &none));
       // The open may succeed, and a handle left open would fail the test's handle count.
       if (none) RegCloseKey(none);
       RegCloseKey(services);
     }},
    {"the late-bound tree delete is recorded, not made",
     [] { sim::addKey(HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32"); },
     [](Observations& o) {
       // The key has a subkey, so it can go only after InprocServer32 has been deleted below it.
       o.push_back("tree = " + std::to_string(static_cast<int>(hc::DeleteRegistryTree(
                                    HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"))));
       HKEY none = nullptr;
       Note(o, "open the family key", RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                                    u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}",
                                                    0, KEY_READ, &none));
       if (none) RegCloseKey(none);
     }},
    {"through a handle: a read-only file refuses deletion until its attributes are set, the "
     "name goes when the handle closes, and a rename after the deletion is refused",
     [] {
       sim::addFile(kTemp + u"\\ah.exe", "family");
       sim::setAttributes(kTemp + u"\\ah.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
     },
     [](Observations& o) {
       const std::u16string f = kTemp + u"\\ah.exe";
       HANDLE h = OpenFile(o, f);
       Info(o, h);
       // Still read-only, so the request is refused and closing this handle later must not remove
       // the file.
       DeleteThrough(o, h);
       SetAttributesThrough(o, h, 0);  // 0 leaves them
       Info(o, h);
       SetAttributesThrough(o, h, FILE_ATTRIBUTE_ARCHIVE);
       Info(o, h);
       CloseHandle(h);
       Exists(o, f);
       h = OpenFile(o, f);
       DeleteThrough(o, h);
       // The file is already marked for deletion through this same handle, so the rename must be
       // refused and the target name must stay free, as the two Exists calls after the close
       // check.
       RenameThrough(o, h, u"\\??\\" + kSys + u"\\haesol.1.del");
       CloseHandle(h);
       Exists(o, f);
       Exists(o, kSys + u"\\haesol.1.del");
       // This open and the next both fail, but for different reasons: here the file is gone from a
       // folder that exists, there the folder itself is missing.
       HANDLE again = OpenFile(o, f);
       if (again) CloseHandle(again);
       HANDLE below = OpenFile(o, kTemp + u"\\gone\\ah.exe");
       if (below) CloseHandle(below);
     }},
    {"a running image opens for deleting but is not deleted: it moves through its handle under "
     "the first free name, never to another drive, a name the kernel cannot take or a missing "
     "folder, and stays an image where it went",
     [] {
       sim::addFile(kTemp + u"\\ah.exe", "family");
       sim::lockFile(kTemp + u"\\ah.exe", sim::Lock::Image);
       sim::addFile(kSys + u"\\haesol.1.del", "parked before");
       sim::addFile(u"D:\\16rlkj.exe", "family");
       sim::lockFile(u"D:\\16rlkj.exe", sim::Lock::Image);
     },
     [](Observations& o) {
       const std::u16string f = kTemp + u"\\ah.exe", native = u"\\??\\" + kSys;
       HANDLE h = OpenFile(o, f);
       SetAttributesThrough(o, h, FILE_ATTRIBUTE_ARCHIVE);
       DeleteThrough(o, h);
       // The name is taken by the file planted there and replacing is off, so this one is refused.
       RenameThrough(o, h, native + u"\\haesol.1.del");
       // The kernel does not resolve ".." in a native name; Win32 does that before it calls down.
       // The same folder written this way is therefore not accepted.
       RenameThrough(o, h, native + u"\\..\\haesol.1.del");
       RenameThrough(o, h, native + u"\\nodir\\haesol.1.del");
       RenameThrough(o, h, kSys + u"\\haesol.2.del");  // no native name
       RenameThrough(o, h, native + u"\\haesol.2.del");
       // The handle follows the file through the rename, so it still answers here although the
       // name it was opened by is gone.
       Info(o, h);
       Exists(o, f);
       Exists(o, kSys + u"\\haesol.2.del");
       // Moving the file does not stop it from running, so deletion is refused at the new name as
       // well. The delete by name further down checks the same without a handle.
       DeleteThrough(o, h);
       RenameThrough(o, h, native + u"\\haesol.1.del", true);  // over a file nobody holds
       CloseHandle(h);
       Exists(o, kSys + u"\\haesol.1.del");
       Exists(o, kSys + u"\\haesol.2.del");
       NoteCall(o, "delete the moved image by name", DeleteFileW((kSys + u"\\haesol.1.del").c_str()));
       h = OpenFile(o, u"D:\\16rlkj.exe");
       // A rename only changes names within one volume, and this would cross from D: to C:, so the
       // file stays where it is.
       RenameThrough(o, h, native + u"\\haesol.3.del");
       CloseHandle(h);
       Exists(o, u"D:\\16rlkj.exe");
     }},
    {"a folder renamed through its handle takes a file's place when it replaces it, never a "
     "folder's; what it holds is read at its new name, and a copy from a source held for "
     "reading and writing goes through",
     [] {
       sim::addFile(kTemp + u"\\d\\inner.txt", "in");
       sim::addFile(kTemp + u"\\a.txt", "taken");
       sim::addFolder(kTemp + u"\\e");
       sim::addFile(kTemp + u"\\e\\kept.txt", "kept");
     },
     [](Observations& o) {
       const std::u16string native = u"\\??\\" + kTemp;
       // A folder opens only with backup semantics. Share mode 0 keeps others out while the handle
       // is open, so it is closed before the paths inside are read.
       HANDLE h = OpenFile(o, kTemp + u"\\d", GENERIC_WRITE | DELETE, 0, FILE_FLAG_BACKUP_SEMANTICS);
       // Refused because a.txt exists; the same rename with replace set succeeds two lines on. The
       // one between aims at folder e, which replace does not cover.
       RenameThrough(o, h, native + u"\\a.txt");
       RenameThrough(o, h, native + u"\\e", true);
       RenameThrough(o, h, native + u"\\a.txt", true);
       Info(o, h);
       CloseHandle(h);
       Exists(o, kTemp + u"\\d");
       Exists(o, kTemp + u"\\a.txt\\inner.txt");
       Exists(o, kTemp + u"\\e\\kept.txt");
       // The holder shares reading only, so the copy may read, but it must itself tolerate the
       // holder's write access or its open would clash.
       HANDLE held = OpenFile(o, kTemp + u"\\e\\kept.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0);
       NoteCall(o, "copy from a source held for reading and writing",
                CopyFileW((kTemp + u"\\e\\kept.txt").c_str(), (kTemp + u"\\copy.txt").c_str(), FALSE));
       if (held) CloseHandle(held);
       Exists(o, kTemp + u"\\copy.txt");
     }},
    {"names written with a trailing separator: a file's is no name to open, delete, move or "
     "copy onto, a missing one is missing and no name a copy makes, a folder's is the folder",
     [] {
       sim::addFile(kTemp + u"\\a.txt", "taken");
       sim::addFile(kTemp + u"\\b.txt", "bee");
       sim::addFolder(kTemp + u"\\d");
     },
     [](Observations& o) {
       const std::u16string b = kTemp + u"\\b.txt";
       // In turn a file, a missing name, a folder, and a missing name in a missing folder, each
       // ending in a separator.
       for (const std::u16string& name : {kTemp + u"\\a.txt\\", kTemp + u"\\missing\\", kTemp + u"\\d\\",
                                          kTemp + u"\\nodir\\missing\\"}) {
         Exists(o, name);
         NoteCall(o, "copy onto " + P(name), CopyFileW(b.c_str(), name.c_str(), FALSE));
         NoteCall(o, "copy from " + P(name), CopyFileW(name.c_str(), (kTemp + u"\\c.txt").c_str(), FALSE));
         // For the folder this really moves d to e, so the delete and the open that follow ask for
         // a name that is gone by then. The order of these calls is part of what is compared.
         NoteCall(o, "move " + P(name), MoveFileExW(name.c_str(), (kTemp + u"\\e").c_str(), 0));
         NoteCall(o, "delete " + P(name), DeleteFileW(name.c_str()));
         // Flags 0 leave out backup semantics, so even an existing folder does not open this way.
         HANDLE h = OpenFile(o, name, FILE_READ_ATTRIBUTES, kShareAll, 0);
         if (h) CloseHandle(h);
       }
       Exists(o, kTemp + u"\\a.txt");
       Exists(o, kTemp + u"\\c.txt");
     }},
    {"an open meets the holders' sharing and the recorded view: held without delete sharing "
     "refuses with 32, a size is still read; a deleted or moved name is missing, the new one opens",
     [] {
       sim::addFileOfSize(kTemp + u"\\ah1.rar", 3000);
       sim::lockFile(kTemp + u"\\ah1.rar", sim::Lock::Exclusive);
       sim::addFileOfSize(kTemp + u"\\ah.exe", 2000);
       sim::lockFile(kTemp + u"\\ah.exe", sim::Lock::InUse);
       sim::addFileOfSize(kSys + u"\\imm32.dll", 118272);
       sim::addFileOfSize(kSys + u"\\kb6.dll", 10);
     },
     [](Observations& o) {
       for (const char16_t* name : {u"\\ah1.rar", u"\\ah.exe"}) {
         HANDLE h = OpenFile(o, kTemp + name);
         if (h) CloseHandle(h);
         Exists(o, kTemp + name);
       }
       HANDLE reader = OpenFile(o, kTemp + u"\\ah.exe", FILE_READ_ATTRIBUTES);  // no data: no sharing
       // The comma puts both calls under the one if, and Info runs first, while the handle is
       // still open.
       if (reader) Info(o, reader), CloseHandle(reader);
       NoteCall(o, "move", MoveFileW((kSys + u"\\imm32.dll").c_str(), (kSys + u"\\imm32.hx").c_str()));
       NoteCall(o, "delete", DeleteFileW((kSys + u"\\kb6.dll").c_str()));
       // Only the .hx name should open, and with the 118272 bytes of the moved file; the other two
       // are missing for the recorded view though still on the host.
       for (const char16_t* name : {u"\\imm32.dll", u"\\imm32.hx", u"\\kb6.dll"}) {
         HANDLE h = OpenFile(o, kSys + name);
         if (h) Info(o, h), CloseHandle(h);
       }
       // Creating a file is a change too. The caller must get a usable handle, yet after the
       // recorded run new.txt must not be on the host, which the comparison of host states checks.
       HANDLE made = CreateFileW((kTemp + u"\\new.txt").c_str(), GENERIC_READ, 0, nullptr, 2 /* CREATE_ALWAYS */,
                                 0, nullptr);
       NoteCall(o, "make a file", made != INVALID_HANDLE_VALUE);
       if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
     }},
    {"a library's staging copy: its size is the source's until it moves over the library, which "
     "refuses while the library is in use; a cut staging copy is deleted",
     [] {
       PlantLibraries(sim::Lock::InUse);
     },
     [](Observations& o) {
       const std::u16string lpk = kSys + u"\\lpk.dll", midimap = kSys + u"\\midimap.dll";
       Note(o, "staged lpk", static_cast<std::int64_t>(hc::StageCopy(u"C:\\Windows\\lpk.dll", (lpk + u".new").c_str(), 22016)));
       Exists(o, lpk + u".new");
       // lpk.dll is in use, so the staged copy cannot take its place. The two Exists calls then
       // show the library at its old size and what became of the staging copy.
       Note(o, "put lpk", static_cast<int>(hc::PutStagedCopy((lpk + u".new").c_str(), lpk.c_str())));
       Exists(o, lpk);
       Exists(o, lpk + u".new");
       Note(o, "staged midimap", static_cast<std::int64_t>(hc::StageCopy(u"C:\\Windows\\midimap.dll", (midimap + u".new").c_str(), 18944)));
       Note(o, "put midimap", static_cast<int>(hc::PutStagedCopy((midimap + u".new").c_str(), midimap.c_str())));
       // Nobody holds midimap.dll, so here the library's size must change from 30000 to the staged
       // 18944.
       Exists(o, midimap);
       Exists(o, midimap + u".new");
       Note(o, "staged onto a full drive", static_cast<std::int64_t>(hc::StageCopy(u"C:\\Windows\\lpk.dll", u"D:\\lpk.dll.new", 22016)));
       Exists(o, u"D:\\lpk.dll.new");
       Exists(o, u"D:\\lpk.dll");
     }},
    {"a rename over a library another program holds sharing delete is refused, over a free "
     "one it works; a host whose failed copies leave nothing has no cut staging copy",
     [] {
       PlantLibraries(sim::Lock::SharesDelete);
       sim::setFailedCopiesRemoved(true);
     },
     [](Observations& o) {
       const std::u16string lpk = kSys + u"\\lpk.dll", midimap = kSys + u"\\midimap.dll";
       Note(o, "staged lpk", static_cast<std::int64_t>(hc::StageCopy(u"C:\\Windows\\lpk.dll", (lpk + u".new").c_str(), 22016)));
       NoteCall(o, "lpk replaced", MoveFileExW((lpk + u".new").c_str(), lpk.c_str(), MOVEFILE_REPLACE_EXISTING));
       Exists(o, lpk);
       Note(o, "staged midimap", static_cast<std::int64_t>(hc::StageCopy(u"C:\\Windows\\midimap.dll", (midimap + u".new").c_str(), 18944)));
       NoteCall(o, "midimap replaced",
                MoveFileExW((midimap + u".new").c_str(), midimap.c_str(), MOVEFILE_REPLACE_EXISTING));
       Exists(o, midimap);
       // Calls CopyFileW directly, because StageCopy clears up a cut copy itself and would hide
       // whether the host had left one.
       NoteCall(o, "copy onto a full drive", CopyFileW(u"C:\\Windows\\lpk.dll", u"D:\\lpk.dll.new", FALSE));
       Exists(o, u"D:\\lpk.dll.new");
     }},
    {"a file deleted while another program holds it sharing delete keeps its name until that "
     "program lets go: the name probes refused, and no copy, move or rename through a handle "
     "takes it; a file nobody holds frees its name at once",
     [] {
       sim::addFileOfSize(kSys + u"\\haesol.1.del", 3000);
       sim::lockFile(kSys + u"\\haesol.1.del", sim::Lock::SharesDelete);
       sim::addFileOfSize(kSys + u"\\haesol.2.del", 3000);
       sim::addFileOfSize(kSys + u"\\other.bin", 100);
       sim::addFileOfSize(kTemp + u"\\ah.exe", 100);
     },
     [](Observations& o) {
       // The same steps run on a held file and on a free one, so the second round shows what the
       // first would give if the name were released at once.
       for (const char16_t* n : {u"\\haesol.1.del", u"\\haesol.2.del"}) {
         const std::u16string parked = kSys + n;
         NoteCall(o, "deleted " + P(parked), DeleteFileW(parked.c_str()));
         Exists(o, parked);
         // Exists keeps only the returned values. This asks again through NoteCall to record the
         // error as well, which tells a refused name from a missing one.
         NoteCall(o, "probed " + P(parked), GetFileAttributesW(parked.c_str()) != INVALID_FILE_ATTRIBUTES);
         NoteCall(o, "copied onto " + P(parked), CopyFileW((kSys + u"\\other.bin").c_str(), parked.c_str(), FALSE));
         // In the second round the copy before has just filled the freed name, and flags 0 do not
         // replace, so other.bin stays put in both rounds. The rename below meets the same taken
         // name.
         NoteCall(o, "moved onto " + P(parked), MoveFileExW((kSys + u"\\other.bin").c_str(), parked.c_str(), 0));
         if (HANDLE h = OpenFile(o, kTemp + u"\\ah.exe")) {
           RenameThrough(o, h, u"\\??\\" + parked);
           CloseHandle(h);
         }
         Exists(o, parked);
       }
     }},
    {"a second name counts in the file's links, a name moved away or deleted no more, a name "
     "moved to counts; the folders from the root down open as themselves, a junction shows "
     "its reparse point opened as itself and not when followed",
     [] {
       sim::addFile(u"C:\\Windows\\victim.dll", "victim's bytes");
       sim::addHardLink(kTemp + u"\\ah.exe", u"C:\\Windows\\victim.dll");
       sim::addHardLink(kTemp + u"\\ah1.rar", u"C:\\Windows\\victim.dll");
       sim::addFileOfSize(u"C:\\Victim\\ah.exe", 100);
       sim::addJunction(u"C:\\t\\j", u"C:\\Victim");
     },
     [](Observations& o) {
       // The file has three names: victim.dll, ah.exe and ah1.rar. Its link count should read 3
       // here, 3 again after one name is moved, and 1 after the two deletions.
       HANDLE h = OpenFile(o, kTemp + u"\\ah.exe");
       if (h) Info(o, h), CloseHandle(h);
       NoteCall(o, "move a name", MoveFileW(u"C:\\Windows\\victim.dll", u"C:\\Windows\\victim2.dll"));
       h = OpenFile(o, kTemp + u"\\ah.exe");
       if (h) Info(o, h), CloseHandle(h);
       NoteCall(o, "delete a name", DeleteFileW((kTemp + u"\\ah1.rar").c_str()));
       NoteCall(o, "delete the moved name", DeleteFileW(u"C:\\Windows\\victim2.dll"));
       h = OpenFile(o, kTemp + u"\\ah.exe");
       if (h) Info(o, h), CloseHandle(h);
       for (const char16_t* folder : {u"C:\\", u"C:\\Users", u"C:\\t\\j"}) {
         HANDLE f = OpenFile(o, folder, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
         if (f) Info(o, f), CloseHandle(f);
         Note(o, "attributes by name", GetFileAttributesW(folder));
       }
       // Leaves out FILE_FLAG_OPEN_REPARSE_POINT, so this handle is on C:\Victim itself, whose
       // attributes carry no reparse point.
       HANDLE followed = OpenFile(o, u"C:\\t\\j", kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  FILE_FLAG_BACKUP_SEMANTICS);
       if (followed) Info(o, followed), CloseHandle(followed);
       // The reparse flag concerns only the last part of a path. The junction in the middle is
       // still followed, and the 100-byte file behind it opens.
       HANDLE file = OpenFile(o, u"C:\\t\\j\\ah.exe");
       if (file) Info(o, file), CloseHandle(file);
       HANDLE none = OpenFile(o, u"C:\\t\\j", kRemoval, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);  // no backup semantics
       if (none) CloseHandle(none);
     }},
    {"the cure's own hold: a plain file goes, a running image is parked in the system folder, a "
     "held one is refused and stays",
     [] {
       sim::addFile(kTemp + u"\\ah.exe", "family");
       sim::addFile(kTemp + u"\\ah1.rar", "family");
       sim::lockFile(kTemp + u"\\ah1.rar", sim::Lock::Image);
       sim::addFile(kTemp + u"\\tt[1].exe", "family");
       sim::lockFile(kTemp + u"\\tt[1].exe", sim::Lock::Exclusive);
     },
     [](Observations& o) {
       // Runs among the steps, so in the first run it too sees the host through the recorder.
       hc::InitEnvironment();
       for (const char16_t* name : {u"\\ah.exe", u"\\ah1.rar", u"\\tt[1].exe"}) {
         const std::u16string f = kTemp + name;
         hc::HeldFile held(f.c_str());
         const hc::HeldFile::Verdict verdict = held.Judge();
         Note(o, "verdict " + P(name), static_cast<int>(verdict));
         // Remove is called only on this verdict. A file that could not be held is left alone, and
         // its verdict is all that is noted.
         if (verdict == hc::HeldFile::Verdict::Family)
           Note(o, "removed " + P(name), static_cast<int>(held.Remove(FILE_ATTRIBUTE_ARCHIVE)));
       }
       // Looked at in a second loop, when the HeldFile of every round has gone out of scope; a
       // file marked for deletion keeps its name until its handle closes.
       for (const char16_t* name : {u"\\ah.exe", u"\\ah1.rar", u"\\tt[1].exe"}) Exists(o, kTemp + name);
       Exists(o, kSys + u"\\haesol.1.del");
     }},
    {"a registry link deleted as itself: the link goes, the key it names stays; a key with "
     "subkeys, a handle without the right to delete and a root refuse",
     [] {
       sim::setDwordValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim", u"kept", 7);
       sim::addKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim\\Sub");
       sim::addKey(HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32");
       sim::addRegistryLink(HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\Link",
                            HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim");
     },
     [](Observations& o) {
       const std::u16string family = u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
       HKEY key = Open(HKEY_CLASSES_ROOT, family, o);
       // Opened without REG_OPTION_OPEN_LINK, so the handle is on SOFTWARE\Victim, not on the
       // link, and the value read next is the planted 7.
       HKEY followed = Open(key, u"Link", o, KEY_READ | DELETE_);
       Value(o, followed, u"kept");
       Note(o, "delete a key with subkeys", DeleteKeyThrough(followed));  // the victim
       RegCloseKey(followed);
       HKEY reader = nullptr;
       Note(o, "open the link as itself to read",
            RegOpenKeyExW(key, u"Link", REG_OPTION_OPEN_LINK, KEY_READ, &reader));
       // The handle was opened for KEY_READ only, so the delete is refused and the link is still
       // there for the second open below.
       Note(o, "delete without the right", DeleteKeyThrough(reader));
       RegCloseKey(reader);
       Note(o, "delete a root", DeleteKeyThrough(HKEY_CLASSES_ROOT));
       HKEY link = nullptr;
       // DELETE_ alone is enough here, and opening the link as itself is what makes the delete
       // take the link and not the key behind it.
       Note(o, "open the link as itself",
            RegOpenKeyExW(key, u"Link", REG_OPTION_OPEN_LINK, DELETE_, &link));
       Note(o, "delete the link", DeleteKeyThrough(link));
       Note(o, "delete it again", DeleteKeyThrough(link));
       RegCloseKey(link);
       Subkeys(o, key);
       HKEY none = nullptr;
       Note(o, "open the deleted link", RegOpenKeyExW(key, u"Link", REG_OPTION_OPEN_LINK, KEY_READ, &none));
       RegCloseKey(key);
       HKEY victim = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim", o, KEY_READ);
       // The value and Sub must both still be there, which shows that deleting the link did not
       // reach through it.
       Value(o, victim, u"kept");
       Subkeys(o, victim);
       RegCloseKey(victim);
       o.push_back("tree = " + std::to_string(static_cast<int>(hc::DeleteRegistryTree(
                                    HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"))));
       Note(o, "open the family key", RegOpenKeyExW(HKEY_CLASSES_ROOT, family.c_str(), 0, KEY_READ, &none));
     }},
    {"a link below a family key: the tree delete takes the link and leaves the key it names",
     [] {
       sim::addKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim\\Sub");
       sim::addKey(HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32");
       sim::addRegistryLink(HKEY_CLASSES_ROOT,
                            u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32\\Link",
                            HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim");
     },
     [](Observations& o) {
       o.push_back("tree = " + std::to_string(static_cast<int>(hc::DeleteRegistryTree(
                                    HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"))));
       HKEY none = nullptr;
       Note(o, "open the family key",
            RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}", 0, KEY_READ, &none));
       HKEY victim = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim", o, KEY_READ);
       // Sub would be missing here if the tree delete had followed the link and emptied the key
       // behind it.
       Subkeys(o, victim);
       RegCloseKey(victim);
     }},
    {"an ended process leaves the snapshots; one that refuses stays",
     [] {
       gKillable = sim::addProcess(u"nvsvc.exe");
       gStubborn = sim::addProcess(u"ahnabc.exe", true);
     },
     [](Observations& o) {
       o.push_back("ended nvsvc = " + std::to_string(hc::KillProcessByName("nvsvc.exe")));
       o.push_back("ended ahnabc = " + std::to_string(hc::KillProcessByName("ahnabc.exe")));
       Listed(o);
       // Windows ignores the low two bits of a process id, which is a multiple of four, so id + 2
       // means the same process: 1002 would open 1000. The recorder must know the ended process
       // under that number too.
       HANDLE again = OpenProcess(PROCESS_TERMINATE, FALSE, gKillable + 2);
       NoteCall(o, "open the ended", again != nullptr);
       if (again) CloseHandle(again);
       o.push_back("ended nvsvc again = " + std::to_string(hc::KillProcessByName("nvsvc.exe")));
     }},
};

// Found by googletest through the namespace of Case. Without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; what a test needs comes from its Case and from fresh().
class RecorderAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(RecorderAnswers, AsTheHostWould) {
  const Case& c = GetParam();
  // Gives both runs the same start. The order matters: the host is emptied before setUp plants,
  // and the process records of the code under test are dropped because they would otherwise carry
  // over from the run before.
  auto fresh = [&] {
    sim::reset();
    hc::ResetProcessRecords();
    c.setUp();
  };
  fresh();
  // Taken after planting and before the recorder is switched in, so a later difference can only
  // come from the steps.
  const scan_test::HostState before = scan_test::Take();
  const int handles = sim::openHandles();
  Observations recorded;
  win::record::Reset();
  {
    // Its scope is the recorded run. It must end before the host's state is taken below, or the
    // recorded view would be compared instead of the host itself.
    scan_test::Recording recording;
    c.steps(recorded);
  }
  EXPECT_EQ(scan_test::FirstDifference(before, scan_test::Take()), "") << c.name;
  EXPECT_EQ(sim::openHandles(), handles) << c.name << ": handles left open";
  // Needed even though the recorder leaves the host alone: the steps have already run once, and
  // setUp also assigns the process ids again.
  fresh();
  Observations made;
  c.steps(made);
  // Stops here if the counts differ, because the loop indexes both lists by the length of the
  // second. A step that branches differently in the two runs is caught by this.
  ASSERT_EQ(recorded.size(), made.size()) << c.name;
  for (size_t i = 0; i < made.size(); ++i)
    EXPECT_EQ(recorded[i], made[i]) << c.name << ", step " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderAnswers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // googletest allows only letters, digits and underscores in these
                           // names, so the sentences in Case::name cannot serve. The index counts
                           // from zero: the first entry of kCases is case0.
                           return "case" + std::to_string(info.index);
                         });

// What a change record keeps: the routine it belongs to, and whether the host would change.
TEST(RecorderRecords, NoOpsAndFailuresChangeNothing) {
  sim::reset();
  hc::ResetProcessRecords();
  sim::addFile(kSys + u"\\kb6.dll", "x");
  sim::setDwordValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     u"AllowProtectedRenames", 1);
  // Clears changes left by earlier tests, since the checks below count from the first entry.
  win::record::Reset();
  {
    scan_test::Recording recording;
    // Applies to the changes after it until the next SetRoutine: three fall to routine 2 and one
    // to routine 3.
    win::record::SetRoutine(2);
    SetFileAttributesW((kSys + u"\\kb6.dll").c_str(), FILE_ATTRIBUTE_ARCHIVE);  // it has it
    hc::EnableProtectedRenames();                                            // it is 1
    DeleteFileW((kSys + u"\\none.dll").c_str());                              // fails
    win::record::SetRoutine(3);
    DeleteFileW((kSys + u"\\kb6.dll").c_str());
  }
  // Failed calls and those that change nothing are recorded too, hence four. The assertion also
  // keeps ChangeAt within range in the loop.
  ASSERT_EQ(win::record::ChangeCount(), 4u);
  // Matches the four calls in order: attributes already set, value already 1, a missing file, and
  // the one delete that would change the host.
  const bool effective[] = {false, false, false, true};
  const int routine[] = {2, 2, 2, 3};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(win::record::ChangeAt(i).effective, effective[i]) << win::record::ChangeAt(i).op;
    EXPECT_EQ(win::record::ChangeAt(i).routine, routine[i]) << win::record::ChangeAt(i).op;
  }
  EXPECT_TRUE(win::record::Complete());
}

}  // namespace
