// The simulated host as a whole: the one state record, text and handle helpers, the
// operation log, fault injection, reset and reboot.
#include <algorithm>
#include <cstdio>

#include "sim/state.h"

namespace sim {
namespace detail {

State& S() {
  static State state;
  return state;
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; }
char16_t upperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c; }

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
    case Kind::File: return "file";
    case Kind::ItemList: return "list";
  }
  return "handle";
}

std::uintptr_t newHandle(HandleRec rec) {
  State& s = S();
  rec.name = kindPrefix(rec.kind) + std::to_string(++s.handleCounts[rec.kind]);
  std::uintptr_t value = s.nextHandle;
  s.nextHandle += 4;  // handle values are multiples of four, as on Windows
  s.handles.emplace(value, std::move(rec));
  return value;
}

HandleRec* findHandle(std::uintptr_t value, Kind kind) {
  auto it = S().handles.find(value);
  if (it == S().handles.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

std::string handleName(std::uintptr_t value) {
  auto it = S().handles.find(value);
  if (it != S().handles.end()) return it->second.name;
  if (value == 0) return "NULL";
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  return buf;
}

Args& Args::text(LPCWSTR s) {
  if (!s) return plain("NULL");
  return text(std::u16string(s));
}

Args& Args::text(const std::u16string& s) {
  textMask |= 1u << list.size();
  list.push_back(utf8(s));
  return *this;
}

Args& Args::hex(std::uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(n));
  return plain(buf);
}

Args& Args::dec(std::int64_t n) { return plain(std::to_string(n)); }

Args& Args::root(win::HKEY key) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  if (key == win::HKEY_CLASSES_ROOT) return plain("HKCR");
  if (key == win::HKEY_CURRENT_USER) return plain("HKCU");
  if (key == win::HKEY_LOCAL_MACHINE) return plain("HKLM");
  return plain(handleName(value));
}

Args& Args::handle(const void* h) { return plain(handleName(reinterpret_cast<std::uintptr_t>(h))); }

Args& Args::plain(std::string s) {
  list.push_back(std::move(s));
  return *this;
}

void record(const char* name, const Args& args, std::int64_t result, std::string out) {
  S().log.push_back(Op{name, args.list, result, std::move(out), args.textMask});
}

bool injected(const char* name) {
  auto& faults = S().faults;
  if (faults.empty()) return false;
  for (size_t i = 0; i < faults.size(); ++i) {
    Fault& f = faults[i];
    if (f.name != name) continue;
    if (f.remaining > 1) {
      --f.remaining;
      continue;
    }
    if (!f.persistent) faults.erase(faults.begin() + static_cast<long>(i));
    return true;
  }
  return false;
}

}  // namespace detail

using namespace detail;

void reset() {
  State& s = S();
  s = State();
  resetSystem();
  resetFiles();
  resetRegistry();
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
  for (auto& [key, node] : s.files) node.lock = Lock::None;
  // The cleaner's process is gone with its handles.
  s.handles.clear();
  s.mallocRefs = 0;
  bool allow = allowProtectedRenames();
  std::vector<PendingRename> list;
  list.swap(s.pending);
  removeValue(win::HKEY_LOCAL_MACHINE, kSessionManager, u"PendingFileRenameOperations");
  for (const auto& entry : list) runPendingEntry(entry, allow);
}

std::vector<PendingRename> pendingRenames() { return S().pending; }

std::vector<Op> ops() { return S().log; }
void setLogging(bool on) { S().logging = on; }

std::vector<std::string> argsOf(const std::string& name, size_t argIndex) {
  std::vector<std::string> out;
  for (const auto& op : S().log)
    if (op.name == name && argIndex < op.args.size()) out.push_back(op.args[argIndex]);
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

int openHandles() { return static_cast<int>(S().handles.size()) + S().mallocRefs; }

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
