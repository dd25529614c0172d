// A mutex that clang's thread-safety analysis understands.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace kvr {

class KVR_CAPABILITY("mutex") Mutex {
 public:
  void lock() KVR_ACQUIRE() { m_impl.lock(); }
  void unlock() KVR_RELEASE() { m_impl.unlock(); }
  // For callers that need a std::mutex itself, such as std::unique_lock; locking through it is not
  // seen by the analysis.
  std::mutex& native() { return m_impl; }

 private:
  std::mutex m_impl;
};

class KVR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KVR_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() KVR_RELEASE() { m_mutex.unlock(); }
  // A copy would unlock the same mutex a second time.
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  // A reference, so the mutex must outlive the guard.
  Mutex& m_mutex;
};

}  // namespace kvr
