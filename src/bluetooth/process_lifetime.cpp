#include "bluetooth/process_lifetime.h"

#include <vector>

#include "base/mutex.h"

namespace kvr {

void keepForProcessLife(const void* object) {
  // Allocated once and never freed, like what they hold.
  static Mutex* const lock = new Mutex;
  static auto* const kept = new std::vector<const void*>;
  MutexLock hold(*lock);
  kept->push_back(object);
}

}  // namespace kvr
