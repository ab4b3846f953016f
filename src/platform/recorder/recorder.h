// The recording binding of the host operations, which the scanner runs the cure code
// over. Every query goes to the host as it is (host.h), seen through what has been
// recorded so far: a file deleted or moved away probes absent, a copy has its source's
// size, a key or value deleted is absent, an ended process is gone from snapshots, and a
// file is opened where the name now lies, so that its holders' sharing answers. Every
// change, by name or through a handle, is not made but recorded, and answered as Windows
// would answer it had it been made, from what the host says when asked without changing
// anything (host.h).
//
// Plain records and the C heap only: the scanner has no C++ runtime library.
#pragma once

#include <cstddef>

#include "platform/operations.h"

namespace win::record {

HC_HOST_QUERIES(HC_DECLARE_OPERATION)
HC_HOST_CHANGES(HC_DECLARE_OPERATION)
// What GetProcAddress hands out for each late-bound change (late_bound_entries.h), by its
// name: the recorder's own, which records it; WTSSendMessageW's is a box nobody is shown.
HC_LATE_BOUND_CHANGES(HC_DECLARE_LATE_BOUND)

// One change the cure code asked for, with what the recorder answered.
// Through a file handle (NtSetInformationFile), text[0] is the path the handle was opened
// by, or the one a rename through it gave it.
enum class Kind : unsigned char {
  SetAttributes,  // text[0] path; number[0] the attributes asked for
  DeleteFile,     // text[0] path; through a handle, number[0] the disposition asked for
  CopyFile,       // text[0] from, text[1] to; number[0] fail-if-exists
  MoveFile,       // text[0] from, text[1] to (MoveFileW, or MoveFileExW without a delay);
                  // through a handle, text[1] the new name without its "\??\",
                  // text[2] the name as passed, number[0] replace-if-exists
  BootTime,       // text[0] from, text[1] to or null (delete); number[0] the flags
  ShellRename,    // text[0] from, text[1] to (the first of each list); number[0] the
                  // operation, number[1] the flags
  SetValue,       // text[0] key, text[1] name; number[0] type; data, dataSize
  DeleteValue,    // text[0] key, text[1] name
  DeleteKey,      // NtDeleteKey: text[0] the parent key, text[1] the subkey, the key
                  // its handle was opened by split at its last separator
  EndProcess,     // text[0] image name; number[0] the id opened, number[1] exit code
  ShowBox,        // text[0] text, text[1] title; number[0] style; WTSSendMessageW:
                  // number[1] the session it goes to, number[2] the time-out
};

struct Change {
  Kind kind;
  const char* op;   // the Windows operation the cure code called
  bool extended;    // ShowBox by WTSSendMessageW: it waits for the answer
  bool effective;   // the host would change: the call succeeds and is no no-op
  int routine;      // SetRoutine's value when it was recorded
  long result;      // the answer the cure code got
  WCHAR* text[3];   // owned; null where the operation passed none
  DWORD number[3];
  BYTE* data;       // SetValue: owned copy of the data
  DWORD dataSize;
};

// The changes recorded since Reset, in call order.
std::size_t ChangeCount();
const Change& ChangeAt(std::size_t index);

// Tags the changes recorded from now on.
void SetRoutine(int routine);

// False once memory for a record or for what the host would look like ran out: from
// then on the answers may be wrong, and the scan must not be trusted.
bool Complete();

// Forgets every record, every change to the host's view, every handle.
void Reset();

}  // namespace win::record
