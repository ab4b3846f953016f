// The file operations of platform.h on the simulated host, by name: probes, attributes,
// deletes, copies, moves (MoveFileExW's boot-time flag adds to the boot-time list), the
// shell's rename; the folder queries and the thread's last error; and what the recorder
// asks before it answers a change. What is done through the cleaner's own file handles is
// in handles.cpp.
#include <algorithm>

#include "sim/files.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

std::u16string_view parentKey(std::u16string_view key) {
  size_t cut = key.rfind(u'\\');
  return cut == std::u16string_view::npos ? std::u16string_view() : key.substr(0, cut);
}

// How many bytes a copy onto `to` may write: all it wants on a drive that cannot fill up;
// else the drive's free room, with the bytes of the file the copy overwrites counted free.
std::uint64_t roomFor(const Target& to, const Node* overwritten) {
  return driveRoom(to.key().substr(0, to.ends[0]), overwritten ? sizeOf(*overwritten) : 0);
}

}  // namespace

DWORD attributeValue(DWORD requested, bool folder) {
  constexpr DWORD settable = 0x01 | 0x02 | 0x04 | 0x20 | 0x100 | 0x1000 | 0x2000;
  DWORD a = requested & settable;
  if (folder) return a | FILE_ATTRIBUTE_DIRECTORY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL fail(DWORD error) {
  S().lastError = error;
  return FALSE;
}

namespace {

BOOL deleteFile(LPCWSTR path) {
  Target t;
  locate(path, false, t);
  Node* n = nodeOf(t);
  if (!n) return fail(missingError(t, true));
  if (n->folder) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = refusal(*n, Need::Delete)) return fail(e);
  removeName(t.key());
  return TRUE;
}

// A move now: MoveFileW, and MoveFileExW without the boot-time flag.
BOOL moveNow(LPCWSTR existing, LPCWSTR target, bool copyAllowed, bool replace) {
  Target from;
  locate(existing, false, from);
  Node* src = nodeOf(from);
  if (!src) return fail(missingError(from, true));
  DWORD e = src->folder ? folderRefusal(from.key()) : refusal(*src, Need::Rename);
  if (e) return fail(e);
  Target to;
  locate(target, false, to);
  if (to.error) return fail(to.error);
  if (to.key() == from.key()) {  // a change of case only
    moveTree(from.key(), to.shown());
    return TRUE;
  }
  if (!parentIsFolder(to)) return fail(ERROR_PATH_NOT_FOUND);
  if (below(to.key(), from.key())) return fail(ERROR_SHARING_VIOLATION);  // into its own subtree
  if (Node* dst = find(to.key())) {
    if (dst->deletePending) return fail(ERROR_ACCESS_DENIED);  // the name is not free yet
    if (!replace) return fail(ERROR_ALREADY_EXISTS);
    if (dst->folder || src->folder) return fail(ERROR_ACCESS_DENIED);
    if (DWORD r = refusal(*dst, Need::Replace)) return fail(r);
  }
  if (from.drive() != to.drive() && (src->folder || !copyAllowed))
    return fail(ERROR_NOT_SAME_DEVICE);
  S().files.erase(to.key());
  moveTree(from.key(), to.shown());
  return TRUE;
}

// Splits a double-terminated list.
std::vector<std::u16string> splitList(LPCWSTR list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  for (LPCWSTR p = list; *p; p += out.back().size() + 1) out.emplace_back(p);
  return out;
}

int shellRename(const SHFILEOPSTRUCTW* op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  if (op->wFunc != FO_RENAME) return ERROR_INVALID_PARAMETER;  // only renames are modelled
  auto sources = splitList(op->pFrom);
  auto targets = splitList(op->pTo);
  if (sources.empty() || targets.empty()) return DE_INVALIDFILES;
  if (sources.size() > 1 || targets.size() > 1) return DE_MANYSRC1DEST;
  for (const auto& s : {sources[0], targets[0]})
    if (s.find_first_of(u"*?") != std::u16string::npos) return DE_INVALIDFILES;
  Target from, to;
  locate(sources[0].c_str(), false, from);
  locate(targets[0].c_str(), false, to);
  if (from.error || to.error) return DE_INVALIDFILES;
  if (!nodeOf(from)) return DE_SOURCE_MISSING;
  if (parentKey(from.key()) != parentKey(to.key())) return DE_DIFFDIR;
  if (to.key() != from.key() && find(to.key())) return ERROR_ALREADY_EXISTS;
  DWORD saved = S().lastError;
  BOOL done = moveNow(sources[0].c_str(), targets[0].c_str(), false, false);
  DWORD error = S().lastError;
  S().lastError = saved;  // the shell reports through its result, not the thread's error
  return done ? 0 : static_cast<int>(error);
}

UINT copyOut(const std::u16string& text, LPWSTR buffer, UINT size) {
  UINT needed = static_cast<UINT>(text.size()) + 1;
  if (!buffer || size < needed) return needed;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return needed - 1;
}

}  // namespace

}  // namespace detail
}  // namespace sim

// ---- the platform operations ----
namespace win {

using namespace sim::detail;

// What a folder query handed back: the path, when there was a buffer and it fitted.
Args handedBack(UINT result, UINT size, LPCWSTR buffer) {
  Args out;
  if (buffer && result && result < size) out.text(buffer);
  return out;
}

// ---- the host's file queries and changes (host.h; direct.cpp forwards to them) ----
namespace host {

BOOL PathFileExistsW(LPCWSTR path) {
  BOOL r = FALSE;
  size_t length = 0;  // of the path, when parsing has measured it
  if (injected("PathFileExistsW")) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else {
    Target t;
    // Asked of the name itself, as GetFileAttributesW is: a link whose target is gone
    // still exists.
    locate(path, false, t);
    if (!t.error) length = t.rawSize;
    const Node* n = nodeOf(t);
    if (n && !n->deletePending) r = TRUE;
    else S().lastError = n ? ERROR_ACCESS_DENIED : missingError(t);  // a deleted name reads so
  }
  if (logging()) {
    if (length) record("PathFileExistsW", Args().text(std::u16string_view(path, length)), r);
    else record("PathFileExistsW", Args().text(path), r);
  }
  return r;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  BOOL r = FALSE;
  if (injected("SetFileAttributesW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else {
    Target t;
    locate(path, false, t, true);
    Node* n = nodeOf(t);
    if (!n) {
      r = fail(missingError(t, true));
    } else if (n->deletePending) {
      r = fail(ERROR_ACCESS_DENIED);  // the open the change needs meets the pending delete
    } else {
      // Attributes are not data: no sharing mode or lock stands in the way.
      n->attributes = attributeValue(attributes, n->folder) |
                      (n->linkTarget.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
      shareWithLinks(*n);
      r = TRUE;
    }
  }
  if (logging()) record("SetFileAttributesW", Args().text(path).hex(attributes), r);
  return r;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  DWORD r = INVALID_FILE_ATTRIBUTES;
  if (injected("GetFileAttributesW")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (n && !n->deletePending) r = n->attributes;
    else fail(n ? ERROR_ACCESS_DENIED : missingError(t));
  }
  if (logging()) record("GetFileAttributesW", Args().text(path), r);
  return r;
}

BOOL GetFileAttributesExW(LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data) {
  BOOL r = FALSE;
  if (injected("GetFileAttributesExW")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (infoLevel != GetFileExInfoStandard) {
    fail(ERROR_INVALID_PARAMETER);
  } else if (!data) {
    fail(ERROR_NOACCESS);
  } else {
    // The directory entry of the name itself: no open, so no holder stands in the way,
    // and a final junction or link shows its own entry, which has no bytes.
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (!n) {
      fail(missingError(t));
    } else if (n->deletePending) {
      fail(ERROR_ACCESS_DENIED);
    } else {
      *data = WIN32_FILE_ATTRIBUTE_DATA{};
      data->dwFileAttributes = n->attributes;
      data->nFileSizeHigh = static_cast<DWORD>(sizeOf(*n) >> 32);
      data->nFileSizeLow = static_cast<DWORD>(sizeOf(*n));
      r = TRUE;
    }
  }
  if (logging())
    record("GetFileAttributesExW", Args().text(path).dec(infoLevel), r,
           r ? Args().hex(data->dwFileAttributes).dec(data->nFileSizeLow) : Args());
  return r;
}

BOOL DeleteFileW(LPCWSTR path) {
  BOOL r = injected("DeleteFileW") ? fail(ERROR_ACCESS_DENIED) : deleteFile(path);
  if (logging()) record("DeleteFileW", Args().text(path), r);
  return r;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  BOOL r = FALSE;
  if (injected("CopyFileW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else {
    Target from, to;
    locate(existing, false, from, true);
    locate(target, false, to, true);
    Node* src = nodeOf(from);
    Node* dst = to.error ? nullptr : find(to.key());
    if (!src) r = fail(missingError(from, true));
    else if (src->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = refusal(*src, Need::Read)) r = fail(e);
    else if (to.error) r = fail(to.error);
    // A target written with a trailing separator, as a folder, is no file's name.
    else if (to.trailing && !(dst && dst->folder))
      r = fail(parentIsFolder(to) ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    else if (dst && dst->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (dst && failIfExists) r = fail(ERROR_FILE_EXISTS);
    // Onto itself, under its own name or another of its hard links.
    else if (dst && dst->id == src->id) r = fail(ERROR_SHARING_VIOLATION);
    else if (DWORD w = dst ? refusal(*dst, Need::Write) : 0) r = fail(w);
    else if (!dst && (to.trailing || !parentIsFolder(to))) r = fail(ERROR_PATH_NOT_FOUND);
    else {
      Node copy = *src;
      const std::uint64_t room = roomFor(to, dst);
      const bool fits = sizeOf(copy) <= room;
      if (!fits) {
        copy.bytes.resize(static_cast<size_t>(std::min<std::uint64_t>(room, sizeOf(copy))));
        copy.largeSize = 0;
      }
      Node& out = S().files[to.key()];
      copy.path = out.path.empty() ? std::u16string(to.shown()) : out.path;
      copy.lock = out.lock;  // the target is the file it was, written anew
      copy.id = out.id;
      copy.deletePending = false;
      // The target keeps its own ACL and protection.
      copy.unreadable = out.path.empty() ? false : out.unreadable;
      copy.undeletable = out.path.empty() ? false : out.undeletable;
      copy.guarded = out.path.empty() ? false : out.guarded;
      out = copy;
      shareWithLinks(out);
      if (fits) {
        S().lastError = 0;  // the copy clears the thread's error on success
        r = TRUE;
      } else {
        // Windows' CopyFileW deletes what it wrote; Wine's leaves it, cut short.
        if (S().failedCopiesRemoved) removeName(to.key());
        r = fail(ERROR_DISK_FULL);
      }
    }
  }
  if (logging())
    record("CopyFileW", Args().text(existing).text(target).dec(failIfExists), r);
  return r;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  BOOL r = injected("MoveFileW") ? fail(ERROR_ACCESS_DENIED)
           : !existing || !target ? fail(ERROR_INVALID_PARAMETER)
                                  : moveNow(existing, target, true, false);
  if (logging()) record("MoveFileW", Args().text(existing).text(target), r);
  return r;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  BOOL r = FALSE;
  if (injected("MoveFileExW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else if (!existing) {
    r = fail(ERROR_INVALID_PARAMETER);
  } else if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // Only recorded: nothing is checked now, not even that the source exists. The list is
    // Session Manager's value, which the caller must be let write.
    if (flags & MOVEFILE_COPY_ALLOWED) {
      r = fail(ERROR_INVALID_PARAMETER);
    } else if (!bootListWritable()) {
      r = fail(ERROR_ACCESS_DENIED);
    } else {
      S().pending.push_back(
          sim::PendingRename{existing, fromW(target), (flags & MOVEFILE_REPLACE_EXISTING) != 0});
      writePendingValue();
      r = TRUE;
    }
  } else if (!target) {
    r = deleteFile(existing);  // no new name and no delay: the file is deleted now
  } else {
    r = moveNow(existing, target, (flags & MOVEFILE_COPY_ALLOWED) != 0,
                (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  }
  if (logging()) record("MoveFileExW", Args().text(existing).text(target).hex(flags), r);
  return r;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  int r = injected("SHFileOperationW") ? static_cast<int>(ERROR_ACCESS_DENIED) : shellRename(op);
  if (op) op->fAnyOperationsAborted = FALSE;
  if (logging()) {
    Args a;
    if (!op) {
      a.literal("NULL");
    } else {
      a.dec(op->wFunc);
      auto from = splitList(op->pFrom), to = splitList(op->pTo);
      a.text(from.empty() ? std::u16string() : from[0]);
      a.text(to.empty() ? std::u16string() : to[0]);
      a.hex(op->fFlags);
    }
    record("SHFileOperationW", std::move(a), r);
  }
  return r;
}

}  // namespace host

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetWindowsDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                            : copyOut(S().windowsDir, buffer, size);
  if (logging()) record("GetWindowsDirectoryW", Args().dec(size), r, handedBack(r, size, buffer));
  return r;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetSystemDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                           : copyOut(S().systemDir, buffer, size);
  if (logging()) record("GetSystemDirectoryW", Args().dec(size), r, handedBack(r, size, buffer));
  return r;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  DWORD r = 0;
  if (injected("GetTempPathW")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    r = copyOut(S().tempDir, buffer, size);
    // A buffer that is too small is cleared, not left holding a cut path.
    if (r > size && buffer) std::fill(buffer, buffer + size, u'\0');
  }
  if (logging()) record("GetTempPathW", Args().dec(size), r, handedBack(r, size, buffer));
  return r;
}

DWORD GetLastError() {
  DWORD r = S().lastError;
  if (logging()) record("GetLastError", Args(), r);
  return r;
}

void SetLastError(DWORD code) {
  S().lastError = code;
  if (logging()) record("SetLastError", Args().hex(code), 0);
}

// ---- what the recorder asks before it answers a change (host.h) ----
namespace host {

BOOL FailedCopyLeavesItsPart() {
  const BOOL r = !S().failedCopiesRemoved;
  if (logging()) record("FailedCopyLeavesItsPart", Args(), r);
  return r;
}

// A delete or a rename acts on the name itself; reading and writing follow a final link.
DWORD FileRefusal(LPCWSTR path, FileAccess access) {
  Target t;
  locate(path, false, t, access == FileAccess::Read || access == FileAccess::Write);
  Node* n = nodeOf(t);
  DWORD r = 0;
  if (!n) r = missingError(t, true);
  else if (n->folder) r = ERROR_ACCESS_DENIED;
  else {
    const Need need = access == FileAccess::Read     ? Need::Read
                      : access == FileAccess::Write  ? Need::Write
                      : access == FileAccess::Rename  ? Need::Rename
                      : access == FileAccess::Replace ? Need::Replace
                                                      : Need::Delete;
    r = refusal(*n, need, false);
  }
  if (logging()) record("FileRefusal", Args().text(path).dec(static_cast<int>(access)), r);
  return r;
}

BOOL FileSize(LPCWSTR path, DWORD* size) {
  Target t;
  locate(path, false, t, true);
  Node* n = nodeOf(t);
  BOOL r = n && !n->folder && !n->deletePending;
  if (r && size) *size = sizeOf(*n) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(sizeOf(*n));
  if (logging()) record("FileSize", Args().text(path), r);
  return r;
}

// The path as parsed, in the 32-bit view the cleaner names it in.
DWORD FullPathName(LPCWSTR path, LPWSTR out, DWORD size) {
  Target t;
  DWORD r = 0;
  if (path && parse(path, t) == 0 && t.size < size) {
    std::copy(t.display, t.display + t.size, out);
    out[t.size] = 0;
    r = t.size;
  }
  if (logging()) record("FullPathName", Args().text(path).dec(size), r);
  return r;
}

DWORD LinkTarget(LPCWSTR path, LPWSTR out, DWORD size) {
  DWORD r = 0;
  if (S().anyLinks) {
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (n && !n->linkTarget.empty() && n->linkTarget.size() < size) {
      std::copy(n->linkTarget.begin(), n->linkTarget.end(), out);
      out[n->linkTarget.size()] = 0;
      r = static_cast<DWORD>(n->linkTarget.size());
    }
  }
  if (logging()) record("LinkTarget", Args().text(path).dec(size), r);
  return r;
}

// As much as roomFor gives a new copy there.
BOOL DriveRoom(LPCWSTR path, std::uint64_t* bytes) {
  Target t;
  BOOL r = FALSE;
  if (path && parse(path, t) == 0) {
    if (bytes) *bytes = roomFor(t, nullptr);
    r = TRUE;
  }
  if (logging()) record("DriveRoom", Args().text(path), r);
  return r;
}

}  // namespace host


}  // namespace win
