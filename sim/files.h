// What the file sources of the simulated host share: files.cpp holds the table and reads
// paths; file_operations.cpp acts on names; handles.cpp knows who holds a file open, what
// that leaves everyone else, and what is done through the cleaner's own file handles;
// boot_list.cpp keeps the boot-time list; file_setup.cpp builds a test's files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/state.h"

namespace sim::detail {

using win::BOOL;

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// The longest path a caller may pass is MAX_PATH - 1 characters; normalising adds at most
// the drive ("\x" is "C:\x").
constexpr size_t kPathRoom = win::MAX_PATH + 8;

// A path resolved to the native view, in fixed buffers: probing allocates nothing.
struct Target {
  DWORD error = 0;                   // nonzero: the path itself is refused
  bool trailing = false;             // written with a trailing separator
  std::uint16_t rawSize = 0;         // characters of the path as passed (once parsed)
  std::uint16_t size = 0;            // characters in display and folded
  std::uint16_t count = 0;           // drive ("C:") and names
  std::uint16_t ends[kPathRoom];     // where each of them ends
  char16_t display[kPathRoom];       // native path as written: names joined by '\'
  char16_t folded[kPathRoom];        // the same, folded: the table's key

  std::u16string_view key() const { return {folded, size}; }
  std::u16string_view shown() const { return {display, size}; }
  // The first n of drive and names, as written.
  std::u16string_view shownPrefix(size_t n) const { return {display, n ? ends[n - 1] : 0u}; }
  std::u16string_view parentKey() const { return {folded, count > 1 ? ends[count - 2] : 0u}; }
  std::u16string_view drive() const { return {display, ends[0]}; }
};

// ---- the table and its paths (files.cpp) ----
// Splits a path into its drive and names as Windows normalises it: no view, no links.
DWORD parse(LPCWSTR raw, Target& t);
// Reads a path as Windows reads it for the cleaner: its 32-bit view, and every junction
// on its way; a final junction or link only when `followLast`.
void locate(LPCWSTR path, bool native, Target& t, bool followLast = false);
Node* find(std::u16string_view key);
// The node a target names; a name written with a trailing separator names only a folder.
Node* nodeOf(const Target& t);
bool parentIsFolder(const Target& t);
// Why a target is absent: its folder is there (file not found) or not (path not found).
// `opened`: asked by a call that opens the name (CreateFileW, a delete, a move, a copy, a
// change of attributes), not by an attribute query.
DWORD missingError(const Target& t, bool opened = false);
std::vector<std::u16string> subtree(std::u16string_view key);  // a node and all below it
bool below(std::u16string_view inner, std::u16string_view outer);  // folded keys
// Moves a node and everything below it to a new name; handles opened below it follow.
void moveTree(std::u16string_view fromKey, std::u16string_view toShown);
std::uint64_t bytesOnDrive(std::u16string_view drive);  // file data on a drive ("c:")
// The bytes of file data a drive still takes, counting `freed` of what it holds as free;
// ~0 for a drive that never fills up.
std::uint64_t driveRoom(std::u16string_view drive, std::uint64_t freed = 0);

// ---- acting on names (file_operations.cpp) ----
DWORD attributeValue(DWORD requested, bool folder);  // as SetFileAttributesW stores them
BOOL fail(DWORD error);  // sets the last error, returns FALSE

// ---- who holds a file open (handles.cpp) ----
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

// What an operation opens the file for. Read: a copy's source; Write: a copy's target;
// Delete and Rename: the name itself; Replace: the file a move puts another over.
enum class Need { Read, Write, Delete, Rename, Replace };
// What another program's open, the cleaner's own opens, the file's ACL or its attributes
// refuse an operation, as the error Windows gives; 0 when nothing refuses.
DWORD refusal(const Node& n, Need need, bool attributesCount = true);
// What refuses a folder's rename: a handle on it that does not share deleting, anything
// below it held open or protected by its ACL.
DWORD folderRefusal(std::u16string_view key);
// Whether anything holds the file open: another program, or the cleaner itself.
bool heldOpen(const Node& n);
bool heldByCleaner(const Node& n);  // by a handle or the size probe of the cleaner's
// Removes a name; while anything still holds the file open it stays, delete-pending,
// until the last open closes.
void removeName(std::u16string_view key);
// A change to one name of a hard-linked file is the file's: every name gets it.
void shareWithLinks(const Node& n);
DWORD linkCount(const Node& n);  // the names the file has

// ---- the scanner's report file (report_file.cpp) ----
// WriteFile through a handle the report file's CreateFileW gave: appended, as far as the
// drive has room.
BOOL writeReportFile(HandleRec& h, const void* data, DWORD size, DWORD* written);

}  // namespace sim::detail
