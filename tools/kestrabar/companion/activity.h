// What the companion has seen, for its page: the games connected and the
// commands each sent, the commands each device was sent in the last 10 s,
// and the events of the library. Every thread of the companion records
// here; the page reads a copy. One mutex guards it all and is held only to
// copy or append, never across a call into the library or any I/O.
#pragma once

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kestrabar {

// One command as a device was sent it.
struct DeviceCommand {
  std::chrono::steady_clock::time_point when;
  int kind = 0;  // 0 kick, 1 rumble
  int power = 0;
  int duration_ms = 0;  // a timed rumble's length; 0 for none
};

class Activity {
 public:
  // How long the commands of each device are kept for the picture.
  static constexpr std::chrono::seconds kWindow{10};

  // A game connected; returns its number (1, 2, ...).
  int gameConnected(uint32_t process_id);
  void gameDisconnected(int game);
  // A command (or a refused message) of `game`, in readable form, for the
  // page's list.
  void gameMessage(int game, const std::string& text);
  // A command reached `devices` (their names).
  void commandSent(const std::vector<std::string>& devices, const DeviceCommand& command);
  // One line for the page's event list; also numbered so the page takes
  // only what it has not seen.
  void event(const std::string& text);

  // games, activity (seconds before now) and the events after `after_event`.
  Json::Value toJson(uint64_t after_event) const;

 private:
  struct Game {
    int number = 0;
    uint32_t process_id = 0;
    bool connected = true;
    uint64_t messages = 0;
    std::deque<std::string> recent;  // the latest messages, newest last
  };
  struct DeviceTrace {
    std::string name;
    std::deque<DeviceCommand> commands;
  };

  void dropOld(std::chrono::steady_clock::time_point now);

  mutable std::mutex m_mutex;
  std::vector<Game> m_games;          // guarded by m_mutex
  std::vector<DeviceTrace> m_traces;  // guarded by m_mutex
  std::deque<std::string> m_events;   // guarded by m_mutex
  uint64_t m_events_before = 0;       // events dropped from the front; guarded by m_mutex
};

}  // namespace kestrabar
