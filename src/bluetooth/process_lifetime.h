// Managers and device records are never freed: detached threads and host
// pointers may refer to them for the rest of the process. Every one is noted
// here as well, so a torn-down manager, or a record no list holds any more,
// stays referenced (leak checkers then see it as kept, not lost).
#pragma once

namespace kvr {

void keepForProcessLife(const void* object);

}  // namespace kvr
