/*
 * Accepts games on the companion pipe and answers each on a thread of its own. `start` opens the
 * server and runs `acceptLoop`, which hands each connection from another process to `serve`; there
 * a handshake gets a reply with the battery level, and a command goes to the relay, whose text is
 * printed and put in the activity. The threads share `m_stop`, which they look at between waits of
 * `kPollMs`, so `stop` ends them by setting it and joining. It is never cleared: a stopped service
 * accepts no more games.
 */
#include "companion/pipe_service.h"

#include <cstdio>

#include "console.h"
#include "pipe/companion_message.h"
#include "platform/pipe.h"

namespace kestrabar {

namespace {

// How often the service's threads look at the stop flag, in milliseconds.
constexpr int kPollMs = 100;
// A reply that cannot be written within this long is given up.
constexpr int kReplyWriteMs = 1000;
// Longer than any message of the library, so an oversized one is read
// whole (and refused) instead of failing the read.
constexpr size_t kMessageCapacity = 1024;

std::string gameLabel(int game) { return "game " + std::to_string(game); }

}  // namespace

bool PipeService::start(const std::string& name, std::string* error) {
  m_server = kvr::platform::pipeServerCreate(name.c_str());
  if (m_server == kvr::platform::kInvalidPipeServer) {
    *error = "cannot serve the companion pipe " + name + " (error " +
             std::to_string(kvr::platform::pipeServerLastError()) +
             "; is another companion running?)";
    return false;
  }
  m_acceptor = std::thread([this] { acceptLoop(); });
  return true;
}

// The order matters: once the acceptor is joined nobody adds to `m_clients`, so the swap takes
// every client, and the server handle is closed only when no thread uses it. A second call, as
// from the destructor, finds nothing to join and no handle to close.
void PipeService::stop() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::unique_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(m_clients_mutex);
    clients.swap(m_clients);
  }
  for (auto& client : clients) {
    if (client->thread.joinable()) client->thread.join();
  }
  if (m_server != kvr::platform::kInvalidPipeServer) {
    kvr::platform::pipeServerClose(m_server);
    m_server = kvr::platform::kInvalidPipeServer;
  }
}

void PipeService::reapClients() {
  std::vector<std::unique_ptr<Client>> finished;
  {
    // Only the list is changed under the lock; the joins come after it. `done` is the last thing a
    // client's thread sets, so a join waits just for that thread to return.
    std::lock_guard<std::mutex> lock(m_clients_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& client : finished) client->thread.join();
}

void PipeService::acceptLoop() {
  while (!m_stop) {
    reapClients();
    const kvr::platform::PipeHandle pipe = kvr::platform::pipeServerAccept(m_server, kPollMs);
    if (pipe == kvr::platform::kInvalidPipe) continue;
    const uint32_t process_id = kvr::platform::pipeServerClientProcessId(pipe);
    // An id of 0 never counts as the companion itself: such a connection is served as a game.
    if (process_id != 0 && process_id == kvr::platform::currentProcessId()) {
      // The companion's own library looks at the pipe, finds its own
      // process serving it and stays on Bluetooth.
      say("companion : own library found its own pipe; it keeps the devices on Bluetooth\n");
      kvr::platform::pipeClose(pipe);
      continue;
    }
    auto client = std::make_unique<Client>();
    Client* raw = client.get();
    // The thread keeps the bare pointer, which stays good when the `unique_ptr` moves into the
    // list or out of it: the Client stays where it is and is destroyed only after its join.
    raw->thread = std::thread([this, pipe, process_id, raw] {
      serve(pipe, process_id);
      raw->done = true;
    });
    std::lock_guard<std::mutex> lock(m_clients_mutex);
    m_clients.push_back(std::move(client));
  }
}

void PipeService::serve(kvr::platform::PipeHandle pipe, uint32_t process_id) {
  const int game = m_activity.gameConnected(process_id);
  const std::string label = gameLabel(game);
  say("companion : " + label + " connected (process " + std::to_string(process_id) + ")\n");
  m_activity.event(label + " connected (process " + std::to_string(process_id) + ")");
  CommandRelay::Connection connection;
  char message[kMessageCapacity];
  while (!m_stop) {
    const int length = kvr::platform::pipeRead(pipe, message, sizeof message, kPollMs);
    if (length < 0) {
      // A timeout is the idle case and only brings the loop back to `m_stop`; an error that is
      // neither this nor an oversized message ends the connection.
      if (kvr::platform::pipeLastErrorIsTimeout()) continue;
      if (kvr::platform::pipeLastErrorIsTooLong()) {
        say("companion : " + label + ": a message longer than " + std::to_string(sizeof message) +
            " bytes ignored\n");
        m_activity.gameMessage(game, "oversized message ignored");
        continue;
      }
      break;
    }
    const auto size = static_cast<size_t>(length);
    const kvr::CompanionMessage parsed = kvr::parseCompanionMessage(message, size);
    if (parsed.type == kvr::CompanionMessage::Type::kHandshake) {
      const std::string reply = kvr::companionReply(parsed.code, m_battery());
      // The size counts the end zero, so the reply goes out with it.
      if (!kvr::platform::pipeWrite(pipe, reply.c_str(), reply.size() + 1, kReplyWriteMs)) {
        say("companion : " + label + ": reply failed (error " +
            std::to_string(kvr::platform::pipeLastError()) + ")\n");
        break;
      }
      // Handshakes come every few seconds: the page lists the commands only.
      continue;
    }
    if (parsed.type == kvr::CompanionMessage::Type::kMalformed) {
      const size_t shown = std::min<size_t>(size, 32);
      say("companion : " + label + ": malformed message of " + std::to_string(size) +
          " bytes ignored [" + kvr::messageHex(message, shown) + (shown < size ? " ..." : "") +
          "]\n");
      m_activity.gameMessage(game, "malformed message of " + std::to_string(size) + " bytes");
      continue;
    }
    std::string done;
    const bool relayed = m_relay.relay(connection, parsed, &done);
    std::string line = "companion : " + label + ": ";
    line += relayed ? "[" : "refused [";
    line += kvr::messageHex(message, size);
    line += "] ";
    line += done;
    line += "\n";
    say(line);
    m_activity.gameMessage(game, done);
  }
  // Every way out of the loop leads here, so the pipe is closed and the game marked as gone just
  // once.
  kvr::platform::pipeClose(pipe);
  m_activity.gameDisconnected(game);
  m_activity.event(label + " left");
  say("companion : " + label + " left\n");
}

}  // namespace kestrabar
