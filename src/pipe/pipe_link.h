// The open pipe to the companion application, shared by the watcher and by
// the host threads that write command messages, and what its command
// writes have met.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "platform/pipe.h"

namespace kvr {

// One open pipe and what its command writes have met.
struct OpenPipe {
  explicit OpenPipe(platform::PipeHandle h) : handle(h) {}
  platform::PipeHandle handle;
  // Set when a command write ran out of time: a companion that stopped
  // reading would hold every export for its full limit. Until the pipe
  // takes a write again, commands are tried without waiting and dropped.
  std::atomic<bool> commands_stalled{false};
  std::atomic<int32_t> commands_dropped{0};  // since the stall began
  // The pipe took a write: a stall is over, and its count is logged.
  void tookWrite();
};

// The open pipe, shared by the watcher and by host threads that write
// command messages. Each user holds a reference for the length of one call;
// the handle is closed when the last one is done, so a writer can never hit
// a descriptor number that was closed and reused meanwhile. A new pipe
// starts with no stall: the stall of the last one ends with it.
class PipeLink {
 public:
  using Ref = std::shared_ptr<OpenPipe>;

  // Closes any previous handle and holds `handle` instead.
  void replace(platform::PipeHandle handle);
  // Lets go of the handle; it is closed by its last user.
  void close();
  bool valid() const;
  // Null when no pipe is open.
  Ref acquire() const;

 private:
  mutable Mutex m_lock;
  Ref m_owned KVR_GUARDED_BY(m_lock);
};

}  // namespace kvr
