// The companion's local web page: state, devices, channel assignment, test
// buttons, games, the live picture of the commands and the events. Served
// by cpp-httplib on one address (127.0.0.1 unless the player names
// another); every request passes PageAccess first. The only file it ever
// writes is the Channels.txt named on the command line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "companion/activity.h"
#include "companion/page_access.h"
#include "companion/relay.h"
#include "library.h"
#include "protocol/channel_model.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kestrabar {

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 0;               // 0: a free port
  std::string channels_file;  // where "Save" writes; "" when none was named
};

class WebServer {
 public:
  WebServer(const Library& library, CommandRelay& relay, Activity& activity,
            std::atomic<bool>& quit);
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Binds and starts serving; false with the reason in `error`.
  bool start(const WebOptions& options, std::string* error);
  void stop();
  // The URL to open, with the token.
  std::string url() const;

 private:
  void routes();
  // False, with the refusal in `response`, for a request PageAccess refuses.
  bool guard(const httplib::Request& request, httplib::Response& response);
  Json::Value state(uint64_t after_event) const;
  void assign(const Json::Value& body, httplib::Response& response);
  void save(httplib::Response& response);
  void test(const Json::Value& body, httplib::Response& response);

  const Library& m_library;
  CommandRelay& m_relay;
  Activity& m_activity;
  std::atomic<bool>& m_quit;
  WebOptions m_options;
  std::unique_ptr<PageAccess> m_access;
  std::string m_token;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
};

// The text of a Channels.txt that pins the names of `lists` (one per
// assignable channel, in id order); false with the reason in `error` for a
// name that the file cannot hold (a '_', other white space, or "|").
bool channelsFileText(const std::vector<std::string> lists[kvr::kAssignableChannels],
                      std::string* text, std::string* error);

}  // namespace kestrabar
