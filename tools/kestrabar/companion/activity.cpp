/*
 * Records which games are connected, their latest messages, the commands sent to each device and a
 * list of events, and renders it all as JSON. The public methods lock m_mutex, so they may be
 * called from different threads. The number gameConnected returns is the key for a game's later
 * calls. A reader passes the event_count of one toJson result as after_event to the next and gets
 * only newer events.
 */
#include "companion/activity.h"

#include <algorithm>

namespace kestrabar {

namespace {

using Clock = std::chrono::steady_clock;

// The page lists this many messages per game and this many events.
constexpr size_t kRecentMessages = 20;
constexpr size_t kKeptEvents = 200;
// A device's trace never holds more than this, whatever a game sends.
constexpr size_t kMaxTrace = 4096;
// Games that left are listed until this many have.
constexpr size_t kKeptGames = 32;

}  // namespace

int Activity::gameConnected(uint32_t process_id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Games are appended in number order, so the last one holds the highest number.
  const int number = m_games.empty() ? 1 : m_games.back().number + 1;
  Game game;
  game.number = number;
  game.process_id = process_id;
  m_games.push_back(std::move(game));
  if (m_games.size() > kKeptGames) {
    const auto gone =
        std::find_if(m_games.begin(), m_games.end(), [](const Game& g) { return !g.connected; });
    // Drops the longest-listed game that has left. If all are still connected nothing is erased,
    // so the list can grow past kKeptGames.
    if (gone != m_games.end()) m_games.erase(gone);
  }
  return number;
}

void Activity::gameDisconnected(int game) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Game& g : m_games) {
    if (g.number == game) g.connected = false;
  }
}

void Activity::gameMessage(int game, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Game& g : m_games) {
    if (g.number != game) continue;
    ++g.messages;
    g.recent.push_back(text);
    if (g.recent.size() > kRecentMessages) g.recent.pop_front();
  }
}

void Activity::commandSent(const std::vector<std::string>& devices, const DeviceCommand& command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::string& name : devices) {
    auto trace = std::find_if(m_traces.begin(), m_traces.end(),
                              [&name](const DeviceTrace& t) { return t.name == name; });
    if (trace == m_traces.end()) {
      m_traces.push_back({name, {}});
      trace = m_traces.end() - 1;
    }
    trace->commands.push_back(command);
    if (trace->commands.size() > kMaxTrace) trace->commands.pop_front();
  }
  // Prunes the traces of all devices, not just those addressed, measured from this command's time.
  dropOld(command.when);
}

void Activity::event(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.push_back(text);
  if (m_events.size() > kKeptEvents) {
    m_events.pop_front();
    ++m_events_before;
  }
}

// Takes no lock, so the caller must hold m_mutex. It stops at the first command still in the
// window; shorter ones that ended behind a long rumble stay stored, and toJson filters them out.
void Activity::dropOld(Clock::time_point now) {
  for (DeviceTrace& trace : m_traces) {
    // A rumble that began before the window may still be running in it.
    while (!trace.commands.empty() &&
           trace.commands.front().when +
                   std::chrono::milliseconds(trace.commands.front().duration_ms) <
               now - kWindow) {
      trace.commands.pop_front();
    }
  }
}

Json::Value Activity::toJson(uint64_t after_event) const {
  const Clock::time_point now = Clock::now();
  Json::Value root(Json::objectValue);
  std::lock_guard<std::mutex> lock(m_mutex);
  Json::Value& games = root["games"] = Json::Value(Json::arrayValue);
  for (const Game& g : m_games) {
    Json::Value game(Json::objectValue);
    game["number"] = g.number;
    game["process"] = g.process_id;
    game["connected"] = g.connected;
    game["messages"] = static_cast<Json::UInt64>(g.messages);
    Json::Value& recent = game["recent"] = Json::Value(Json::arrayValue);
    for (const std::string& text : g.recent) recent.append(text);
    games.append(game);
  }
  Json::Value& traces = root["activity"] = Json::Value(Json::objectValue);
  for (const DeviceTrace& trace : m_traces) {
    Json::Value& list = traces[trace.name] = Json::Value(Json::arrayValue);
    for (const DeviceCommand& c : trace.commands) {
      const double ago = std::chrono::duration<double>(now - c.when).count();
      // Needed because dropOld runs only when a command is sent. Both sides are in milliseconds:
      // with a 10 s window, a 500 ms command is listed until 10.5 s after its start.
      if (ago * 1000 > static_cast<double>(kWindow.count()) * 1000 + c.duration_ms) continue;
      Json::Value entry(Json::objectValue);
      entry["ago"] = ago;
      entry["kind"] = c.kind;
      entry["power"] = c.power;
      entry["ms"] = c.duration_ms;
      list.append(entry);
    }
  }
  Json::Value& events = root["events"] = Json::Value(Json::arrayValue);
  // Event numbers count from the first event ever, so dropped ones are subtracted for the index.
  // With 50 dropped and 200 kept, after_event 0 starts at 50, 240 returns the last ten, and 250
  // returns none.
  const uint64_t first = std::max(after_event, m_events_before);
  for (uint64_t n = first; n < m_events_before + m_events.size(); ++n) {
    events.append(m_events[static_cast<size_t>(n - m_events_before)]);
  }
  root["event_count"] = static_cast<Json::UInt64>(m_events_before + m_events.size());
  return root;
}

}  // namespace kestrabar
