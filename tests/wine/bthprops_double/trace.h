// The double's call trace: one line per call, appended to the file named by
// KVR_BTH_DOUBLE_TRACE (a Windows path), in the order the calls were made.
#pragma once

namespace kvr::bthdouble {

// Opens the trace file; later lines are dropped when it cannot be opened.
void openTrace();
// Appends one line, formatted like printf, with a line ending.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same at process exit, where a thread that the system ended may hold
// the trace's lock: the line is dropped then, never waited for.
void traceAtExit(const char* line);

}  // namespace kvr::bthdouble
