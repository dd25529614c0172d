/*
 * Runs a small HTTP server on its own thread and turns the page's requests into calls on the
 * library, the relay and the activity log. A request passes guard first, then its route; a POST
 * also passes readBody before its handler, and the outcome goes back through reply as JSON. The
 * device list is not kept here: state, assign and test fetch it again for each request. Handlers
 * run on the server's threads, so start sets m_access and m_token before the thread exists, and
 * stop joins it before the members go away.
 */
#include "companion/web_server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "companion/web_page.h"
#include "console.h"
#include "diagnosis.h"
#include "session.h"

namespace kestrabar {

namespace {

// The most devices the page shows.
constexpr int kMaxDevices = 64;
// Requests carry a few short fields; anything bigger is refused (413).
constexpr size_t kMaxBody = 4096;
// The test buttons' commands.
constexpr uint8_t kTestKickPower = 200;
constexpr uint8_t kTestRumblePower = 150;
constexpr float kTestRumbleSeconds = 0.5f;

// The status picks the member name: 200 gives {"done": text}, 409 gives {"error": text}, so the
// page can tell success from failure by the body alone.
void reply(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  Json::Value body(Json::objectValue);
  body[status < 400 ? "done" : "error"] = text;
  response.set_content(writeJson(body), "application/json");
}

// The body of a write: a JSON object, or a 4xx answer.
bool readBody(const httplib::Request& request, httplib::Response& response, Json::Value* body) {
  // rfind with position 0 tests only the start of the header, so "application/json; charset=utf-8"
  // passes too. A missing header reads as an empty string and gets 415.
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    reply(response, 415, "the body must be application/json");
    return false;
  }
  // Arrays and bare values are refused as well: the handlers look members up by name, which a
  // Json::Value allows only on an object or null.
  if (!parseJson(request.body, body) || !body->isObject()) {
    reply(response, 400, "the body is not a JSON object");
    return false;
  }
  return true;
}

// Every registered device, as the library sees it now.
std::vector<KestrabarDeviceInfo> devices(const Library& library) {
  // The library fills a caller-owned array, so it is allocated at full length, with each entry's
  // size set before the call, and cut to the returned count afterwards.
  std::vector<KestrabarDeviceInfo> infos(kMaxDevices);
  for (KestrabarDeviceInfo& info : infos) info.size = sizeof info;
  const int32_t count =
      library.ext().GetDevices != nullptr ? library.ext().GetDevices(infos.data(), kMaxDevices) : 0;
  // The clamp keeps the count within the array: -1 becomes 0 and 70 becomes 64, so resize never
  // adds entries that the library did not fill.
  infos.resize(static_cast<size_t>(std::clamp(count, 0, kMaxDevices)));
  return infos;
}

// Returns the position in kAssignable, not the channel id. Both "none" and an unknown key give -1,
// so the caller has to tell those two apart.
int assignableIndexOf(const std::string& key) {
  for (size_t k = 0; k < kvr::kAssignable.size(); ++k) {
    if (key == kvr::kAssignable[k].key) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

// Writes one name per line, with a "|" line between channels. Lists {"A B"}, {} and {"C"} at the
// start give "A_B", "|", "|", "C": an empty channel still gets its separator, because position
// alone says which channel a name belongs to. The output text is assigned only on success.
bool channelsFileText(const std::vector<std::string> lists[kvr::kAssignableChannels],
                      std::string* text, std::string* error) {
  std::string out;
  for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
    if (k > 0) out += "|\n";
    for (const std::string& name : lists[k]) {
      std::string word = name;
      for (char& c : word) {
        const bool other_space = c != ' ' && std::isspace(static_cast<unsigned char>(c));
        // Spaces are stored as '_', so a name with a real '_' would be ambiguous: "A B" and "A_B"
        // would both become "A_B".
        if (c == '_' || other_space) {
          *error = "the name '" + name +
                   "' cannot be written to Channels.txt (it holds a '_' or white space other than "
                   "spaces)";
          return false;
        }
        if (c == ' ') c = '_';
      }
      // An empty name would leave a blank line, and a lone "|" would look like the separator and
      // shift the names after it to the next channel.
      if (word.empty() || word == "|") {
        *error = "the name '" + name + "' cannot be written to Channels.txt";
        return false;
      }
      out += word + "\n";
    }
  }
  *text = out;
  return true;
}

WebServer::WebServer(const Library& library, CommandRelay& relay, Activity& activity,
                     std::atomic<bool>& quit)
    : m_library(library),
      m_relay(relay),
      m_activity(activity),
      m_quit(quit),
      m_server(std::make_unique<httplib::Server>()) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start(const WebOptions& options, std::string* error) {
  m_options = options;
  m_token = randomToken();
  m_server->set_payload_max_length(kMaxBody);
  // At ten polls a second, 1000 requests let one connection last about 100 seconds before the
  // browser has to open another.
  m_server->set_keep_alive_max_count(1000);
  int port = options.port;
  // Binding happens here rather than on the thread, so a failure can be returned to the caller and
  // a port chosen by the system is known before PageAccess is built with it.
  if (port == 0) {
    port = m_server->bind_to_any_port(options.address);
  } else if (!m_server->bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port <= 0) {
    *error = "cannot listen on " + options.address + ":" + std::to_string(options.port) + " (" +
             std::strerror(errno) + ")";
    return false;
  }
  // This must precede the thread: guard dereferences m_access on the first request that arrives.
  m_access = std::make_unique<PageAccess>(options.address, port, m_token);
  routes();
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  return true;
}

void WebServer::stop() {
  // Not joinable means never started or already stopped, which makes a second call, or the
  // destructor after an explicit stop, harmless. It must not be called from a request handler,
  // since join would then wait for the very request that is calling it.
  if (!m_thread.joinable()) return;
  m_server->stop();
  m_thread.join();
}

// Empty until start has succeeded, because m_access is created only after the bind. The token in
// the query is what guard later reads as query_token.
std::string WebServer::url() const {
  return m_access ? m_access->origin() + "/?token=" + m_token : std::string();
}

// Headers the request lacks arrive as empty strings, and PageAccess decides on the whole set. On
// refusal the 403 is already in the response, so the caller must only stop the routing.
bool WebServer::guard(const httplib::Request& request, httplib::Response& response) {
  AccessRequest access;
  access.method = request.method;
  access.host = request.get_header_value("Host");
  access.origin = request.get_header_value("Origin");
  access.fetch_site = request.get_header_value("Sec-Fetch-Site");
  access.query_token = request.get_param_value("token");
  access.cookie = request.get_header_value("Cookie");
  const AccessDecision decision = m_access->check(access);
  if (!decision.allowed) {
    say("companion : page: refused " + request.method + " " + request.path + ": " +
        decision.reason + "\n");
    reply(response, 403, "refused: " + decision.reason);
    return false;
  }
  if (decision.set_cookie) response.set_header("Set-Cookie", m_access->cookie());
  // The page is never framed, cached, or told to another site.
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; frame-ancestors 'none'; form-action 'none'");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  // With nosniff the browser accepts a script or style sheet only under a matching content type,
  // so the types given in routes() matter.
  response.set_header("X-Content-Type-Options", "nosniff");
  return true;
}

Json::Value WebServer::state(uint64_t after_event) const {
  Json::Value root = m_activity.toJson(after_event);
  KestrabarStatus status{};
  status.size = sizeof status;
  m_library.status(&status);
  root["state"] = stateName(status.state);
  root["reason"] = status.reason;
  // Assigning an array value first makes the page receive [] rather than null when there are no
  // devices.
  Json::Value& list = root["devices"] = Json::Value(Json::arrayValue);
  for (const KestrabarDeviceInfo& info : devices(m_library)) {
    Json::Value device(Json::objectValue);
    device["name"] = info.name;
    device["linked"] = info.linked;
    device["battery_read"] = info.battery_read;
    device["battery"] = info.battery;
    Json::Value& channels = device["channels"] = Json::Value(Json::arrayValue);
    for (const kvr::AssignableChannel& channel : kvr::kAssignable) {
      // The channels field is a bit mask, so one device can be listed under several channels, or
      // under none.
      if ((info.channels & kvr::channelBit(channel.id)) != 0) channels.append(channel.key);
    }
    list.append(device);
  }
  root["can_save"] = !m_options.channels_file.empty();
  // What the games are told (GetBatteryLevel) and the library's own channel
  // document (ListChannels).
  root["battery"] = m_library.api().GetBatteryLevel();
  Json::Value channels;
  // If the library's text does not parse, the member is left out and the rest of the state is
  // still sent.
  if (parseJson(m_library.listChannels(), &channels)) root["ListChannels"] = channels;
  return root;
}

// Moves a device by rebuilding the whole channel document from the library's current lists. With
// lists {A, B} and {C}, assigning A to the second gives {B} and {C, A}; "none" gives {B} and {C}.
void WebServer::assign(const Json::Value& body, httplib::Response& response) {
  // A missing or non-string member becomes "", which the check below refuses, so asString never
  // meets an object or array.
  const std::string name = body["device"].isString() ? body["device"].asString() : "";
  const std::string key = body["channel"].isString() ? body["channel"].asString() : "";
  const int index = assignableIndexOf(key);
  if (name.empty() || (index < 0 && key != "none")) {
    reply(response, 400, "give a device and a channel (one of the six, or none)");
    return;
  }
  const std::vector<KestrabarDeviceInfo> infos = devices(m_library);
  if (std::none_of(infos.begin(), infos.end(),
                   [&name](const KestrabarDeviceInfo& info) { return name == info.name; })) {
    reply(response, 404, "no registered device is named '" + name + "'");
    return;
  }
  std::vector<std::string> lists[kvr::kAssignableChannels];
  if (!parseChannels(m_library.listChannels(), lists)) {
    reply(response, 409, "the library holds no channels now");
    return;
  }
  Json::Value document(Json::objectValue);
  Json::Value& channels = document["channels"] = Json::Value(Json::objectValue);
  for (size_t k = 0; k < kvr::kAssignableChannels; ++k) {
    Json::Value& entries = channels[kvr::kAssignable[k].key] = Json::Value(Json::arrayValue);
    for (const std::string& listed : lists[k]) {
      // The name is dropped from every list before being added to the chosen one, so it ends up
      // there once, even if it was already in that list.
      if (listed == name) continue;
      Json::Value entry(Json::objectValue);
      entry["name"] = listed;
      entries.append(entry);
    }
    // For "none" the index is -1, which matches no k, so the device is only removed.
    if (static_cast<int>(k) == index) {
      Json::Value entry(Json::objectValue);
      entry["name"] = name;
      entries.append(entry);
    }
  }
  if (!m_library.api().InitChannels(writeJson(document).c_str())) {
    reply(response, 409, "the library refused the assignment");
    return;
  }
  m_activity.event(name + " assigned to " + key);
  reply(response, 200, name + " is in " + key);
}

void WebServer::save(httplib::Response& response) {
  if (m_options.channels_file.empty()) {
    reply(response, 409, "no Channels.txt was named on the command line (--channels-file)");
    return;
  }
  std::vector<std::string> lists[kvr::kAssignableChannels];
  if (!parseChannels(m_library.listChannels(), lists)) {
    reply(response, 409, "the library holds no channels now");
    return;
  }
  std::string text;
  std::string error;
  // The text is complete before the file is opened, because opening truncates it: a name that
  // cannot be written leaves the old file as it was.
  if (!channelsFileText(lists, &text, &error)) {
    reply(response, 422, error);
    return;
  }
  std::ofstream out(m_options.channels_file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so a write error such as a full disk may show only now; the
  // stream is therefore tested after the close.
  out.close();
  if (!out) {
    reply(response, 500, "cannot write " + m_options.channels_file + ": " + std::strerror(errno));
    return;
  }
  m_activity.event("channels saved to " + m_options.channels_file);
  reply(response, 200, "saved to " + m_options.channels_file);
}

void WebServer::test(const Json::Value& body, httplib::Response& response) {
  const std::string action = body["action"].isString() ? body["action"].asString() : "";
  // This action returns before the channel check, so its body needs a device name but no channel.
  if (action == "device") {
    const std::string name = body["device"].isString() ? body["device"].asString() : "";
    for (const KestrabarDeviceInfo& info : devices(m_library)) {
      if (name != info.name) continue;
      m_library.api().TestDevice(info.device);
      m_relay.noteTest(name);
      reply(response, 200, "TestDevice(" + name + ")");
      return;
    }
    reply(response, 404, "no registered device is named '" + name + "'");
    return;
  }
  const Json::Value& channel_value = body["channel"];
  // isInt comes first so that asInt is never called on a missing value, a string or 1.5; all of
  // these get the 400.
  if (!channel_value.isInt() || channel_value.asInt() < kvr::kChannelGlobal ||
      channel_value.asInt() > kvr::kChannelVest) {
    reply(response, 400, "the channel must be a number from 0 to 7");
    return;
  }
  const int channel = channel_value.asInt();
  if (action == "kick") {
    m_relay.kick(kTestKickPower, channel);
  } else if (action == "rumble") {
    m_relay.rumble(kTestRumblePower, kTestRumbleSeconds, channel);
  } else if (action == "shot") {
    m_relay.shot(kTestKickPower, kTestRumblePower, kTestRumbleSeconds, channel);
  } else {
    reply(response, 400, "the action must be kick, rumble, shot or device");
    return;
  }
  // Reached only after a known action was sent, so refused requests leave no event.
  m_activity.event("page: " + action + " on " + channelName(channel));
  reply(response, 200, action + " on " + channelName(channel));
}

void WebServer::routes() {
  // Runs before route matching, so unknown paths are checked too. Handled sends guard's 403 as it
  // is; Unhandled lets the matching route go on.
  m_server->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return guard(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
      });
  m_server->Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPageHtml, "text/html; charset=utf-8");
  });
  // Script and style have their own routes because the policy set in guard, default-src 'self',
  // blocks inline ones.
  m_server->Get("/page.js", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPageScript, "text/javascript; charset=utf-8");
  });
  m_server->Get("/page.css", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPageStyle, "text/css; charset=utf-8");
  });
  m_server->Get("/api/state", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string after = request.get_param_value("events");
    char* end = nullptr;
    const unsigned long long value = std::strtoull(after.c_str(), &end, 10);
    // strtoull stops at the first character it cannot use: "12" gives 12, "12x" leaves end at 'x'
    // and gets 400. A missing parameter is an empty string and counts as 0.
    if (!after.empty() && *end != '\0') {
      reply(response, 400, "events must be a count");
      return;
    }
    response.set_content(writeJson(state(value)), "application/json");
  });
  m_server->Post("/api/assign",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   Json::Value body;
                   if (readBody(request, response, &body)) assign(body, response);
                 });
  // The body's contents are not used, but it must still be a JSON object, such as {}.
  m_server->Post("/api/save", [this](const httplib::Request& request, httplib::Response& response) {
    Json::Value body;
    if (readBody(request, response, &body)) save(response);
  });
  m_server->Post("/api/test", [this](const httplib::Request& request, httplib::Response& response) {
    Json::Value body;
    if (readBody(request, response, &body)) test(body, response);
  });
  // Only sets the shared flag and answers; stopping the server from here would make its thread
  // wait for itself.
  m_server->Post("/api/quit", [this](const httplib::Request& request, httplib::Response& response) {
    Json::Value body;
    if (!readBody(request, response, &body)) return;
    m_quit = true;
    reply(response, 200, "the companion quits");
  });
}

}  // namespace kestrabar
