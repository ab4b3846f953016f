// watch.exe: starts a program and tells, as one JSON document, what a user would have seen
// of the run: every message box of the program (title, text, icon, buttons) and the exit
// code. Each box is answered with OK, so the run goes on unattended.
//
//   watch.exe [--timeout MS] [--out FILE] [--cmdline TEXT | --cmdline-hex HEX] PROGRAM
//
// PROGRAM is started with CreateProcessW(PROGRAM, command line). The command line is TEXT,
// or the UTF-8 bytes given in hex (for blanks, tabs and quotes that would not survive a
// shell), or by default the quoted PROGRAM path alone.
//
// The program is not debugged: where Wine's 32-bit side runs under an emulator a debugger
// cannot read its memory. What it asked for (debugger strings, the arguments of each
// MessageBoxW) is read by the harness from Wine's relay trace of the program's own
// process. So that each box found here can be placed in that trace, the watcher writes a
// debugger string of its own, "watch.exe: box N", as it finds box N. A box is found among
// the top-level windows of the program, since that is what the user sees.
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
  Text title;                  // the dialog's window text
  Text text;                   // the text of its message control
  bool icon;                   // it carries an icon control with an icon
  Text buttons[kMaxButtons];   // the texts of its buttons, in window order
  int buttonCount;
};

struct Run {
  bool started;
  DWORD startError;
  DWORD processId;
  DWORD exitCode;              // GetExitCodeProcess: never a Unix status
  bool exited;
  bool timedOut;
  DWORD runMs;                 // from the start of the program to its exit, for reports
  List<Box> boxes;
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
  PutField(j, ",\n  \"processId\": ", run.processId);
  PutField(j, ",\n  \"watcherId\": ", static_cast<unsigned long>(GetCurrentProcessId()));
  PutField(j, ",\n  \"ansiCodePage\": ", static_cast<unsigned long>(GetACP()));
  PutField(j, ",\n  \"exited\": ", run.exited);
  PutField(j, ",\n  \"exitCode\": ", run.exitCode);
  PutField(j, ",\n  \"timedOut\": ", run.timedOut);
  PutField(j, ",\n  \"runMs\": ", run.runMs);
  Put(j, ",\n  \"windows\": [");
  for (size_t i = 0; i < run.boxes.count; ++i) {
    const Box& b = run.boxes.items[i];
    PutField(j, i ? ",\n    {\"title\": " : "\n    {\"title\": ", b.title);
    PutField(j, ", \"text\": ", b.text);
    PutField(j, ", \"icon\": ", b.icon);
    Put(j, ", \"buttons\": [");
    for (int k = 0; k < b.buttonCount; ++k) {
      Put(j, k ? ", " : "");
      PutString(j, b.buttons[k]);
    }
    Put(j, "]}");
  }
  Put(j, run.boxes.count ? "\n  ]\n}\n" : "]\n}\n");
  return j;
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

// The window text without a message to the program; false when it is empty.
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

// Reads a dialog into `box`; false while it cannot be read yet (the program is busy).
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

// ---- The watch ----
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
    if (!CreateProcessW(program, commandLine.items, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
      run_.startError = GetLastError();
      return;
    }
    run_.started = true;
    run_.processId = pi.dwProcessId;
    CloseHandle(pi.hThread);
    const DWORD startTick = GetTickCount();
    while (WaitForSingleObject(pi.hProcess, 15) == WAIT_TIMEOUT) {
      PollWindows();
      if (GetTickCount() - startTick > timeoutMs_ && !run_.timedOut) {
        run_.timedOut = true;
        TerminateProcess(pi.hProcess, 0xDEAD);
      }
    }
    run_.runMs = GetTickCount() - startTick;
    run_.exited = GetExitCodeProcess(pi.hProcess, &run_.exitCode) != 0;
    CloseHandle(pi.hProcess);
  }

 private:
  Answered* FindAnswered(HWND dialog) {
    for (size_t i = 0; i < answered_.count; ++i)
      if (answered_.items[i].dialog == dialog) return &answered_.items[i];
    return nullptr;
  }

  // Finds the program's boxes on the desktop, records each once, and answers it.
  void PollWindows() {
    FindContext ctx{run_.processId, {}};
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
      Box box = {};
      HWND ok = nullptr;
      if (!ReadDialog(dialog, box, ok)) continue;
      Push(run_.boxes, box);
      MarkInTrace(run_.boxes.count - 1);
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok));
      Push(answered_, Answered{dialog, GetTickCount()});
    }
    free(ctx.dialogs.items);
  }

  // "watch.exe: box N" in the trace, after the program's call that made box N.
  static void MarkInTrace(size_t index) {
    wchar_t line[40] = L"watch.exe: box ";
    char digits[12];
    const size_t n = FormatUnsigned(digits, static_cast<unsigned long>(index));
    const size_t at = static_cast<size_t>(lstrlenW(line));
    for (size_t i = 0; i < n; ++i) line[at + i] = static_cast<wchar_t>(digits[i]);
    line[at + n] = 0;
    OutputDebugStringW(line);
  }

  Run& run_;
  DWORD timeoutMs_;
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
