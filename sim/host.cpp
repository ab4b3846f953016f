// The simulated host as a whole: the one state record, text and handle helpers, the
// operation log, fault injection, reset and reboot.
#include <algorithm>
#include <cstdio>

#include "sim/state.h"

namespace sim {
namespace detail {

std::u16string fold(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = foldAscii(c);
  return out;
}

std::u16string upper(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = upperAscii(c);
  return out;
}

std::u16string fromW(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

static const char* kindPrefix(Kind kind) {
  switch (kind) {
    case Kind::Key: return "key";
    case Kind::Process: return "proc";
    case Kind::Snapshot: return "snap";
    case Kind::ItemList: return "list";
    case Kind::Sid: return "sid";
    case Kind::FileHandle: return "hfile";
    case Kind::Token: return "token";
  }
  return "handle";
}

std::uintptr_t newHandle(HandleRec rec) {
  State& s = S();
  rec.serial = ++s.handleCounts[static_cast<int>(rec.kind)];
  rec.open = true;
  std::uint32_t slot;
  if (s.freeHandles.empty()) {
    slot = static_cast<std::uint32_t>(s.handles.size());
    s.handles.push_back(std::move(rec));
  } else {
    slot = s.freeHandles.back();
    s.freeHandles.pop_back();
    s.handles[slot] = std::move(rec);
  }
  // Handle values are multiples of four, as on Windows.
  std::uintptr_t value = kFirstHandle + 4 * s.handleSlots.size();
  s.handleSlots.push_back(slot + 1);
  ++s.openHandleCount;
  if (rec.kind == Kind::FileHandle) ++s.fileHandles;
  return value;
}

HandleRec* openHandle(std::uintptr_t value) {
  State& s = S();
  if (value < kFirstHandle || (value - kFirstHandle) % 4 != 0) return nullptr;
  size_t index = (value - kFirstHandle) / 4;
  if (index >= s.handleSlots.size() || s.handleSlots[index] == 0) return nullptr;
  return &s.handles[s.handleSlots[index] - 1];
}

HandleRec* findHandle(std::uintptr_t value, Kind kind) {
  HandleRec* h = openHandle(value);
  return h && h->kind == kind ? h : nullptr;
}

void closeHandle(std::uintptr_t value) {
  State& s = S();
  if (!openHandle(value)) return;
  std::uint32_t& slot = s.handleSlots[(value - kFirstHandle) / 4];
  HandleRec& h = s.handles[slot - 1];
  if (h.kind == Kind::FileHandle) --s.fileHandles;
  h = HandleRec{h.kind};  // what it held is released
  h.open = false;
  s.freeHandles.push_back(slot - 1);
  slot = 0;
  --s.openHandleCount;
}

LogItem& Args::add(LogItem::Type type) {
  if (count == kMax) throw std::logic_error("sim: too many logged arguments");
  LogItem& item = items[count++];
  item.type = type;
  return item;
}

Args& Args::text(LPCWSTR s) {
  if (!s) return literal("NULL");
  return text(std::u16string_view(s));
}

Args& Args::text(std::u16string_view s) {
  std::u16string& buffer = S().log.text16;
  LogItem& item = add(LogItem::Text);
  item.at = static_cast<std::uint32_t>(buffer.size());
  item.size = static_cast<std::uint32_t>(s.size());
  buffer.append(s);
  return *this;
}

Args& Args::hex(std::uint64_t n) {
  add(LogItem::Hex).number = n;
  return *this;
}

Args& Args::dec(std::int64_t n) {
  add(LogItem::Dec).number = static_cast<std::uint64_t>(n);
  return *this;
}

Args& Args::root(win::HKEY key) {
  if (key == win::HKEY_CLASSES_ROOT) return literal("HKCR");
  if (key == win::HKEY_CURRENT_USER) return literal("HKCU");
  if (key == win::HKEY_LOCAL_MACHINE) return literal("HKLM");
  if (key == win::HKEY_USERS) return literal("HKU");
  return handle(key);
}

// The handle's name as it is now: a handle closed later keeps the name it was logged with.
Args& Args::handle(const void* h) {
  auto value = reinterpret_cast<std::uintptr_t>(h);
  if (const HandleRec* rec = openHandle(value)) {
    LogItem& item = add(LogItem::HandleName);
    item.handleKind = rec->kind;
    item.number = rec->serial;
    return *this;
  }
  if (value == 0) return literal("NULL");
  return hex(value);
}

Args& Args::literal(const char* s) {
  add(LogItem::Literal).literal = s;
  return *this;
}

Args& Args::plain(std::string_view s) {
  std::string& buffer = S().log.text8;
  LogItem& item = add(LogItem::Bytes);
  item.at = static_cast<std::uint32_t>(buffer.size());
  item.size = static_cast<std::uint32_t>(s.size());
  buffer.append(s);
  return *this;
}

void record(const char* name, const Args& args, std::int64_t result, const Args& out) {
  Log& log = S().log;
  log.entries.push_back(LogEntry{name, result, static_cast<std::uint32_t>(log.items.size()),
                                 args.count, out.count});
  for (int i = 0; i < args.count; ++i) log.items.push_back(args.items[i]);
  for (int i = 0; i < out.count; ++i) log.items.push_back(out.items[i]);
  State& s = S();
  if (s.callHook) {
    // Another program acts between two calls: its calls are not the cleaner's, so they
    // touch neither the log, nor the faults, nor the cleaner's last error.
    const DWORD lastError = s.lastError;
    s.inCallHook = true;
    s.callHook(s.callHookContext, name, ++s.callHookCalls);
    s.inCallHook = false;
    s.lastError = lastError;
  }
}

namespace {

std::string hexText(std::uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(n));
  return buf;
}

// One logged item as the log shows it.
std::string itemText(const Log& log, const LogItem& item) {
  switch (item.type) {
    case LogItem::Text: return utf8(std::u16string(log.text16, item.at, item.size));
    case LogItem::Bytes: return log.text8.substr(item.at, item.size);
    case LogItem::Literal: return item.literal;
    case LogItem::Hex: return hexText(item.number);
    case LogItem::Dec: return std::to_string(static_cast<std::int64_t>(item.number));
    case LogItem::HandleName: return kindPrefix(item.handleKind) + std::to_string(item.number);
  }
  return {};
}

Op opOf(const Log& log, const LogEntry& entry) {
  Op op;
  op.name = entry.name;
  op.result = entry.result;
  const LogItem* items = log.items.data() + entry.first;
  for (std::uint32_t i = 0; i < entry.argCount; ++i) {
    if (items[i].type == LogItem::Text) op.textArgs |= 1u << i;
    op.args.push_back(itemText(log, items[i]));
  }
  for (std::uint32_t i = 0; i < entry.outCount; ++i) {
    if (i) op.out += ' ';
    op.out += itemText(log, items[entry.argCount + i]);
  }
  return op;
}

}  // namespace

// Every fault of the call counts this call, whether or not another one fires on it: two
// faults set for the 1st and 2nd call from now fail those two calls.
bool injectedSlow(const char* name) {
  auto& faults = S().faults;
  bool fires = false;
  for (size_t i = 0; i < faults.size();) {
    Fault& f = faults[i];
    if (f.name != name) {
      ++i;
    } else if (f.remaining > 1) {
      --f.remaining;
      ++i;
    } else {
      fires = true;
      if (f.persistent) ++i;
      else faults.erase(faults.begin() + static_cast<long>(i));
    }
  }
  return fires;
}

}  // namespace detail

using namespace detail;

void reset() {
  State& s = S();
  // The log's buffers are kept, emptied: a host set up again and again (tests, benchmarks)
  // does not allocate them anew each time.
  Log log = std::move(s.log);
  log.entries.clear();
  log.items.clear();
  log.text16.clear();
  log.text8.clear();
  log.read.clear();
  s = State();
  s.log = std::move(log);
  resetSystem();
  resetFiles();
  resetRegistry();
  resetProfiles();
  setOwnProcess(addProcess(u"HaesolClear.exe"));
  s.logging = true;
}

void setHost64(bool on) {
  State& s = S();
  s.host64 = on;
  s.version.nativeArch = on ? win::PROCESSOR_ARCHITECTURE_AMD64 : s.version.arch;
  if (!on) return;
  // What a 64-bit Windows has besides the 32-bit layout: the 32-bit system folder and
  // the 32-bit registry branches, and program folders of their own for 32-bit programs.
  addFolder(s.windowsDir + u"\\SysWOW64", true);
  addKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
         true);
  addKey(win::HKEY_LOCAL_MACHINE,
         u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
         u"Objects",
         true);
  addKey(win::HKEY_CLASSES_ROOT, u"Wow6432Node\\CLSID", true);
  setShellFolder(38, u"C:\\Program Files (x86)");
  setShellFolder(43, u"C:\\Program Files (x86)\\Common Files");
  addFolder(u"C:\\Program Files (x86)\\Common Files", true);
}

void reboot() {
  State& s = S();
  for (auto& p : s.processes) p.running = false;
  // The cleaner's process is gone with its handles, and every other program lets go.
  for (size_t i = 0; i < s.handleSlots.size(); ++i)
    if (s.handleSlots[i]) closeHandle(kFirstHandle + 4 * i);
  releaseFiles();
  s.mallocRefs = 0;
  bool allow = allowProtectedRenames();
  std::vector<PendingRename> list;
  list.swap(s.pending);
  removeValue(win::HKEY_LOCAL_MACHINE, kSessionManager, u"PendingFileRenameOperations");
  for (const auto& entry : list) runPendingEntry(entry, allow);
}

std::vector<PendingRename> pendingRenames() { return S().pending; }

std::vector<Op> ops() {
  Log& log = S().log;
  // The log only grows between resets: what was read once is kept.
  for (size_t i = log.read.size(); i < log.entries.size(); ++i)
    log.read.push_back(opOf(log, log.entries[i]));
  return log.read;
}
void setLogging(bool on) { S().logging = on; }

std::vector<std::string> argsOf(const std::string& name, size_t argIndex) {
  const Log& log = S().log;
  std::vector<std::string> out;
  for (const auto& entry : log.entries)
    if (argIndex < entry.argCount && name == entry.name)
      out.push_back(itemText(log, log.items[entry.first + argIndex]));
  return out;
}

std::string formatOp(const Op& op) {
  std::string line = op.name + "(";
  for (size_t i = 0; i < op.args.size(); ++i) {
    if (i) line += ", ";
    if (op.textArgs & (1u << i))
      line += "\"" + op.args[i] + "\"";
    else
      line += op.args[i];
  }
  line += ") = ";
  if (op.result < 0 && op.result >= INT32_MIN) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(op.result));
    line += buf;
  } else {
    line += std::to_string(op.result);
  }
  if (!op.out.empty()) line += " -> " + op.out;
  return line;
}

int openHandles() { return S().openHandleCount + S().mallocRefs; }

void setCallHook(CallHook hook, void* context) {
  State& s = S();
  s.callHook = hook;
  s.callHookContext = context;
  s.callHookCalls = 0;
}

void failCall(const std::string& name, int countdown, bool persistent) {
  S().faults.push_back(Fault{name, countdown < 1 ? 1 : countdown, persistent});
}

std::string utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b >> 5) == 6) { c = b & 0x1F; extra = 1; }
    else if ((b >> 4) == 14) { c = b & 0x0F; extra = 2; }
    else { c = b & 0x07; extra = 3; }
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace sim
