// The operations of platform.h that see or change the host's files, registry and
// processes, as two lists: the queries, whose answers depend on what has been changed,
// and the changes. Every binding names them once here:
// - the cleaner's binding hands both lists to the host as it is (host.h): on Windows
//   win32.cpp and win32_changes.cpp define them as platform.h's own operations, on the
//   simulated host direct.cpp forwards them;
// - the scanner's binding (recorded.cpp) filters the queries through what it has recorded
//   and records the changes instead of making them.
// The other operations of platform.h (folders, version, metrics, module handles, the
// command line, the token, debugger output) are the same for every binding.
//
// Each entry: X(result type, name, (parameters), (arguments)).
#pragma once

#include "platform/platform.h"

#define HC_HOST_QUERIES(X)                                                                   \
  X(BOOL, PathFileExistsW, (LPCWSTR path), (path))                                           \
  X(DWORD, GetFileAttributesW, (LPCWSTR path), (path))                                       \
  X(BOOL, GetFileAttributesExW, (LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA * data), \
    (path, infoLevel, data))                                                                 \
  /* an open changes nothing: what is done through the handle is a change (ntdll's */      \
  /* NtSetInformationFile, late-bound, so its look-up is filtered) */                       \
  X(HANDLE, CreateFileW,                                                                     \
    (LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags, \
     HANDLE templateFile),                                                                   \
    (path, access, share, security, disposition, flags, templateFile))                       \
  X(BOOL, GetFileInformationByHandle, (HANDLE file, BY_HANDLE_FILE_INFORMATION * info),     \
    (file, info))                                                                            \
  X(LSTATUS, RegOpenKeyExW,                                                                  \
    (HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY * result),                \
    (root, subKey, options, access, result))                                                 \
  X(LSTATUS, RegQueryValueExW,                                                               \
    (HKEY key, LPCWSTR name, DWORD * reserved, DWORD * type, BYTE * data, DWORD * dataSize), \
    (key, name, reserved, type, data, dataSize))                                             \
  X(LSTATUS, RegEnumKeyExW,                                                                  \
    (HKEY key, DWORD index, LPWSTR name, DWORD * nameLength, DWORD * reserved,               \
     LPWSTR className, DWORD * classLength, FILETIME * lastWrite),                           \
    (key, index, name, nameLength, reserved, className, classLength, lastWrite))             \
  X(LSTATUS, RegCloseKey, (HKEY key), (key))                                                 \
  X(LSTATUS, RegQueryInfoKeyW,                                                               \
    (HKEY key, LPWSTR className, DWORD * classLength, DWORD * reserved, DWORD * subKeys,     \
     DWORD * maxSubKeyLength, DWORD * maxClassLength, DWORD * values,                        \
     DWORD * maxValueNameLength, DWORD * maxValueLength, DWORD * securityDescriptor,         \
     FILETIME * lastWrite),                                                                  \
    (key, className, classLength, reserved, subKeys, maxSubKeyLength, maxClassLength, values, \
     maxValueNameLength, maxValueLength, securityDescriptor, lastWrite))                     \
  X(HANDLE, CreateToolhelp32Snapshot, (DWORD flags, DWORD processId), (flags, processId))    \
  X(BOOL, Process32FirstW, (HANDLE snapshot, PROCESSENTRY32W * entry), (snapshot, entry))    \
  X(BOOL, Process32NextW, (HANDLE snapshot, PROCESSENTRY32W * entry), (snapshot, entry))     \
  X(HANDLE, OpenProcess, (DWORD access, BOOL inherit, DWORD processId),                      \
    (access, inherit, processId))                                                            \
  X(BOOL, GetProcessTimes,                                                                   \
    (HANDLE process, FILETIME * creation, FILETIME * exit, FILETIME * kernel, FILETIME * user), \
    (process, creation, exit, kernel, user))                                                 \
  X(BOOL, CloseHandle, (HANDLE handle), (handle))                                            \
  /* the late-bound changes (late_bound_entries.h) are the recorder's own: their */       \
  /* look-ups are filtered too */                                                            \
  X(FARPROC, GetProcAddress, (HMODULE module, const char* procName), (module, procName))

#define HC_HOST_CHANGES(X)                                                                   \
  X(BOOL, SetFileAttributesW, (LPCWSTR path, DWORD attributes), (path, attributes))          \
  X(BOOL, DeleteFileW, (LPCWSTR path), (path))                                               \
  X(BOOL, CopyFileW, (LPCWSTR existing, LPCWSTR target, BOOL failIfExists),                  \
    (existing, target, failIfExists))                                                        \
  X(BOOL, MoveFileW, (LPCWSTR existing, LPCWSTR target), (existing, target))                 \
  X(BOOL, MoveFileExW, (LPCWSTR existing, LPCWSTR target, DWORD flags),                      \
    (existing, target, flags))                                                               \
  X(int, SHFileOperationW, (SHFILEOPSTRUCTW * op), (op))                                     \
  X(LSTATUS, RegSetValueExW,                                                                 \
    (HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize),  \
    (key, name, reserved, type, data, dataSize))                                             \
  X(LSTATUS, RegDeleteValueW, (HKEY key, LPCWSTR name), (key, name))                         \
  X(BOOL, TerminateProcess, (HANDLE process, UINT exitCode), (process, exitCode))            \
  X(int, MessageBoxW, (HWND owner, LPCWSTR text, LPCWSTR caption, UINT type),                \
    (owner, text, caption, type))

// Declares or defines one entry in the namespace it is used in.
#define HC_DECLARE_OPERATION(result, name, params, args) result name params;
