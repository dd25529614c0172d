#include "pipe/pipe_link.h"

#include <utility>

#include "log/log.h"

namespace kvr {

namespace {

// The count of a stall of the command writes, once it is over.
void reportDroppedCommands(int32_t dropped) {
  if (dropped > 0) {
    logNarrow(LogLevel::kWarning, "Pipe dll : %d commands dropped while the companion took none\n",
              dropped);
  }
}

}  // namespace

void OpenPipe::tookWrite() {
  if (commands_stalled.exchange(false)) reportDroppedCommands(commands_dropped.exchange(0));
}

void PipeLink::replace(platform::PipeHandle handle) {
  Ref fresh;
  if (handle != platform::kInvalidPipe) {
    fresh = Ref(new OpenPipe(handle), [](OpenPipe* owned) {
      platform::pipeClose(owned->handle);
      // Given back while stalled: the stall ends with the pipe.
      reportDroppedCommands(owned->commands_dropped.load());
      delete owned;
    });
  }
  Ref old;
  {
    MutexLock lock(m_lock);
    old = std::move(m_owned);
    m_owned = std::move(fresh);
  }
  // `old` goes out of scope here, outside the lock.
}

void PipeLink::close() { replace(platform::kInvalidPipe); }

bool PipeLink::valid() const {
  MutexLock lock(m_lock);
  return m_owned != nullptr;
}

PipeLink::Ref PipeLink::acquire() const {
  MutexLock lock(m_lock);
  return m_owned;
}

}  // namespace kvr
