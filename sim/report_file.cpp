// The scanner's report file on the simulated host (platform.h's win::report): made anew or
// cut to nothing, written through WriteFile as far as its drive has room, removed by an
// open that deletes on close, and renamed onto its name by the host's own MoveFileExW.
#include "sim/files.h"

namespace win::report {

using namespace sim::detail;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  HANDLE r = INVALID_HANDLE_VALUE;
  constexpr DWORD kAccess = GENERIC_WRITE | DELETE;
  constexpr DWORD kFlags = FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;
  Target t;
  if (path) locate(path, false, t, !(flags & FILE_FLAG_OPEN_REPARSE_POINT));
  if (injected("CreateFileW")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (!path || (access & ~kAccess) || (share & ~kShareAll) || (flags & ~kFlags) ||
             (disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING)) {
    fail(ERROR_INVALID_PARAMETER);  // only what the report file is opened with is modelled
  } else if (t.error) {
    fail(t.error);
  } else {
    Node* n = nodeOf(t);
    const bool writes = (access & GENERIC_WRITE) != 0;
    if (!n && (disposition == OPEN_EXISTING || t.trailing || !parentIsFolder(t))) fail(missingError(t));
    else if (n && (n->folder || n->deletePending)) fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = n && writes ? refusal(*n, Need::Write) : 0) fail(e);
    else if (DWORD e = n && (access & DELETE) ? refusal(*n, Need::Delete) : 0) fail(e);
    else {
      Node& file = S().files[t.key()];
      if (!n) file.path = std::u16string(t.shown());
      if (disposition == CREATE_ALWAYS) {
        file.bytes.clear();  // made anew, or cut to nothing
        file.attributes = FILE_ATTRIBUTE_ARCHIVE;
        shareWithLinks(file);
      }
      HandleRec h{Kind::FileHandle};
      h.fileKey = std::u16string(t.key());
      h.fileId = file.id;
      h.access = (writes ? FILE_WRITE_DATA | FILE_APPEND_DATA : 0) | (access & DELETE);
      h.share = share;
      h.deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
      r = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
    }
  }
  if (logging())
    record("CreateFileW", Args().text(path).hex(access).hex(share).dec(disposition).hex(flags),
           r != INVALID_HANDLE_VALUE, r != INVALID_HANDLE_VALUE ? Args().handle(r) : Args());
  return r;
}

BOOL CloseHandle(HANDLE file) { return win::host::CloseHandle(file); }

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  return win::host::MoveFileExW(existing, target, flags);
}

DWORD GetFileAttributesW(LPCWSTR path) { return win::host::GetFileAttributesW(path); }

}  // namespace win::report

namespace sim::detail {

using namespace win;

BOOL writeReportFile(HandleRec& h, const void* data, DWORD size, DWORD* written) {
  if (written) *written = 0;
  if (!(h.access & FILE_WRITE_DATA)) return fail(ERROR_ACCESS_DENIED);
  Node* n = find(h.fileKey);
  if (!n || n->id != h.fileId) throw std::logic_error("sim: a report file handle lost its file");
  // As a full drive answers: nothing of a write that does not fit is written.
  if (driveRoom(h.fileKey.substr(0, h.fileKey.find(u'\\'))) < size) return fail(ERROR_DISK_FULL);
  n->bytes.append(static_cast<const char*>(data), size);
  shareWithLinks(*n);
  if (written) *written = size;
  return TRUE;
}

}  // namespace sim::detail
