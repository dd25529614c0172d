// The link to the companion application: hands the devices over when the
// companion's pipe answers, forwards routed commands as text messages, and
// gives the devices back to a new manager when the pipe breaks.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/ChannelTypes.h"
#include "platform/mutex.h"
#include "platform/pipe.h"

namespace kvr {

class PipeManager {
 public:
  // `order` and `groups` are those given at initialisation; a manager rebuilt
  // after a takeover gets them.
  PipeManager(const ChannelOrder& order, const ChannelGroups& groups);
  PipeManager(const PipeManager&) = delete;
  PipeManager& operator=(const PipeManager&) = delete;

  void watchPipe();
  int32_t openPipe();
  void goBackToBluetooth();
  // Builds and writes one command message (under m_message_lock).
  void sendCommandMessage(uint8_t kind, uint8_t power, float seconds, int32_t channel);

  std::atomic<bool> m_redirected{false};
  platform::PipeTimeouts m_timeouts{100, 100, 500, 100, 100};
  int32_t m_wait_s = 5;
  std::atomic<int32_t> m_remote_battery{0};
  int32_t m_reply_size = 512;
  std::atomic<platform::PipeHandle> m_pipe{platform::kInvalidPipe};
  const char16_t* m_pipe_name = nullptr;
  char m_message_kind[4] = {'9', '7', '8', 0};
  char m_code[10] = {};
  Mutex m_message_lock;
  char* m_message KVR_GUARDED_BY(m_message_lock) = nullptr;  // 17 bytes
  char* m_reply = nullptr;                                   // m_reply_size + 1 bytes
  std::atomic<bool> m_stop{false};

  // Channel order and forced-device groups given at initialisation.
  ChannelOrder m_init_order{};
  ChannelGroups m_init_groups;
};

}  // namespace kvr
