// The simulated host's process-wide state, shared by the sim sources only (tests use
// host.h). One record, like Windows itself: files, keys, processes, handles, the log.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "sim/host.h"

namespace sim::detail {

using win::LPCWSTR;
using win::REGSAM;

// One file or folder, stored under its folded native path.
struct Node {
  std::u16string path;  // native path, with the case it was created with
  bool folder = false;
  std::string bytes;    // file content
  // A file too large to keep (past 4 GiB): its size, with no bytes held; it reads as
  // zeros where it is read at all.
  std::uint64_t largeSize = 0;
  DWORD attributes = win::FILE_ATTRIBUTE_ARCHIVE;
  Lock lock = Lock::None;
  bool unreadable = false;   // the ACL refuses reading
  bool undeletable = false;  // the ACL refuses deleting and writing
  bool guarded = false;      // system file protection puts it back at boot
  // A junction (folder) or symbolic link (file): the native path it leads to. Names below
  // a junction are read at its target; the link itself carries FILE_ATTRIBUTE_REPARSE_POINT.
  std::u16string linkTarget;
  // The file's index: one per file, shared by the names of a hard-linked file, which also
  // share its bytes, attributes, lock and ACL (kept equal by shareWithLinks).
  std::uint64_t id = 0;
  // Deleted while something still holds the file open: the name stays, refusing every
  // open, until the last open closes.
  bool deletePending = false;
};

inline std::uint64_t sizeOf(const Node& n) { return n.largeSize ? n.largeSize : n.bytes.size(); }

// Hash of a folded path; the probes compute it once per path and reuse it.
std::uint64_t hashKey(std::u16string_view key);

// Files and folders by folded native path, kept twice: in order (subtrees, listings,
// moves) and in a hash index (the probes, which are many and mostly of absent paths).
class FileTable {
 public:
  using Map = std::map<std::u16string, Node, std::less<>>;
  FileTable() = default;
  FileTable(FileTable&&) = default;  // the index points into map nodes, which a move keeps
  FileTable& operator=(FileTable&&) = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  Node* find(std::u16string_view key) const { return find(key, hashKey(key)); }
  Node* find(std::u16string_view key, std::uint64_t hash) const;
  // The same, remembering the last answer until the table changes: the probes of one
  // sweep ask about the same folder again and again.
  Node* findFolderOf(std::u16string_view parentKey);
  Node& operator[](std::u16string_view key);  // made empty, with an index of its own, when missing
  std::uint64_t newId() { return ++lastId_; }
  void erase(std::u16string_view key);
  Map::iterator begin() { return map_.begin(); }
  Map::iterator end() { return map_.end(); }
  Map::iterator lower_bound(std::u16string_view key) { return map_.lower_bound(key); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Map::value_type* entry = nullptr;  // null: free; kErased: a removed entry
  };
  void insertIndex(std::uint64_t hash, Map::value_type* entry);
  void rebuild(size_t capacity);
  Map map_;
  std::vector<Slot> slots_;  // open addressing, a power of two long
  size_t used_ = 0;          // slots holding an entry or an erased mark
  std::uint64_t changes_ = 0;       // entries made or erased so far
  std::uint64_t lastId_ = 0;        // the last file index handed out
  std::uint64_t cachedAt_ = ~0ull;  // changes_ when the remembered answer was found
  std::u16string cachedKey_;
  Node* cachedNode_ = nullptr;
};

struct NamedValue {
  std::u16string name;  // as first written
  Value value;
};

// One registry key; children and values are stored under their upper-cased names,
// which also gives the enumeration order.
struct Key {
  std::u16string name;                   // as first written
  std::u16string upperName;              // its name in the parent's table
  Key* parent = nullptr;                 // null for a root
  std::uint64_t id = 0;                  // tells a re-created key from a deleted one
  REGSAM allowed = 0xFFFFFFFFu;          // rights an open may ask for
  bool denyDelete = false;
  bool denyEnumerate = false;
  // Made as a registry link: its value "SymbolicLinkValue" (REG_LINK) names the key it
  // stands for; it never has subkeys.
  bool link = false;
  std::map<std::u16string, std::unique_ptr<Key>, std::less<>> subkeys;
  std::map<std::u16string, NamedValue, std::less<>> values;
};

struct ProcessRec {
  DWORD id;
  std::u16string image;
  bool unkillable;
  bool running;
  std::optional<UINT> exitCode;
  std::uint64_t created = 0;  // FILETIME, from the host's clock
  sim::ProcessOptions options;
};

// FileHandle: a handle CreateFileW gave.
enum class Kind : std::uint8_t { Key, Process, Snapshot, ItemList, Sid, FileHandle, Token };
constexpr int kKinds = 7;

// Everything a handle of any kind refers to.
struct HandleRec {
  explicit HandleRec(Kind k) : kind(k) {}
  Kind kind;
  bool open = true;                  // false: a free record, kept to be used again
  std::uint32_t serial = 0;          // 3 for the third handle of its kind: "key3" in the log
  // registry key
  int root = 0;                      // index into State::roots
  std::uint64_t keyId = 0;           // the key, found again through State::liveKeys
  REGSAM access = 0;                 // a key's rights; a file handle's, generic ones mapped
  // process: the record it was opened on, which an id handed out again does not change
  DWORD pid = 0;
  size_t process = 0;
  // snapshot: the running processes when it was taken, as indices into State::processes
  std::vector<std::uint32_t> entries;
  size_t position = 0;
  // file handle
  std::u16string fileKey;            // folded native path of the name it was opened by
  std::uint64_t fileId = 0;          // the file's index: its sharing is the file's
  DWORD share = 0;                   // file handle: FILE_SHARE_* bits
  bool deleteOnClose = false;        // file handle: the name goes when it is closed
  // item list
  std::u16string folderPath;
};

struct Fault {
  std::string name;
  int remaining;  // calls until the failing one (1 = the next)
  bool persistent;
};

// One logged argument, or one part of what a call handed back. Kept as data and turned
// into text only when the log is read, so that recording a call costs little.
struct LogItem {
  enum Type : std::uint8_t { Text, Bytes, Literal, Hex, Dec, HandleName };
  Type type;
  Kind handleKind;       // HandleName
  std::uint32_t at;      // Text: offset in Log::text16; Bytes: in Log::text8
  union {
    std::uint64_t size;     // Text, Bytes: length
    std::uint64_t number;   // Hex, Dec (two's complement), HandleName (serial)
    const char* literal;    // Literal: static text
  };
};
static_assert(sizeof(LogItem) == 16, "a logged item is two words");

// The operation log: one entry per call, its items and their text in shared buffers.
struct LogEntry {
  const char* name;       // the operation's Windows name (a literal)
  std::int64_t result;
  std::uint32_t first;    // its first item in Log::items
  std::uint8_t argCount;  // arguments, then the parts of what it handed back
  std::uint8_t outCount;
};
struct Log {
  std::vector<LogEntry> entries;
  std::vector<LogItem> items;
  std::u16string text16;  // text arguments as passed
  std::string text8;      // other owned text
  std::vector<Op> read;   // entries already turned into Op records by ops()
};

struct State {
  // files
  FileTable files;  // folded native path -> node
  bool anyLinks = false;  // a junction or link was made: paths must be followed through them
  bool anyHardLinks = false;  // a file has several names: changes go to all of them
  bool failedCopiesRemoved = false;  // a copy that fails midway deletes what it wrote
  int fileHandles = 0;    // open CreateFileW handles
  // Drives that can fill up: folded drive ("c:") -> bytes of file data it holds at most.
  std::map<std::u16string, std::uint64_t, std::less<>> driveCapacity;
  bool host64 = false;
  std::u16string windowsDir, systemDir, tempDir;
  // registry: HKCR, HKCU, HKLM, HKU (the hives of other users, by SID)
  Key roots[4];
  std::uint64_t nextKeyId = 1;
  std::unordered_map<std::uint64_t, Key*> liveKeys;  // every key that exists, by id
  // processes
  std::vector<ProcessRec> processes;
  DWORD nextPid = 1000;
  DWORD ownPid = 0;
  // FILETIME now, 2024-05-17 08:30 UTC after reset: each process started moves it on by
  // a millisecond, so that a process started later was created later.
  std::uint64_t clock = 133604082000000000ull;
  // the cleaner's token: whether it holds SeDebugPrivilege, and whether it is enabled
  bool debugHeld = true;
  bool debugEnabled = false;
  bool psapiLoaded = false;  // LoadLibraryExW has loaded psapi.dll
  // boot-time list
  std::vector<PendingRename> pending;
  // shell
  std::map<int, std::optional<std::u16string>> shellFolders;
  bool mallocFails = false;
  int mallocRefs = 0;
  // version
  Version version{};
  // security: the cleaner's token is a member of Administrators
  bool administrator = true;
  std::u16string userSid;  // the token's user, "S-1-5-21-..."
  // user and debugger
  std::optional<std::u16string> commandLine;
  std::vector<Box> boxes;
  std::vector<std::u16string> debugLines;
  // who sees the boxes (seat.cpp)
  bool stationVisible = true;
  DWORD session = 1;
  DWORD consoleSession = 1;
  bool wtsApiPresent = true;
  bool wtsApiLoaded = false;
  std::string standardOutput;  // what was written to the standard output handle
  std::optional<std::size_t> outputRoom;  // bytes its reader still takes; nullopt: no limit
  bool outputClosed = false;              // its reader is gone
  std::string standardError;              // what was written to the standard error handle
  int shortWriteIn = 0;  // the WriteFile call, counted from 1, that writes short; 0: none
  // whose report it is: null names make their query fail
  std::optional<std::u16string> computerName, userName;
  win::SYSTEMTIME systemTime{};
  DWORD lastError = 0;
  // handles: value kFirstHandle + 4 * i is open when handleSlots[i] is nonzero, and its
  // record is handles[handleSlots[i] - 1]. Values are never reused; records are.
  std::vector<std::uint32_t> handleSlots;
  std::deque<HandleRec> handles;         // open ones, and free ones (open false)
  std::vector<std::uint32_t> freeHandles;  // indices of the free records
  int openHandleCount = 0;
  std::uint32_t handleCounts[kKinds] = {};
  // log and faults
  bool logging = true;
  Log log;
  std::vector<Fault> faults;
  // another program's moment after each logged call
  sim::CallHook callHook = nullptr;
  void* callHookContext = nullptr;
  std::uint64_t callHookCalls = 0;  // logged calls since the hook was set
  bool inCallHook = false;          // the hook runs: its calls are neither logged nor faulted
};

inline State& S() {
  static State state;
  return state;
}

// ---- text ----
inline char16_t foldAscii(char16_t c) {  // A-Z to a-z, nothing else
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c;
}
inline char16_t upperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c; }
std::u16string fold(const std::u16string& s);
std::u16string upper(const std::u16string& s);
std::u16string fromW(LPCWSTR s);  // null gives empty

// ---- handles ----
constexpr std::uintptr_t kFirstHandle = 0x1000;
std::uintptr_t newHandle(HandleRec rec);  // numbers it within its kind
HandleRec* findHandle(std::uintptr_t value, Kind kind);
HandleRec* openHandle(std::uintptr_t value);  // of any kind; null when unknown or closed
void closeHandle(std::uintptr_t value);       // the value must name an open handle

// ---- operation log ----
// The arguments of one call, built only when logging is on. Text is copied into the log
// at once (the caller's buffers may not outlive the call); the rest is kept as numbers.
struct Args {
  static constexpr int kMax = 8;
  LogItem items[kMax];  // the first `count` are made
  std::uint8_t count = 0;
  Args() = default;
  Args(const Args& other) : count(other.count) {
    std::copy(other.items, other.items + other.count, items);
  }
  Args& operator=(const Args&) = delete;
  Args& text(LPCWSTR s);                // NULL for a null pointer
  Args& text(std::u16string_view s);
  Args& hex(std::uint64_t n);
  Args& dec(std::int64_t n);
  Args& root(win::HKEY key);            // HKCR, HKCU, HKLM or the handle's name
  Args& handle(const void* h);          // key1, proc2, ...; NULL; 0x... when unknown
  Args& handle(std::uintptr_t h) { return handle(reinterpret_cast<const void*>(h)); }
  Args& literal(const char* s);         // static text
  Args& plain(std::string_view s);      // other text, copied

 private:
  LogItem& add(LogItem::Type type);
};
inline bool logging() { return S().logging && !S().inCallHook; }
// Records a call: its arguments, its result and what it handed back (the parts of `out`
// joined by blanks: a handle's name, a path, a record).
void record(const char* name, const Args& args, std::int64_t result, const Args& out = Args());

// True when an injected fault makes this call of `name` fail.
bool injectedSlow(const char* name);
inline bool injected(const char* name) {
  return !S().faults.empty() && !S().inCallHook && injectedSlow(name);
}

constexpr const char16_t* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";


// ---- files (file_setup.cpp, handles.cpp, boot_list.cpp; the rest in files.h) ----
void resetFiles();
// CloseHandle of a file handle: a name deleted through it goes when nothing holds the
// file any more.
void closeFileHandle(std::uintptr_t value);
// At reboot, once the cleaner's handles are closed: every other program lets its files
// go, and the names deleted while they were held go with them.
void releaseFiles();
win::NTSTATUS HC_WINAPI SetInformationFile(win::HANDLE file, win::IO_STATUS_BLOCK* status,
                                           void* information, win::ULONG length,
                                           win::FILE_INFORMATION_CLASS infoClass);
void writePendingValue();  // mirrors the boot-time list into the registry
// Carries out one boot-time entry (native paths resolved at boot).
void runPendingEntry(const PendingRename& entry, bool allowProtected);

// ---- registry (registry.cpp, registry_operations.cpp) ----
void resetRegistry();
win::NTSTATUS HC_WINAPI DeleteKeyNt(win::HKEY key);
bool allowProtectedRenames();
bool bootListWritable();  // MoveFileExW may append to the boot-time list
void removeValue(win::HKEY root, const std::u16string& path, const std::u16string& name);

// ---- profiles (profiles.cpp) ----
void resetProfiles();

// ---- processes (processes.cpp) ----
// The late-bound process queries GetProcAddress hands out (folded module name); null
// where the host's Windows lacks them.
win::FARPROC processQuery(const std::u16string& module, const std::string& name);

// ---- system (system.cpp) ----
void resetSystem();
void HC_WINAPI NativeSystemInfo(win::SYSTEM_INFO* info);
win::BOOL HC_WINAPI ProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor,
                                DWORD* productType);

// ---- who sees the boxes (seat.cpp) ----
constexpr std::uintptr_t kWtsApiModule = 0x76F50000;
constexpr std::uintptr_t kPsapiModule = 0x76BF0000;
win::HANDLE stationHandle();  // the cleaner's window station
bool isSystemWtsApi(const std::u16string& path);  // the system folder's wtsapi32.dll
DWORD HC_WINAPI ConsoleSession();
win::BOOL HC_WINAPI SendBox(win::HANDLE server, DWORD sessionId, win::LPWSTR title, DWORD titleLength,
                            win::LPWSTR message, DWORD messageLength, DWORD style, DWORD timeout,
                            DWORD* response, win::BOOL wait);

}  // namespace sim::detail
