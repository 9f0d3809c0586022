// The few low-level socket and decoder diagnostics that the library prints
// with printf-style texts (not through the log), on standard error. A host
// that shows its own messages instead silences them (the kelcast command
// line does unless it is verbose). Any thread.
#pragma once

namespace kelcast {

namespace KelDiagnostics {

// Prints `format` to standard error unless silenced.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetEnabled(bool enabled);
bool Enabled();

}  // namespace KelDiagnostics

}  // namespace kelcast
