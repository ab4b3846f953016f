// Every entry the programs look up by name at run time and never link: those newer than
// Windows 2000, whose import would stop a program from loading there; ntdll's, which no
// import table of ours names; and those of libraries beyond the six the programs import
// from. One row each:
//
//   X(where, library, name, result, (parameters))
//
// `where`: Loaded, a library every process of ours has loaded (found by its name); or
// System, one loaded from the system folder by its full path. platform.h declares the
// pointer type PFN_name of each row, actions/late_bound.cpp looks each up once per
// process, and the recorder hands out its own entry for each change. The checks on the
// built programs (tests/exe/check_exe.py) read the rows from this file: no program may
// import any of them.
#pragma once

// Those that only ask the host.
#define HC_LATE_BOUND_QUERIES(X)                                                             \
  /* XP on; fails as not implemented on 32-bit Windows */                                    \
  X(Loaded, kernel32, GetSystemWow64DirectoryW, UINT, (LPWSTR buffer, UINT size))            \
  /* XP on */                                                                                \
  X(Loaded, kernel32, GetNativeSystemInfo, void, (SYSTEM_INFO * info))                       \
  /* Vista on */                                                                             \
  X(Loaded, kernel32, GetProductInfo, BOOL,                                                  \
    (DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor, DWORD * productType))           \
  /* XP on: the session whose desktop is on the machine's own screen */                      \
  X(Loaded, kernel32, WTSGetActiveConsoleSessionId, DWORD, ())                               \
  /* Vista on: the full Win32 path, `size` in characters both ways */                        \
  X(Loaded, kernel32, QueryFullProcessImageNameW, BOOL,                                      \
    (HANDLE process, DWORD flags, LPWSTR name, DWORD * size))                                \
  /* XP SP2 on */                                                                            \
  X(Loaded, kernel32, IsWow64Process, BOOL, (HANDLE process, BOOL * wow64))                  \
  /* XP on: a device path, \Device\HarddiskVolume1\... */                                    \
  X(System, psapi, GetProcessImageFileNameW, DWORD,                                          \
    (HANDLE process, LPWSTR name, DWORD size))                                               \
  /* 2000 on: a null module names the program's own file */                                  \
  X(System, psapi, GetModuleBaseNameW, DWORD,                                                \
    (HANDLE process, HMODULE module, LPWSTR name, DWORD size))

// Those that change the host, or show a box: the recorder answers them itself.
#define HC_LATE_BOUND_CHANGES(X)                                                             \
  /* every NT: a rename, a deletion or attributes through a file handle */                   \
  X(Loaded, ntdll, NtSetInformationFile, NTSTATUS,                                           \
    (HANDLE file, IO_STATUS_BLOCK * status, void* information, ULONG length,                 \
     FILE_INFORMATION_CLASS infoClass))                                                      \
  /* every NT: the key of a handle (HKEY here, the same pointer to Windows) */               \
  X(Loaded, ntdll, NtDeleteKey, NTSTATUS, (HKEY key))                                        \
  /* a box on another session's desktop; lengths in bytes, without the terminator, and */    \
  /* without waiting `response` gets IDASYNC */                                              \
  X(System, wtsapi32, WTSSendMessageW, BOOL,                                                 \
    (HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength, LPWSTR message,        \
     DWORD messageLength, DWORD style, DWORD timeout, DWORD * response, BOOL wait))

// Declares one row's function under its own name, in the namespace it is used in.
#define HC_DECLARE_LATE_BOUND(where, library, name, result, params) result HC_WINAPI name params;
