// The recording binding's state, shared by its sources only (the scan uses recorder.h):
// one record of what the host looks like after the recorded changes, the handles the cure
// code holds, and the records themselves. paths.cpp reads paths and drives as the changes
// leave them and files.cpp answers the file operations; handles.cpp keeps the file
// handles and what is set through them; registry.cpp keeps the keys and values,
// processes.cpp the processes, recorder.cpp the records and Reset.
//
// Plain records and the C heap only: the scanner has no C++ runtime library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/recorder/recorder.h"

namespace win::record::detail {

// Room for a path as the host reads it; the cure code builds some paths past MAX_PATH.
constexpr DWORD kPathRoom = 1024;

// ---- Memory ----
// Notes an allocation that failed (Complete).
void* Allocate(std::size_t bytes);

// A copy of up to `n` characters of `s` followed by `tail`, on the heap; null when `s` is.
WCHAR* Join(const WCHAR* s, std::size_t n, const WCHAR* tail = nullptr);
WCHAR* Copy(const WCHAR* s);

// A growable array of plain records.
template <typename T>
struct List {
  T* items;
  std::size_t count;
  std::size_t capacity;

  T* Add();
  void RemoveAt(std::size_t i) { items[i] = items[--count]; }
  void Free() {
    std::free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

// ---- What the host looks like after the recorded changes ----

struct FileEntry {
  WCHAR* key;        // the path as the host reads it, ASCII folded, no trailing separator
  bool gone;         // deleted or moved away, with everything below it
  bool pending;      // deleted while another program holds it: the name is not free yet
  bool folder;
  bool sized;        // its content is new (a copy): `size` is its size
  DWORD attributes;  // when not gone
  DWORD size;
  WCHAR* backing;    // the real file whose handles and permissions stand for it (and,
                     // unless sized, whose content it has); a folder moved here: names
                     // below it are read there. Null: a new file, nobody holds it.
};

// A file or folder handle the cure code holds: the host's own, opened where the name
// really lies (a moved entry's backing), or one of ours for a new file nobody holds.
struct FileHandle {
  HANDLE handle;
  bool own;        // no host handle behind it
  WCHAR* key;      // the name as the recorded view reads it; a rename moves it
  WCHAR* shown;    // the path as the cure code named it, or the rename's target
  DWORD access;    // as asked for
  bool deleting;   // a deletion was set through it: the name goes when it closes
};

struct KeyHandle {
  HKEY handle;
  WCHAR* shown;   // root and path as the cure code named them
  WCHAR* id;      // the same, separators collapsed and ASCII folded
  REGSAM access;  // as asked for
};

struct ValueEntry {
  WCHAR* keyId;
  WCHAR* name;    // ASCII folded
  bool gone;
  DWORD type;
  BYTE* data;
  DWORD size;
};

struct ProcessHandle {
  HANDLE handle;
  DWORD id;       // as passed to OpenProcess
  DWORD access;
};

struct SeenProcess {
  DWORD id;
  WCHAR image[MAX_PATH];
};

struct State {
  // Files and drives
  List<FileEntry> files;
  // Bytes of file data the recorded changes wrote to each drive (A: to Z:), less those
  // they freed: a copy must fit in what the host's drive has room for, less these.
  std::int64_t written[26];
  List<FileHandle> fileHandles;
  std::uintptr_t ownHandles;  // handles of ours handed out so far
  // The registry
  List<KeyHandle> keys;
  List<WCHAR*> deletedKeys;  // ids
  List<ValueEntry> values;
  // Processes
  List<DWORD> ended;         // process ids, low two bits clear
  List<ProcessHandle> processes;
  List<SeenProcess> seen;
  // The records
  List<Change> changes;
  int routine;
  bool outOfMemory;  // a record or a view of the host could not be kept
};
extern State g;  // zero at start: no constructor runs

template <typename T>
T* List<T>::Add() {
  if (count == capacity) {
    const std::size_t more = capacity ? capacity * 2 : 16;
    void* grown = std::realloc(items, more * sizeof(T));
    if (!grown) {
      g.outOfMemory = true;
      return nullptr;
    }
    items = static_cast<T*>(grown);
    capacity = more;
  }
  T* item = &items[count++];
  std::memset(static_cast<void*>(item), 0, sizeof(T));
  return item;
}

// ---- Helpers every area uses ----

// `text` starts with `prefix` followed by a separator; the separator's position. Both
// folded: a path below a folder, a key below a key.
bool Below(const WCHAR* text, const WCHAR* prefix, std::size_t* at = nullptr);

// Sets the thread's error and answers FALSE, as a failing Windows call does.
BOOL Fail(DWORD error);

// A change recorded, with the answer the cure code got; null when memory ran out.
Change* Record(Kind kind, const char* op, long result, bool effective);
void Texts(Change* c, const WCHAR* a, const WCHAR* b = nullptr, const WCHAR* d = nullptr);

// ---- Files and drives: how a path reads after the recorded changes (paths.cpp) ----

enum class Seen { Host, Gone, Entry };

// How the cure code's path is seen: on the host (at `host`, which a moved folder may
// have changed), absent, or as an entry.
struct FileView {
  Seen seen;
  FileEntry* entry;
  const WCHAR* host;
  bool keyed;              // `key` holds the host's reading of the path
  WCHAR key[kPathRoom];
  WCHAR mapped[kPathRoom]; // a path below a folder moved here, where it really lies
};

// `withKey`: a change needs the key even where nothing is recorded yet. `follow`: the
// operation reads or writes the file, so a final link is followed.
void Resolve(const WCHAR* path, FileView& v, bool withKey, bool follow);
// Its attributes, or false when it is not there.
bool AttributesOf(const FileView& v, DWORD& attributes);
// A name deleted while another program holds the file open: until that program lets go,
// Windows keeps the name, which refuses every open and rename onto it.
bool PendingName(const FileView& v);
// Whether the folder of a keyed path is there.
bool ParentIsFolder(const FileView& v);
// Why a path that is not there fails: its folder is there or not.
DWORD MissingError(const FileView& v);
// What stands in the way of `access` at a file that is there, its attributes aside.
DWORD HeldOff(const FileView& v, host::FileAccess access);
// Its attributes; when it is not there, false, with the error the operation meets.
bool ThereOrFail(const FileView& v, DWORD& attributes);
// The entry at `key`, made when there is none; null when memory ran out.
FileEntry* EntryFor(const WCHAR* key);
// A moved or copied file's backing: the entry's, or the host path itself.
WCHAR* BackingOf(const FileView& v);
// A file or folder at `key` as a move or a copy leaves it; false when memory ran out.
bool Place(const WCHAR* key, bool folder, DWORD attributes, bool sized, DWORD size, WCHAR* backing);
// Adds `bytes` (negative: frees them) to what the changes wrote on the drive of `key`.
void Account(const WCHAR* key, std::int64_t bytes);
// The value a file or folder keeps when `requested` is set over `current`, as
// SetFileAttributesW and NtSetInformationFile store it.
DWORD AttributeValue(DWORD requested, DWORD current);
// Gives what `v` names (there, with `current` attributes) the attribute value `value`;
// false when memory ran out.
bool GiveAttributes(const FileView& v, DWORD current, DWORD value);
// Moves what `from` names (there, with `attributes`) to `to`, the `replaced` bytes of a
// file there counted free; false when memory ran out.
bool Relocate(const FileView& from, const FileView& to, DWORD attributes, DWORD replaced);
// The bytes of data a file that is there holds on its drive: none for a folder or a link.
DWORD DataOf(const FileView& v, DWORD attributes);
// How many bytes a copy onto `to` may write, with the `overwritten` bytes of the file it
// replaces counted free.
std::uint64_t RoomFor(const FileView& to, DWORD overwritten);

// ---- File handles (handles.cpp) ----

// When `handle` is one of the cure code's file handles: a deletion set through it is
// carried out, the handle closed (`result`) and forgotten. False for any other handle.
bool CloseFileHandle(HANDLE handle, BOOL& result);
void ForgetFileHandles();


}  // namespace win::record::detail
