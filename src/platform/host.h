// The host as it is (win::host): the operations of operations.h as Windows (or the
// simulated host) carries them out, and the few questions only the scanner's recording
// binding asks. Nothing but the bindings calls these; the cure code calls platform.h.
#pragma once

#include <cstdint>

#include "platform/operations.h"

// The cleaner on Windows (HC_HOST_DIRECT) defines the host operations as platform.h's own,
// so that nothing stands between the cure code and Windows, not even a forwarding jump:
// there win::host:: is win:: itself. Everywhere else win::host is the host behind a
// binding (the simulated host behind direct.cpp, Windows behind the scanner's recorder).
#ifdef HC_HOST_DIRECT
namespace win {
namespace host = ::win;
#else
namespace win::host {
HC_HOST_QUERIES(HC_DECLARE_OPERATION)
HC_HOST_CHANGES(HC_DECLARE_OPERATION)
#endif

// ---- Questions the recording binding asks before it answers a change ----
// Each asks the host without changing it: what it opens it closes again at once.

// Replace: as a rename over a file opens the file it replaces, which Windows refuses while
// any program has that file open, however it shares it.
enum class FileAccess { Read, Write, Delete, Rename, Replace };
// The error an operation needing `access` would meet at `path` from another program's
// open handle or from the file's permissions, asked by opening the file with the access
// and sharing that operation asks for (a copy's source and target, a delete, a rename);
// 0 when nothing refuses. A loaded library or a program's image is renamed but never
// deleted. Attributes are left out (read-only refuses writes and deletes): the recorder
// keeps a file's attributes itself, since a cure changes them before it acts.
DWORD FileRefusal(LPCWSTR path, FileAccess access);

// Whether a CopyFileW that runs out of room leaves what it wrote (TRUE: Wine's does) or
// deletes it (FALSE: Windows' does).
BOOL FailedCopyLeavesItsPart();

// The size of an existing file, asked without opening it (0xFFFFFFFF past 4 GiB); FALSE
// for a folder or no file.
BOOL FileSize(LPCWSTR path, DWORD* size);

// The full path Windows reads `path` as (separators, "." and "..", trailing dots and
// blanks of a name), in `out` of `size` characters; its length, or 0 when it cannot be
// had or does not fit.
DWORD FullPathName(LPCWSTR path, LPWSTR out, DWORD size);

// When the name `path` ends in is a junction or a symbolic link: the full path it stands
// for, in `out` of `size` characters, and its length; 0 for any other name, and for a link
// whose target cannot be had or does not fit (a volume mounted without a drive letter).
// Folders above the name are read as Windows reads them.
DWORD LinkTarget(LPCWSTR path, LPWSTR out, DWORD size);

// The bytes of file data the drive of `path` (a full path) still has room for; FALSE when
// that cannot be had. A drive that never fills up has room for ~0.
BOOL DriveRoom(LPCWSTR path, std::uint64_t* bytes);

// Whether ntdll's NtDeleteKey would delete the key a handle RegOpenKeyExW gave names (a
// link opened as itself: the link, not the key it names): 0, or the error it would meet
// (deleting refused, the key already gone). `subkeys` gets the number of subkeys it has
// now (0 when they cannot be counted).
LSTATUS KeyHandleDeletion(HKEY key, DWORD* subkeys);

// Whether TerminateProcess would end the process of a handle OpenProcess gave: 0, or
// the error it would meet.
DWORD TerminationRefusal(HANDLE process);

}  // namespace win::host (win under HC_HOST_DIRECT)
