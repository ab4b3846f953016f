// The simulated host's process-wide state, shared by the sim sources only (tests use
// host.h). One record, like Windows itself: files, keys, processes, handles, the log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/host.h"

namespace sim::detail {

using win::LPCWSTR;
using win::REGSAM;

// One file or folder, stored under its folded native path.
struct Node {
  std::u16string path;  // native path, with the case it was created with
  bool folder = false;
  std::string bytes;    // file content
  DWORD attributes = win::FILE_ATTRIBUTE_ARCHIVE;
  Lock lock = Lock::None;
  bool unreadable = false;   // the ACL refuses reading
  bool undeletable = false;  // the ACL refuses deleting and writing
  bool guarded = false;      // system file protection puts it back at boot
};

struct NamedValue {
  std::u16string name;  // as first written
  Value value;
};

// One registry key; children and values are stored under their upper-cased names,
// which also gives the enumeration order.
struct Key {
  std::u16string name;
  std::uint64_t id = 0;                  // tells a re-created key from a deleted one
  REGSAM allowed = 0xFFFFFFFFu;          // rights an open may ask for
  bool denyDelete = false;
  bool denyEnumerate = false;
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;
  std::map<std::u16string, NamedValue> values;
};

struct ProcessRec {
  DWORD id;
  std::u16string image;
  bool unkillable;
  bool running;
  std::optional<UINT> exitCode;
};

enum class Kind { Key, Process, Snapshot, File, ItemList };

// Everything a handle of any kind refers to.
struct HandleRec {
  explicit HandleRec(Kind k) : kind(k) {}
  Kind kind;
  std::string name;                  // small readable name for the log: key1, proc2, ...
  // registry key
  int root = 0;                      // index into State::roots
  std::vector<std::u16string> keyPath;  // folded native components
  std::uint64_t keyId = 0;
  REGSAM access = 0;
  // process
  DWORD pid = 0;
  // snapshot
  std::vector<std::pair<DWORD, std::u16string>> entries;
  size_t position = 0;
  // CRT file
  std::u16string fileKey;            // folded native path
  long size = 0;
  long offset = 0;
  // item list
  std::u16string folderPath;
};

struct Fault {
  std::string name;
  int remaining;  // calls until the failing one (1 = the next)
  bool persistent;
};

struct State {
  // files
  std::map<std::u16string, Node> files;  // folded native path -> node
  bool host64 = false;
  std::u16string windowsDir, systemDir, tempDir;
  // registry: HKCR, HKCU, HKLM
  Key roots[3];
  std::uint64_t nextKeyId = 1;
  // processes
  std::vector<ProcessRec> processes;
  DWORD nextPid = 1000;
  DWORD ownPid = 0;
  // boot-time list
  std::vector<PendingRename> pending;
  // shell
  std::map<int, std::optional<std::u16string>> shellFolders;
  bool mallocFails = false;
  int mallocRefs = 0;
  // version
  Version version{};
  // user and debugger
  std::optional<std::u16string> commandLine;
  std::vector<Box> boxes;
  std::vector<std::u16string> debugLines;
  int posted = 0;
  DWORD lastError = 0;
  // handles: value -> record; values are never reused
  std::map<std::uintptr_t, HandleRec> handles;
  std::uintptr_t nextHandle = 0x1000;
  std::map<Kind, int> handleCounts;
  // log and faults
  bool logging = true;
  std::vector<Op> log;
  std::vector<Fault> faults;
};

State& S();

// ---- text ----
char16_t foldAscii(char16_t c);  // A-Z to a-z, nothing else
char16_t upperAscii(char16_t c);
std::u16string fold(const std::u16string& s);
std::u16string upper(const std::u16string& s);
std::u16string fromW(LPCWSTR s);  // null gives empty

// ---- handles ----
std::uintptr_t newHandle(HandleRec rec);  // names it by kind
HandleRec* findHandle(std::uintptr_t value, Kind kind);
std::string handleName(std::uintptr_t value);  // "key1", or "0x..." when unknown

// ---- operation log ----
// Arguments are formatted only when logging is on, so a call costs little when it is off.
struct Args {
  std::vector<std::string> list;
  std::uint32_t textMask = 0;
  Args& text(LPCWSTR s);
  Args& text(const std::u16string& s);
  Args& hex(std::uint64_t n);
  Args& dec(std::int64_t n);
  Args& root(win::HKEY key);
  Args& handle(const void* h);
  Args& plain(std::string s);
};
inline bool logging() { return S().logging; }
void record(const char* name, const Args& args, std::int64_t result, std::string out = {});

// True when an injected fault makes this call of `name` fail.
bool injected(const char* name);

constexpr const char16_t* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// ---- files (files.cpp) ----
void resetFiles();
void writePendingValue();  // mirrors the boot-time list into the registry
// Carries out one boot-time entry (native paths resolved at boot).
void runPendingEntry(const PendingRename& entry, bool allowProtected);

// ---- registry (registry.cpp) ----
void resetRegistry();
win::LSTATUS DeleteKeyEx(win::HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved);
bool allowProtectedRenames();
void removeValue(win::HKEY root, const std::u16string& path, const std::u16string& name);

// ---- system (system.cpp) ----
void resetSystem();
void HC_WINAPI NativeSystemInfo(win::SYSTEM_INFO* info);
win::BOOL HC_WINAPI ProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor,
                                DWORD* productType);

}  // namespace sim::detail
