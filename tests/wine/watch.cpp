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
#include "console.h"

namespace {

// ---- Growable records ----
// The helper runs once and ends: nothing it allocates is given back before the process
// goes. Only plain records are kept (they are moved with realloc, never constructed).
template <typename T>
struct List {
  T* items;
  size_t count;
  size_t capacity;
};

template <typename T>
T* Push(List<T>& list, const T& item) {
  if (list.count == list.capacity) {
    const size_t capacity = list.capacity ? list.capacity * 2 : 16;
    T* grown = static_cast<T*>(realloc(list.items, capacity * sizeof(T)));
    if (!grown) return nullptr;
    list.items = grown;
    list.capacity = capacity;
  }
  list.items[list.count] = item;
  return &list.items[list.count++];
}

template <typename T>
void Append(List<T>& list, const T* items, size_t count) {
  for (size_t i = 0; i < count; ++i) Push(list, items[i]);
}

using Text = List<wchar_t>;

void Assign(Text& text, const wchar_t* chars, size_t count) {
  text.count = 0;
  Append(text, chars, count);
}

// ---- What is recorded ----
constexpr int kMaxButtons = 8;

struct Box {
  bool called;                 // MessageBoxW was entered
  DWORD style;                 // its fourth argument
  Text callText;               // its text argument
  Text callTitle;              // its caption argument
  bool shown;                  // a dialog of the debuggee was found on the desktop
  Text title;                  // the dialog's window text
  Text text;                   // the text of its message control
  bool icon;                   // it carries an icon control with an icon
  Text buttons[kMaxButtons];   // the texts of its buttons, in window order
  int buttonCount;
};

struct Event {
  char kind;     // 'd' debug string / 'b' box
  size_t index;
};

struct Run {
  bool started;
  DWORD startError;
  DWORD exitCode;
  bool exited;
  bool timedOut;
  DWORD crashCode;             // an exception the debuggee did not handle, if any
  bool crashed;
  bool breakpointArmed;        // the MessageBoxW breakpoint was set
  DWORD runMs;                 // from the start of the debuggee to its exit, for reports
  List<Text> debugStrings;
  List<Box> boxes;
  List<Event> events;
};

// ---- UTF-8 JSON output ----
using Json = List<char>;

void Put(Json& out, const char* text) { Append(out, text, strlen(text)); }

void PutNumber(Json& out, unsigned long value) {
  char digits[12];
  Append(out, digits, FormatUnsigned(digits, value));
}

void PutUtf8(Json& out, unsigned cp) {
  char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  Append(out, bytes, n);
}

void PutString(Json& out, const Text& text) {
  Put(out, "\"");
  for (size_t i = 0; i < text.count; ++i) {
    unsigned c = static_cast<unsigned short>(text.items[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.count) {
      unsigned low = static_cast<unsigned short>(text.items[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        PutUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': Put(out, "\\\""); break;
      case '\\': Put(out, "\\\\"); break;
      case '\n': Put(out, "\\n"); break;
      case '\r': Put(out, "\\r"); break;
      case '\t': Put(out, "\\t"); break;
      default:
        if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {  // controls, lone surrogates
          static const char kHex[] = "0123456789abcdef";
          const char esc[6] = {'\\', 'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                               kHex[c & 15]};
          Append(out, esc, 6);
        } else {
          PutUtf8(out, c);
        }
    }
  }
  Put(out, "\"");
}

void PutField(Json& out, const char* name, bool value) {
  Put(out, name);
  Put(out, value ? "true" : "false");
}

void PutField(Json& out, const char* name, unsigned long value) {
  Put(out, name);
  PutNumber(out, value);
}

void PutField(Json& out, const char* name, const Text& value) {
  Put(out, name);
  PutString(out, value);
}

Json ToJson(const Run& run) {
  Json j = {};
  PutField(j, "{\n  \"started\": ", run.started);
  if (!run.started) PutField(j, ",\n  \"startError\": ", run.startError);
  PutField(j, ",\n  \"exited\": ", run.exited);
  PutField(j, ",\n  \"exitCode\": ", run.exitCode);
  PutField(j, ",\n  \"timedOut\": ", run.timedOut);
  PutField(j, ",\n  \"crashed\": ", run.crashed);
  PutField(j, ",\n  \"crashCode\": ", run.crashCode);
  PutField(j, ",\n  \"runMs\": ", run.runMs);
  PutField(j, ",\n  \"styleWatched\": ", run.breakpointArmed);
  Put(j, ",\n  \"debugStrings\": [");
  for (size_t i = 0; i < run.debugStrings.count; ++i) {
    Put(j, i ? ", " : "");
    PutString(j, run.debugStrings.items[i]);
  }
  Put(j, "],\n  \"boxes\": [");
  for (size_t i = 0; i < run.boxes.count; ++i) {
    const Box& b = run.boxes.items[i];
    PutField(j, i ? ",\n    {\"title\": " : "\n    {\"title\": ", b.shown ? b.title : b.callTitle);
    PutField(j, ", \"text\": ", b.shown ? b.text : b.callText);
    PutField(j, ", \"shown\": ", b.shown);
    PutField(j, ", \"icon\": ", b.icon);
    Put(j, ", \"buttons\": [");
    for (int k = 0; k < b.buttonCount; ++k) {
      Put(j, k ? ", " : "");
      PutString(j, b.buttons[k]);
    }
    PutField(j, "], \"called\": ", b.called);
    if (b.called) {
      PutField(j, ", \"style\": ", b.style);
      PutField(j, ", \"callTitle\": ", b.callTitle);
      PutField(j, ", \"callText\": ", b.callText);
    }
    Put(j, "}");
  }
  Put(j, run.boxes.count ? "\n  ],\n" : "],\n");
  Put(j, "  \"events\": [");
  for (size_t i = 0; i < run.events.count; ++i) {
    const Event& e = run.events.items[i];
    Put(j, i ? ", {\"" : "{\"");
    Put(j, e.kind == 'd' ? "debugString\": " : "box\": ");
    PutNumber(j, static_cast<unsigned long>(e.index));
    Put(j, "}");
  }
  Put(j, "]\n}\n");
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
List<Char> ReadString(HANDLE process, DWORD_PTR address, size_t maxChars) {
  List<Char> out = {};
  Char chunk[64];
  while (address && out.count < maxChars) {
    if (!ReadMem(process, address, chunk, sizeof chunk)) {
      // Near a page end: fall back to one character at a time.
      Char c;
      if (!ReadMem(process, address, &c, sizeof c) || c == 0) break;
      Push(out, c);
      address += sizeof c;
      continue;
    }
    for (Char c : chunk) {
      if (c == 0) return out;
      Push(out, c);
    }
    address += sizeof chunk;
  }
  return out;
}

Text Widen(const List<char>& narrow) {
  Text w = {};
  if (!narrow.count) return w;
  const int count = static_cast<int>(narrow.count);
  const int n = MultiByteToWideChar(CP_ACP, 0, narrow.items, count, nullptr, 0);
  w.items = static_cast<wchar_t*>(malloc((n > 0 ? n : 1) * sizeof(wchar_t)));
  if (!w.items) return w;
  w.capacity = n > 0 ? n : 1;
  w.count = n > 0 ? MultiByteToWideChar(CP_ACP, 0, narrow.items, count, w.items, n) : 0;
  return w;
}

bool EqualsNoCase(const List<char>& a, const char* b) {
  const size_t n = strlen(b);
  if (a.count != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a.items[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Equals(const List<char>& a, const char* b) {
  return a.count == strlen(b) && memcmp(a.items, b, a.count) == 0;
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
  if (!exp.NumberOfNames || !exp.NumberOfFunctions) return 0;
  auto* names = static_cast<DWORD*>(malloc(exp.NumberOfNames * sizeof(DWORD)));
  auto* ordinals = static_cast<WORD*>(malloc(exp.NumberOfNames * sizeof(WORD)));
  auto* functions = static_cast<DWORD*>(malloc(exp.NumberOfFunctions * sizeof(DWORD)));
  DWORD_PTR found = 0;
  if (names && ordinals && functions &&
      ReadMem(process, base + exp.AddressOfNames, names, exp.NumberOfNames * sizeof(DWORD)) &&
      ReadMem(process, base + exp.AddressOfNameOrdinals, ordinals,
              exp.NumberOfNames * sizeof(WORD)) &&
      ReadMem(process, base + exp.AddressOfFunctions, functions,
              exp.NumberOfFunctions * sizeof(DWORD))) {
    for (DWORD i = 0; i < exp.NumberOfNames; ++i) {
      List<char> exported = ReadString<char>(process, base + names[i], 64);
      const bool match = Equals(exported, name);
      free(exported.items);
      if (!match) continue;
      if (ordinals[i] < exp.NumberOfFunctions) found = base + functions[ordinals[i]];
      break;
    }
  }
  free(names);
  free(ordinals);
  free(functions);
  return found;
}

// ---- The breakpoint on MessageBoxW ----
struct Breakpoint {
  DWORD_PTR address;
  BYTE original;
  bool armed;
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
  List<HWND> dialogs;
};

BOOL CALLBACK CollectDialogs(HWND window, LPARAM param) {
  auto* ctx = reinterpret_cast<FindContext*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != ctx->processId || !IsWindowVisible(window)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (lstrcmpW(cls, L"#32770") == 0) Push(ctx->dialogs, window);
  return TRUE;
}

// The window text without a message to the debuggee, which may be stopped at a debug
// event while we look; false when it is empty.
bool ReadWindowText(HWND window, Text& out) {
  wchar_t text[4096];
  const int n = InternalGetWindowText(window, text, 4096);
  if (n <= 0) return false;
  Assign(out, text, static_cast<size_t>(n));
  return true;
}

struct ChildScan {
  Box* box;
  HWND iconControl;
  HWND okButton;
};

BOOL CALLBACK ScanChild(HWND child, LPARAM param) {
  auto* scan = reinterpret_cast<ChildScan*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  if (lstrcmpiW(cls, L"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_ICON) {
      if (style & WS_VISIBLE) scan->iconControl = child;
    } else {
      ReadWindowText(child, scan->box->text);  // an empty one leaves the text found before
    }
  } else if (lstrcmpiW(cls, L"Button") == 0 && (style & WS_VISIBLE) &&
             scan->box->buttonCount < kMaxButtons) {
    Text& button = scan->box->buttons[scan->box->buttonCount++];
    if (!ReadWindowText(child, button)) button.count = 0;
    if (GetDlgCtrlID(child) == IDOK) scan->okButton = child;
  }
  return TRUE;
}

// Reads a dialog into `box`; false while it cannot be read yet (the debuggee is stopped).
bool ReadDialog(HWND dialog, Box& box, HWND& okButton) {
  box.buttonCount = 0;
  if (!ReadWindowText(dialog, box.title)) box.title.count = 0;
  ChildScan scan{&box, nullptr, nullptr};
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
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The UTF-8 bytes given in hex, as UTF-16; false when `hex` is not hex.
bool FromHex(const wchar_t* hex, Text& out) {
  const size_t n = lstrlenW(hex);
  if (n % 2) return false;
  List<char> utf8 = {};
  for (size_t i = 0; i < n; i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    Push(utf8, static_cast<char>(hi * 16 + lo));
  }
  out.count = 0;
  if (!utf8.count) return true;
  const int count = static_cast<int>(utf8.count);
  const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.items, count, nullptr, 0);
  for (int i = 0; i < wide; ++i) Push(out, L'\0');
  if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.items, count, out.items, wide);
  return true;
}

DWORD ParseUnsigned(const wchar_t* text) {
  DWORD value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) value = value * 10 + (*text - L'0');
  return value;
}

int Usage() {
  WriteTo(STD_ERROR_HANDLE,
          "usage: watch.exe [--timeout MS] [--out FILE] [--cmdline TEXT | --cmdline-hex "
          "HEX] PROGRAM\n");
  return 2;
}

// ---- The debugger loop ----
struct ThreadEntry {
  DWORD id;
  HANDLE handle;
};

struct Answered {
  HWND dialog;
  DWORD tick;  // when it was last answered
};

class Watcher {
 public:
  Watcher(Run& run, DWORD timeoutMs) : run_(run), timeoutMs_(timeoutMs) {}

  void Start(const wchar_t* program, Text& commandLine) {
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    Push(commandLine, L'\0');
    if (!CreateProcessW(program, commandLine.items, nullptr, nullptr, FALSE,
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

  ThreadEntry* FindThread(DWORD id) {
    for (size_t i = 0; i < threads_.count; ++i)
      if (threads_.items[i].id == id) return &threads_.items[i];
    return nullptr;
  }

  DWORD Handle(const DEBUG_EVENT& ev) {
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        process_ = ev.u.CreateProcessInfo.hProcess;
        Push(threads_, ThreadEntry{ev.dwThreadId, ev.u.CreateProcessInfo.hThread});
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        Push(threads_, ThreadEntry{ev.dwThreadId, ev.u.CreateThread.hThread});
        break;
      case EXIT_THREAD_DEBUG_EVENT:
        if (ThreadEntry* t = FindThread(ev.dwThreadId)) *t = threads_.items[--threads_.count];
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
    Text text;
    if (info.fUnicode) {
      text = ReadString<wchar_t>(process_, address, info.nDebugStringLength);
    } else {
      List<char> narrow = ReadString<char>(process_, address, info.nDebugStringLength);
      text = Widen(narrow);
      free(narrow.items);
    }
    Push(run_.debugStrings, text);
    Push(run_.events, Event{'d', run_.debugStrings.count - 1});
  }

  bool Stepping(DWORD threadId, bool forget) {
    for (size_t i = 0; i < stepping_.count; ++i) {
      if (stepping_.items[i] != threadId) continue;
      if (forget) stepping_.items[i] = stepping_.items[--stepping_.count];
      return true;
    }
    return false;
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
    } else if (rec.ExceptionCode == EXCEPTION_SINGLE_STEP && Stepping(ev.dwThreadId, true)) {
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
    const ThreadEntry* entry = FindThread(threadId);
    if (!entry) return;
    HANDLE thread = entry->handle;
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!GetThreadContext(thread, &ctx)) return;
    DWORD args[5] = {};  // return address, owner, text, caption, style
    Box box = {};
    if (ReadMem(process_, ctx.Esp, args, sizeof args)) {
      box.called = true;
      box.callText = ReadString<wchar_t>(process_, args[2], 65536);
      box.callTitle = ReadString<wchar_t>(process_, args[3], 65536);
      box.style = args[4];
    }
    Push(run_.boxes, box);
    Push(run_.events, Event{'b', run_.boxes.count - 1});
    WriteByte(process_, bp_.address, bp_.original);
    bp_.armed = false;
    ctx.Eip = static_cast<DWORD>(bp_.address);
    ctx.EFlags |= 0x100;  // trap flag: one instruction, then EXCEPTION_SINGLE_STEP
    SetThreadContext(thread, &ctx);
    if (!Stepping(threadId, false)) Push(stepping_, threadId);
  }

  Answered* FindAnswered(HWND dialog) {
    for (size_t i = 0; i < answered_.count; ++i)
      if (answered_.items[i].dialog == dialog) return &answered_.items[i];
    return nullptr;
  }

  // Finds the debuggee's boxes on the desktop, records each once, and answers it.
  void PollWindows() {
    FindContext ctx{processId_, {}};
    EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&ctx));
    for (size_t d = 0; d < ctx.dialogs.count; ++d) {
      HWND dialog = ctx.dialogs.items[d];
      if (Answered* seen = FindAnswered(dialog)) {
        // Still up: the answer may have been lost; ask again now and then.
        if (GetTickCount() - seen->tick > 1000) {
          PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
          seen->tick = GetTickCount();
        }
        continue;
      }
      // Pair the window with the newest call that has no window yet; a box that shows
      // up without a call we saw gets a record of its own.
      Box* box = nullptr;
      for (size_t i = 0; i < run_.boxes.count; ++i)
        if (run_.boxes.items[i].called && !run_.boxes.items[i].shown) box = &run_.boxes.items[i];
      Box fresh = {};
      HWND ok = nullptr;
      if (!ReadDialog(dialog, box ? *box : fresh, ok)) continue;
      if (!box) {
        Push(run_.boxes, fresh);
        Push(run_.events, Event{'b', run_.boxes.count - 1});
      }
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok));
      Push(answered_, Answered{dialog, GetTickCount()});
    }
    free(ctx.dialogs.items);
  }

  Run& run_;
  DWORD timeoutMs_;
  DWORD processId_ = 0;
  HANDLE process_ = nullptr;
  List<ThreadEntry> threads_ = {};
  Breakpoint bp_ = {};
  bool sawLoaderBreakpoint_ = false;
  List<DWORD> stepping_ = {};
  List<Answered> answered_ = {};
};

int Watch() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  if (!argv) return Usage();
  DWORD timeoutMs = 30000;
  const wchar_t* outPath = nullptr;
  Text commandLine = {};
  bool haveCommandLine = false;
  const wchar_t* program = nullptr;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (lstrcmpW(arg, L"--timeout") == 0 && hasValue) {
      timeoutMs = ParseUnsigned(argv[++i]);
    } else if (lstrcmpW(arg, L"--out") == 0 && hasValue) {
      outPath = argv[++i];
    } else if (lstrcmpW(arg, L"--cmdline") == 0 && hasValue) {
      ++i;
      Assign(commandLine, argv[i], lstrlenW(argv[i]));
      haveCommandLine = true;
    } else if (lstrcmpW(arg, L"--cmdline-hex") == 0 && hasValue) {
      if (!FromHex(argv[++i], commandLine)) return Usage();
      haveCommandLine = true;
    } else if (!program && !(arg[0] == L'-' && arg[1] == L'-')) {
      program = arg;
    } else {
      return Usage();
    }
  }
  if (!program) return Usage();
  if (!haveCommandLine) {
    Assign(commandLine, L"\"", 1);
    Append(commandLine, program, lstrlenW(program));
    Push(commandLine, L'"');
  }

  Run run = {};
  Watcher(run, timeoutMs).Start(program, commandLine);
  const Json json = ToJson(run);

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool closeOut = false;
  if (outPath) {
    out = CreateFileW(outPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    closeOut = true;
  }
  DWORD written = 0;
  WriteFile(out, json.items, static_cast<DWORD>(json.count), &written, nullptr);
  if (closeOut) CloseHandle(out);
  return run.started && !run.timedOut ? 0 : 1;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Watch())); }
