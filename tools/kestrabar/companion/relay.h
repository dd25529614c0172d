// Turns the commands of games and of the page into the library's command
// exports, on the same channel with the same power and duration, and notes
// which devices each reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/activity.h"
#include "library.h"
#include "pipe/companion_message.h"

namespace kestrabar {

class CommandRelay {
 public:
  CommandRelay(const Library& library, Activity& activity)
      : m_library(library), m_activity(activity) {}

  // What one game's connection remembers between its messages. A game's
  // KickChannel arrives as two messages, the kick and a kick of power 0;
  // KickChannel here sends both packets already, so the second message is
  // the kick's own end and is not sent again.
  struct Connection {
    bool kick_tail_due = false;
    int kick_channel = 0;
  };

  // Relays one command message. False, with the reason in `text`, for a
  // command that no library export can carry (unknown kind, power above
  // 255); otherwise `text` says what was done.
  bool relay(Connection& connection, const kvr::CompanionMessage& command, std::string* text);

  // The page's test buttons.
  void kick(uint8_t power, int channel);
  void rumble(uint8_t power, float seconds, int channel);
  void shot(uint8_t kick_power, uint8_t rumble_power, float seconds, int channel);

  // The page's TestDevice on one device: noted as its greeting rumble.
  void noteTest(const std::string& device);

  // Names of the devices that a command on `channel` reaches now.
  std::vector<std::string> devicesOf(int channel) const;

 private:
  void noteSent(int kind, int power, float seconds, int channel);

  const Library& m_library;
  Activity& m_activity;
};

}  // namespace kestrabar
