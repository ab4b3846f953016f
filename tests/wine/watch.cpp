// watch.exe: runs a program as its debuggee and tells, as one JSON document, what a user
// and a debugger would have seen of the run: every debugger string, every message box
// (title, text, icon, buttons, and the style the program passed to MessageBoxW), and the
// exit code. Each box is answered with OK, so the run goes on unattended.
//
//   watch.exe [--timeout MS] [--out FILE] [--cmdline TEXT | --cmdline-hex HEX] PROGRAM
//
// PROGRAM is started with CreateProcessW(PROGRAM, command line). The command line is TEXT,
// or the UTF-8 bytes given in hex (for blanks, tabs and quotes that would not survive a
// shell), or by default the quoted PROGRAM path alone.
//
// The style is read from a breakpoint on user32!MessageBoxW in the debuggee, because a
// box on screen does not show everything the style asked for (Wine, for one, does not
// make a box top-most). The box itself is found among the top-level windows of the
// debuggee's threads, since that is what the user sees.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- What is recorded ----
struct Box {
  bool called = false;          // MessageBoxW was entered
  DWORD style = 0;              // its fourth argument
  std::wstring callText;        // its text argument
  std::wstring callTitle;       // its caption argument
  bool shown = false;           // a dialog of the debuggee was found on the desktop
  std::wstring title;           // the dialog's window text
  std::wstring text;            // the text of its message control
  bool icon = false;            // it carries an icon control with an icon
  std::vector<std::wstring> buttons;  // the texts of its buttons, in window order
};

struct Run {
  bool started = false;
  DWORD startError = 0;
  DWORD exitCode = 0;
  bool exited = false;
  bool timedOut = false;
  DWORD crashCode = 0;          // an exception the debuggee did not handle, if any
  bool crashed = false;
  bool breakpointArmed = false; // the MessageBoxW breakpoint was set
  DWORD runMs = 0;              // from the start of the debuggee to its exit, for reports
  std::vector<std::wstring> debugStrings;
  std::vector<Box> boxes;
  std::vector<std::pair<char, size_t>> events;  // 'd' debug string / 'b' box, by index
};

// ---- UTF-8 JSON output ----
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string JsonString(const std::wstring& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned short>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      unsigned low = static_cast<unsigned short>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    char esc[8];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {  // controls, lone surrogates
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  return out + "\"";
}

const char* JsonBool(bool b) { return b ? "true" : "false"; }

std::string ToJson(const Run& run) {
  std::string j = "{\n";
  char num[64];
  j += "  \"started\": ";
  j += JsonBool(run.started);
  if (!run.started) {
    std::snprintf(num, sizeof num, ",\n  \"startError\": %lu", run.startError);
    j += num;
  }
  j += ",\n  \"exited\": ";
  j += JsonBool(run.exited);
  std::snprintf(num, sizeof num, ",\n  \"exitCode\": %lu", run.exitCode);
  j += num;
  j += ",\n  \"timedOut\": ";
  j += JsonBool(run.timedOut);
  j += ",\n  \"crashed\": ";
  j += JsonBool(run.crashed);
  std::snprintf(num, sizeof num, ",\n  \"crashCode\": %lu", run.crashCode);
  j += num;
  std::snprintf(num, sizeof num, ",\n  \"runMs\": %lu", run.runMs);
  j += num;
  j += ",\n  \"styleWatched\": ";
  j += JsonBool(run.breakpointArmed);
  j += ",\n  \"debugStrings\": [";
  for (size_t i = 0; i < run.debugStrings.size(); ++i) {
    j += i ? ", " : "";
    j += JsonString(run.debugStrings[i]);
  }
  j += "],\n  \"boxes\": [";
  for (size_t i = 0; i < run.boxes.size(); ++i) {
    const Box& b = run.boxes[i];
    j += i ? ",\n    {" : "\n    {";
    j += "\"title\": " + JsonString(b.shown ? b.title : b.callTitle);
    j += ", \"text\": " + JsonString(b.shown ? b.text : b.callText);
    j += ", \"shown\": ";
    j += JsonBool(b.shown);
    j += ", \"icon\": ";
    j += JsonBool(b.icon);
    j += ", \"buttons\": [";
    for (size_t k = 0; k < b.buttons.size(); ++k) {
      j += k ? ", " : "";
      j += JsonString(b.buttons[k]);
    }
    j += "], \"called\": ";
    j += JsonBool(b.called);
    if (b.called) {
      std::snprintf(num, sizeof num, ", \"style\": %lu", b.style);
      j += num;
      j += ", \"callTitle\": " + JsonString(b.callTitle);
      j += ", \"callText\": " + JsonString(b.callText);
    }
    j += "}";
  }
  j += run.boxes.empty() ? "],\n" : "\n  ],\n";
  j += "  \"events\": [";
  for (size_t i = 0; i < run.events.size(); ++i) {
    std::snprintf(num, sizeof num, "%s{\"%s\": %u}", i ? ", " : "",
                  run.events[i].first == 'd' ? "debugString" : "box",
                  static_cast<unsigned>(run.events[i].second));
    j += num;
  }
  j += "]\n}\n";
  return j;
}

// ---- Reading the debuggee ----
bool ReadMem(HANDLE process, DWORD_PTR address, void* buffer, SIZE_T size) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), buffer, size, &got) &&
         got == size;
}

// A zero-terminated string of the debuggee, read in small steps so that a string near
// the end of its memory region is still read.
template <typename Char>
std::basic_string<Char> ReadString(HANDLE process, DWORD_PTR address, size_t maxChars) {
  std::basic_string<Char> out;
  Char chunk[64];
  while (address && out.size() < maxChars) {
    if (!ReadMem(process, address, chunk, sizeof chunk)) {
      // Near a page end: fall back to one character at a time.
      Char c;
      if (!ReadMem(process, address, &c, sizeof c) || c == 0) break;
      out += c;
      address += sizeof c;
      continue;
    }
    for (Char c : chunk) {
      if (c == 0) return out;
      out += c;
    }
    address += sizeof chunk;
  }
  return out;
}

std::wstring Widen(const std::string& narrow) {
  if (narrow.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), &w[0], n);
  return w;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The address of an export of a module loaded in the debuggee, found through the
// module's own export table; 0 when the module is not `dllName` or lacks the export.
DWORD_PTR FindExport(HANDLE process, DWORD_PTR base, const char* dllName, const char* name) {
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS32 nt;
  if (!ReadMem(process, base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return 0;
  if (!ReadMem(process, base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE)
    return 0;
  const IMAGE_DATA_DIRECTORY& dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dir.VirtualAddress) return 0;
  IMAGE_EXPORT_DIRECTORY exp;
  if (!ReadMem(process, base + dir.VirtualAddress, &exp, sizeof exp)) return 0;
  if (!EqualsNoCase(ReadString<char>(process, base + exp.Name, 64), dllName)) return 0;
  std::vector<DWORD> names(exp.NumberOfNames);
  std::vector<WORD> ordinals(exp.NumberOfNames);
  std::vector<DWORD> functions(exp.NumberOfFunctions);
  if (names.empty() || functions.empty() ||
      !ReadMem(process, base + exp.AddressOfNames, names.data(), names.size() * sizeof(DWORD)) ||
      !ReadMem(process, base + exp.AddressOfNameOrdinals, ordinals.data(),
               ordinals.size() * sizeof(WORD)) ||
      !ReadMem(process, base + exp.AddressOfFunctions, functions.data(),
               functions.size() * sizeof(DWORD)))
    return 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (ReadString<char>(process, base + names[i], 64) != name) continue;
    if (ordinals[i] >= functions.size()) return 0;
    return base + functions[ordinals[i]];
  }
  return 0;
}

// ---- The breakpoint on MessageBoxW ----
struct Breakpoint {
  DWORD_PTR address = 0;
  BYTE original = 0;
  bool armed = false;
};

bool WriteByte(HANDLE process, DWORD_PTR address, BYTE value) {
  SIZE_T done = 0;
  bool ok = WriteProcessMemory(process, reinterpret_cast<LPVOID>(address), &value, 1, &done) &&
            done == 1;
  FlushInstructionCache(process, reinterpret_cast<LPCVOID>(address), 1);
  return ok;
}

bool Arm(HANDLE process, Breakpoint& bp) {
  if (!ReadMem(process, bp.address, &bp.original, 1)) return false;
  bp.armed = WriteByte(process, bp.address, 0xCC);
  return bp.armed;
}

// ---- Finding the boxes ----
struct FindContext {
  DWORD processId;
  std::vector<HWND> dialogs;
};

BOOL CALLBACK CollectDialogs(HWND window, LPARAM param) {
  auto* ctx = reinterpret_cast<FindContext*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != ctx->processId || !IsWindowVisible(window)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (std::wcscmp(cls, L"#32770") == 0) ctx->dialogs.push_back(window);
  return TRUE;
}

// The window text without a message to the debuggee, which may be stopped at a debug
// event while we look.
std::wstring WindowText(HWND window) {
  wchar_t text[4096];
  int n = InternalGetWindowText(window, text, 4096);
  return std::wstring(text, n > 0 ? static_cast<size_t>(n) : 0);
}

struct ChildScan {
  Box* box;
  bool iconPending;  // an icon control whose handle is still to be asked for
  HWND iconControl;
  HWND okButton;
};

BOOL CALLBACK ScanChild(HWND child, LPARAM param) {
  auto* scan = reinterpret_cast<ChildScan*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  if (_wcsicmp(cls, L"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      if (style & WS_VISIBLE) scan->iconControl = child;
    } else {
      std::wstring text = WindowText(child);
      if (!text.empty()) scan->box->text = text;
    }
  } else if (_wcsicmp(cls, L"Button") == 0 && (style & WS_VISIBLE)) {
    scan->box->buttons.push_back(WindowText(child));
    if (GetDlgCtrlID(child) == IDOK) scan->okButton = child;
  }
  return TRUE;
}

// Reads a dialog into `box`; false while it cannot be read yet (the debuggee is stopped).
bool ReadDialog(HWND dialog, Box& box, HWND& okButton) {
  box.buttons.clear();
  box.title = WindowText(dialog);
  ChildScan scan{&box, false, nullptr, nullptr};
  EnumChildWindows(dialog, ScanChild, reinterpret_cast<LPARAM>(&scan));
  box.icon = false;
  if (scan.iconControl) {
    DWORD_PTR icon = 0;
    if (!SendMessageTimeoutW(scan.iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 200, &icon))
      return false;
    box.icon = icon != 0;
  }
  okButton = scan.okButton;
  box.shown = true;
  return true;
}

// ---- Command line ----
bool FromHex(const wchar_t* hex, std::string& out) {
  size_t n = std::wcslen(hex);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    auto digit = [](wchar_t c) -> int {
      if (c >= L'0' && c <= L'9') return c - L'0';
      if (c >= L'a' && c <= L'f') return c - L'a' + 10;
      if (c >= L'A' && c <= L'F') return c - L'A' + 10;
      return -1;
    };
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::wstring FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

int Usage() {
  std::fprintf(stderr,
               "usage: watch.exe [--timeout MS] [--out FILE] [--cmdline TEXT | --cmdline-hex "
               "HEX] PROGRAM\n");
  return 2;
}

// ---- The debugger loop ----
class Watcher {
 public:
  Watcher(Run& run, DWORD timeoutMs) : run_(run), timeoutMs_(timeoutMs) {}

  void Start(const std::wstring& program, std::wstring commandLine) {
    STARTUPINFOW si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si, &pi)) {
      run_.startError = GetLastError();
      return;
    }
    run_.started = true;
    const DWORD startTick = GetTickCount();
    processId_ = pi.dwProcessId;
    // The debug events hand out their own handles; these are not needed.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Loop();
    run_.runMs = GetTickCount() - startTick;
  }

 private:
  void Loop() {
    const DWORD startTick = GetTickCount();
    while (!run_.exited) {
      DEBUG_EVENT ev;
      if (WaitForDebugEvent(&ev, 15)) {
        DWORD status = Handle(ev);
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (run_.exited) break;
        // Drain pending events before looking at windows: a stopped debuggee cannot
        // answer the one question we send it.
        continue;
      }
      PollWindows();
      if (GetTickCount() - startTick > timeoutMs_ && !run_.timedOut) {
        run_.timedOut = true;
        if (process_) TerminateProcess(process_, 0xDEAD);
      }
    }
  }

  DWORD Handle(const DEBUG_EVENT& ev) {
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        process_ = ev.u.CreateProcessInfo.hProcess;
        threads_[ev.dwThreadId] = ev.u.CreateProcessInfo.hThread;
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        threads_[ev.dwThreadId] = ev.u.CreateThread.hThread;
        break;
      case EXIT_THREAD_DEBUG_EVENT:
        threads_.erase(ev.dwThreadId);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
        if (!bp_.address) {
          DWORD_PTR address = FindExport(process_, reinterpret_cast<DWORD_PTR>(ev.u.LoadDll.lpBaseOfDll),
                                         "user32.dll", "MessageBoxW");
          if (address) {
            bp_.address = address;
            run_.breakpointArmed = Arm(process_, bp_);
          }
        }
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        ReadDebugString(ev.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT:
        return OnException(ev);
      case EXIT_PROCESS_DEBUG_EVENT:
        run_.exited = true;
        run_.exitCode = ev.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    return DBG_CONTINUE;
  }

  void ReadDebugString(const OUTPUT_DEBUG_STRING_INFO& info) {
    DWORD_PTR address = reinterpret_cast<DWORD_PTR>(info.lpDebugStringData);
    std::wstring text;
    if (info.fUnicode)
      text = ReadString<wchar_t>(process_, address, info.nDebugStringLength);
    else
      text = Widen(ReadString<char>(process_, address, info.nDebugStringLength));
    run_.debugStrings.push_back(text);
    run_.events.push_back({'d', run_.debugStrings.size() - 1});
  }

  DWORD OnException(const DEBUG_EVENT& ev) {
    const EXCEPTION_RECORD& rec = ev.u.Exception.ExceptionRecord;
    const DWORD_PTR where = reinterpret_cast<DWORD_PTR>(rec.ExceptionAddress);
    if (rec.ExceptionCode == EXCEPTION_BREAKPOINT) {
      if (bp_.armed && where == bp_.address) {
        OnMessageBoxW(ev.dwThreadId);
        return DBG_CONTINUE;
      }
      if (!sawLoaderBreakpoint_) {  // the system's breakpoint as the debuggee starts
        sawLoaderBreakpoint_ = true;
        return DBG_CONTINUE;
      }
    } else if (rec.ExceptionCode == EXCEPTION_SINGLE_STEP && stepping_.count(ev.dwThreadId)) {
      stepping_.erase(ev.dwThreadId);
      Arm(process_, bp_);  // past the first instruction: catch the next call too
      return DBG_CONTINUE;
    }
    if (!ev.u.Exception.dwFirstChance) {
      run_.crashed = true;
      run_.crashCode = rec.ExceptionCode;
    }
    return DBG_EXCEPTION_NOT_HANDLED;
  }

  // At the entry of MessageBoxW(owner, text, caption, style): record the arguments, put
  // the first instruction back, step over it, and re-arm on the single-step trap.
  void OnMessageBoxW(DWORD threadId) {
    auto it = threads_.find(threadId);
    if (it == threads_.end()) return;
    HANDLE thread = it->second;
    CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(thread, &ctx)) return;
    DWORD args[5] = {};  // return address, owner, text, caption, style
    Box box;
    if (ReadMem(process_, ctx.Esp, args, sizeof args)) {
      box.called = true;
      box.callText = ReadString<wchar_t>(process_, args[2], 65536);
      box.callTitle = ReadString<wchar_t>(process_, args[3], 65536);
      box.style = args[4];
    }
    run_.boxes.push_back(box);
    run_.events.push_back({'b', run_.boxes.size() - 1});
    WriteByte(process_, bp_.address, bp_.original);
    bp_.armed = false;
    ctx.Eip = static_cast<DWORD>(bp_.address);
    ctx.EFlags |= 0x100;  // trap flag: one instruction, then EXCEPTION_SINGLE_STEP
    SetThreadContext(thread, &ctx);
    stepping_.insert(threadId);
  }

  // Finds the debuggee's boxes on the desktop, records each once, and answers it.
  void PollWindows() {
    FindContext ctx{processId_, {}};
    EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&ctx));
    for (HWND dialog : ctx.dialogs) {
      auto seen = answered_.find(dialog);
      if (seen != answered_.end()) {
        // Still up: the answer may have been lost; ask again now and then.
        if (GetTickCount() - seen->second > 1000) {
          PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
          seen->second = GetTickCount();
        }
        continue;
      }
      // Pair the window with the newest call that has no window yet; a box that shows
      // up without a call we saw gets a record of its own.
      Box* box = nullptr;
      for (auto& b : run_.boxes)
        if (b.called && !b.shown) box = &b;
      Box fresh;
      HWND ok = nullptr;
      if (!ReadDialog(dialog, box ? *box : fresh, ok)) continue;
      if (!box) {
        run_.boxes.push_back(fresh);
        run_.events.push_back({'b', run_.boxes.size() - 1});
      }
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok));
      answered_[dialog] = GetTickCount();
    }
  }

  Run& run_;
  DWORD timeoutMs_;
  DWORD processId_ = 0;
  HANDLE process_ = nullptr;
  std::map<DWORD, HANDLE> threads_;
  Breakpoint bp_;
  bool sawLoaderBreakpoint_ = false;
  std::set<DWORD> stepping_;
  std::map<HWND, DWORD> answered_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD timeoutMs = 30000;
  const wchar_t* outPath = nullptr;
  std::wstring commandLine;
  bool haveCommandLine = false;
  const wchar_t* program = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--timeout" && i + 1 < argc) {
      timeoutMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (arg == L"--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (arg == L"--cmdline" && i + 1 < argc) {
      commandLine = argv[++i];
      haveCommandLine = true;
    } else if (arg == L"--cmdline-hex" && i + 1 < argc) {
      std::string utf8;
      if (!FromHex(argv[++i], utf8)) return Usage();
      commandLine = FromUtf8(utf8);
      haveCommandLine = true;
    } else if (!program && arg.rfind(L"--", 0) != 0) {
      program = argv[i];
    } else {
      return Usage();
    }
  }
  if (!program) return Usage();
  if (!haveCommandLine) commandLine = L"\"" + std::wstring(program) + L"\"";

  Run run;
  Watcher(run, timeoutMs).Start(program, commandLine);
  std::string json = ToJson(run);

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool closeOut = false;
  if (outPath) {
    out = CreateFileW(outPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    closeOut = true;
  }
  DWORD written = 0;
  WriteFile(out, json.data(), static_cast<DWORD>(json.size()), &written, nullptr);
  if (closeOut) CloseHandle(out);
  return run.started && !run.timedOut ? 0 : 1;
}
