// The layer's log file, openxr.log: its own lines and the library's. Opened
// at the first line without ever waiting (a FIFO or a device of that name is
// refused, and so is a link), in a folder created when missing. It stops
// growing at 8 MiB and starts afresh at a later run once over 4 MiB.
#pragma once

#include <string>

namespace kvr_xr {

// Chooses the log file for the process (the first call wins); "" for none.
void setLogPath(const std::string& path);

// One line of the layer's own ("OpenXR layer : " and `text`).
void logLine(const std::string& text);

// Text as it comes, line breaks included (the library's log lines).
void writeLog(const char* text);

}  // namespace kvr_xr
