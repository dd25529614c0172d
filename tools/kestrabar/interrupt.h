// Ctrl-C and requests to terminate: they set a flag that the tool's waits
// look at, so that a command can clean up (stop a rumble) before it ends.
#pragma once

namespace kestrabar {

// From now on SIGINT and SIGTERM (on POSIX also SIGHUP, on Windows the
// closing of the console window) only set the flag.
void catchInterrupts();
bool interrupted();
// The signal that came (SIGINT, SIGTERM, ...), 0 before any.
int interruptSignal();
// Back to the default handlers: a second Ctrl-C ends the tool at once.
void releaseInterrupts();
// Sleeps `seconds` of real time; false as soon as an interrupt comes.
bool sleepUnlessInterrupted(double seconds);

}  // namespace kestrabar
