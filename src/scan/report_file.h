// The report in a file of its own (/out FILE): written to FILE.partial, and renamed to FILE
// only once every line of it is there, so that a reader never sees half a report. A report
// that cannot be had whole leaves no FILE.partial behind, and says why on standard error.
#pragma once

#include "platform/platform.h"

namespace hc::scan {

struct ReportFile {
  win::WCHAR name[win::MAX_PATH];     // FILE
  win::WCHAR partial[win::MAX_PATH];  // FILE.partial, where the lines go until the end
  win::HANDLE handle;                 // open on the partial file, or INVALID_HANDLE_VALUE
};

// Makes FILE.partial (anew, over one an earlier run left) and sends the lines there;
// false, after the line on standard error, when it cannot be made.
bool OpenReportFile(const win::WCHAR* name, ReportFile& file);
// Closes the partial file and renames it to FILE when the report was `made` and every
// line of it written, else removes it; false when the report is not whole under FILE,
// after a line on standard error unless the report was not made (the caller says why).
// FILE from an earlier run stays as it was unless the new report replaces it.
bool CloseReportFile(ReportFile& file, bool made);

}  // namespace hc::scan
