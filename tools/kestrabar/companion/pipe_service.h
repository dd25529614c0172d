// The companion pipe, served for the games: every game that connects gets
// its own connection and thread (on Windows its own pipe instance), so
// several games may be connected at once and each is answered on its own.
// Handshakes are answered with the reply the library accepts and the
// companion's battery level; commands go to the relay; anything else is
// logged and ignored.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "companion/activity.h"
#include "companion/relay.h"
#include "platform/pipe_server.h"

namespace kestrabar {

class PipeService {
 public:
  PipeService(CommandRelay& relay, Activity& activity, std::function<int()> battery)
      : m_relay(relay), m_activity(activity), m_battery(std::move(battery)) {}
  PipeService(const PipeService&) = delete;
  PipeService& operator=(const PipeService&) = delete;
  ~PipeService() { stop(); }

  // Starts serving `name`; false with the reason in `error`.
  bool start(const std::string& name, std::string* error);
  // Closes every game's connection and the pipe; each game then goes back
  // to Bluetooth. Returns when every thread of the service has ended.
  void stop();

 private:
  struct Client {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void acceptLoop();
  void serve(kvr::platform::PipeHandle pipe, uint32_t process_id);
  // Joins the threads of games that left.
  void reapClients();

  CommandRelay& m_relay;
  Activity& m_activity;
  std::function<int()> m_battery;
  kvr::platform::PipeServerHandle m_server = kvr::platform::kInvalidPipeServer;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_clients_mutex;
  std::vector<std::unique_ptr<Client>> m_clients;  // guarded by m_clients_mutex
};

}  // namespace kestrabar
