// The tests' way into a companion link's fields, which the library itself
// reaches only through the link's operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pipe/pipe_manager.h"

namespace kvr::test {

struct PipeManagerPeer {
  static PipeLink& pipe(PipeManager& p) { return p.m_pipe; }
  // The handshake code of the last handshake, nine digits.
  static const char* code(const PipeManager& p) { return p.m_code; }
  static std::atomic<bool>& stop(PipeManager& p) { return p.m_stop; }
  // Command messages dropped in the stall of the open pipe; -1 with none open.
  static int32_t droppedCommands(PipeManager& p) {
    const PipeLink::Ref open = p.m_pipe.acquire();
    return open != nullptr ? open->commands_dropped.load() : -1;
  }
  // The watcher's reply buffer: replySize(p) bytes and a terminator.
  static char* reply(PipeManager& p) { return p.m_reply; }
  static int32_t replySize(const PipeManager& p) { return p.m_reply_size; }
  // The watcher's steps, one at a time.
  static int32_t readReply(PipeManager& p) { return p.readReply(); }
  static bool isValidReply(PipeManager& p, const char* text) { return p.isValidReply(text); }
  static int32_t writeMessage(PipeManager& p, const char* text, size_t length, int timeout_ms) {
    return p.writeMessage(text, length, timeout_ms);
  }
  static std::string joinFields(const char* a, const char* b) {
    return PipeManager::joinFields(a, b);
  }
  static int32_t replyBattery(const char* reply) { return PipeManager::replyBattery(reply); }
  // One command message as buildCommandMessage leaves it, the NUL included.
  static std::string commandMessage(PipeManager& p, uint8_t kind, uint8_t power, float seconds,
                                    int32_t channel) {
    MutexLock lock(p.m_message_lock);
    const size_t length = p.buildCommandMessage(kind, power, seconds, channel);
    return std::string(p.m_message, length);
  }
};

}  // namespace kvr::test
