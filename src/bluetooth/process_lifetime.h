// Managers and device records are never freed: detached threads and host
// pointers may refer to them for the rest of the process. Every one is noted
// here as well, so a torn-down manager, or a record no list holds any more,
// stays referenced (leak checkers then see it as kept, not lost).
#pragma once

namespace kvr {

void keepForProcessLife(const void* object);

class KestrabarVRDevice;

// Adds a new record to the process-wide list of records, which takes no
// lock: the exit of the process walks it where no lock may be taken.
void listForProcessExit(KestrabarVRDevice* device);

// The exit of the process: every linked device gets the rumble stop as its
// last packet, so none rumbles on while nobody drives it. With
// `others_gone` (Windows, at process termination) it uses no lock at all.
void stopDevicesAtExit(bool others_gone);

}  // namespace kvr
