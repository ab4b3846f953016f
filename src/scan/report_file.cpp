#include "scan/report_file.h"

#include "scan/output.h"
#include "text/wtext.h"

namespace hc::scan {

namespace {

// "the report file cannot be made: \\server\scans\PC.jsonl.partial (error 3)."
void Say(const char* what, const win::WCHAR* path, win::DWORD error) {
  Line line{};
  Put(line, what);
  PutHostText(line, path);
  if (error == kShortWrite) {
    Put(line, " (a write was cut short).");
  } else {
    Put(line, " (error ");
    PutNumber(line, error);
    Put(line, ").");
  }
  ErrorLine(line);
  Release(line);
}

// Removes the partial file by the one name it has: opened as itself (a link put in its
// place goes, not what it leads to), deleted as that handle closes.
void RemovePartial(const ReportFile& file) {
  const win::HANDLE handle =
      win::report::CreateFileW(file.partial, win::DELETE, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                               win::OPEN_EXISTING,
                               win::report::FILE_FLAG_DELETE_ON_CLOSE | win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle != win::INVALID_HANDLE_VALUE) win::report::CloseHandle(handle);
}

}  // namespace

bool OpenReportFile(const win::WCHAR* name, ReportFile& file) {
  file.handle = win::INVALID_HANDLE_VALUE;
  if (!CopyBounded(file.name, win::MAX_PATH, name) || !FormatBounded(file.partial, "%s.partial", {name})) {
    ErrorLine("the report file cannot be made: its name is too long.");
    return false;
  }
  // Shared with nobody while it is written: no reader takes half a report for a whole one.
  file.handle = win::report::CreateFileW(file.partial, win::report::GENERIC_WRITE, 0,
                                         win::report::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  if (file.handle == win::INVALID_HANDLE_VALUE) {
    Say("the report file cannot be made: ", file.partial, win::GetLastError());
    return false;
  }
  OutputTo(file.handle);
  return true;
}

bool CloseReportFile(ReportFile& file, bool made) {
  // A share may tell of a write that failed only as the file closes.
  const bool closed = win::report::CloseHandle(file.handle) != 0;
  const win::DWORD closeError = closed ? 0 : win::GetLastError();
  file.handle = win::INVALID_HANDLE_VALUE;
  if (made && OutputFailed()) {
    Say("the report file cannot be written: ", file.partial, OutputError());
  } else if (made && !closed) {
    Say("the report file cannot be written: ", file.partial, closeError);
  } else if (made) {
    // A read-only report is kept: Windows refuses a rename over it, and so does the
    // scanner where the host would not (Wine).
    const win::DWORD attributes = win::report::GetFileAttributesW(file.name);
    if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY)) {
      Say("the report file cannot be renamed to ", file.name, win::ERROR_ACCESS_DENIED);
    } else {
      if (win::report::MoveFileExW(file.partial, file.name, win::MOVEFILE_REPLACE_EXISTING)) return true;
      Say("the report file cannot be renamed to ", file.name, win::GetLastError());
    }
  }
  RemovePartial(file);
  return false;
}

}  // namespace hc::scan
