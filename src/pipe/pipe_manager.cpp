#include "pipe/pipe_manager.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <random>
#include <system_error>

#include "base/events.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/thread.h"
#include "protocol/protocol.h"
#include "session/session.h"

namespace kvr {

// ---- helpers ----------------------------------------------------------------

int32_t saturatingAtoi(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

namespace {

// Nine decimal digits, the first not 0, for which a valid reply exists.
void drawCode(const PipeManager& pipe, char (&code_text)[10]) {
  std::mt19937_64 engine;
  try {
    std::random_device device;
    engine.seed((static_cast<uint64_t>(device()) << 32) ^ device());
  } catch (const std::exception&) {
    engine.seed(static_cast<uint64_t>(platform::clockNowNs()) ^ platform::currentProcessId());
  }
  std::uniform_int_distribution<int64_t> digits(100000000, 999999999);
  int64_t code = 0;
  do {
    code = digits(engine);
  } while (pipe.expectedReplyCode(code) == 0);
  std::snprintf(code_text, sizeof code_text, "%09lld", static_cast<long long>(code));
}

}  // namespace

// ---- PipeManager ------------------------------------------------------------

PipeManager::PipeManager(bool start_watcher) {
  m_pipe_name = platform::pipeCompanionName();
  drawCode(*this, m_code);
  {
    MutexLock lock(m_message_lock);
    m_message = new char[17]();
  }
  m_reply = new char[static_cast<size_t>(m_reply_size) + 1]();
  if (!start_watcher) return;
  logNarrow(LogLevel::kInfo, "Pipe dll : Will start watch pipe\n");
  if (!platform::startDetachedThread([this] { watchPipe(); })) {
    // No destructor runs for an object whose constructor throws.
    releaseBuffers();
    logNarrow(LogLevel::kWarning, "Pipe dll : could not start the pipe watcher\n");
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

PipeManager::~PipeManager() { releaseBuffers(); }

void PipeManager::releaseBuffers() {
  {
    MutexLock lock(m_message_lock);
    delete[] m_message;
    m_message = nullptr;
  }
  delete[] m_reply;
  m_reply = nullptr;
}

void* PipeManager::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kLinkAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void PipeManager::operator delete(void* block) noexcept { ::operator delete(block); }

int64_t PipeManager::expectedReplyCode(int64_t code) const {
  return kvr::expectedReplyCode(m_reply_test, code);
}

std::string PipeManager::joinFields(const char* a, const char* b) {
  std::string joined(a);
  joined += '|';
  joined += b;
  return joined;
}

int PipeManager::replyTimeoutMs() const {
  return static_cast<int>(platform::clockToRealMs(2 * static_cast<int64_t>(m_wait_s) * 1000));
}

int32_t PipeManager::writeHandshake() {
  const std::string handshake = joinFields(m_message_kind, m_code);
  // The text and its NUL, as one message.
  const int32_t result = writeMessage(handshake.c_str(), handshake.size() + 1, replyTimeoutMs());
  if (result != 0) m_reply[0] = '\0';
  return result;
}

PipeManager::HandshakeResult PipeManager::exchangeHandshake() {
  if (writeHandshake() != 0) return HandshakeResult::kWriteFailed;
  if (readReply() != 0) return HandshakeResult::kNoReply;
  if (!isValidReply(m_reply)) return HandshakeResult::kInvalid;
  return HandshakeResult::kValid;
}

void PipeManager::watchPipe() {
  logNarrow(LogLevel::kInfo, "Pipe dll : Start watching for pipe\n");
  while (!m_stop) {
    try {
      // A give-back whose manager could not be built is tried again every
      // cycle until a manager exists.
      if (!m_redirected && !session::finishRebuild()) {
        logNarrow(LogLevel::kWarning, "Pipe dll : no device manager yet, trying again\n");
      }
      if (openPipe() == -1) {
        platform::sleepSeconds(m_wait_s);
        continue;
      }
      int attempt = 1;
      // A first handshake that fails takes nothing over: the pipe is let go.
      const HandshakeResult first = exchangeHandshake();
      if (first != HandshakeResult::kValid) {
        if (first == HandshakeResult::kWriteFailed) {
          logNarrow(LogLevel::kInfo, "Pipe dll : send to software continue\n");
        } else if (first == HandshakeResult::kNoReply) {
          logNarrow(LogLevel::kInfo, "wait for reply continue\n");
        }
        abandonHandshake();
        continue;
      }
      for (;;) {
        m_remote_battery = replyBattery(m_reply);
        logNarrow(LogLevel::kInfo, "Pipe dll : RemoteBattery read : %d\n", m_remote_battery.load());
        logNarrow(LogLevel::kInfo,
                  "Pipe dll : answer is valid : kestrabarvr will disconnect from this dll\n");
        if (m_stop) break;
        session::retireManager();
        setRedirected(true);
        platform::sleepSeconds(m_wait_s);
        if (m_stop) break;
        ++attempt;
        logNarrow(LogLevel::kInfo, "Pipe dll : try %d\n", attempt);
        // A later one that fails gives the devices back to Bluetooth.
        const HandshakeResult again = exchangeHandshake();
        if (again != HandshakeResult::kValid) {
          if (again == HandshakeResult::kWriteFailed) {
            logNarrow(LogLevel::kWarning, "Pipe dll : send to software break\n");
          } else if (again == HandshakeResult::kNoReply) {
            logNarrow(LogLevel::kWarning, "Pipe dll : wait for reply break\n");
          }
          goBackToBluetooth();
          break;
        }
      }
    } catch (...) {
      // Out of memory: the link starts afresh next cycle, and the devices
      // come back to Bluetooth if no manager holds them.
      logNarrow(LogLevel::kWarning, "Pipe dll : internal error, link reset\n");
      setRedirected(false);
      m_pipe.close();
      try {
        if (session::manager() == nullptr) session::rebuildManager();
      } catch (...) {
      }
      platform::sleepSeconds(m_wait_s);
    }
  }
  // Stopped by a shutdown: a pipe opened meanwhile is let go here.
  m_pipe.close();
}

int32_t PipeManager::openPipe() {
  for (;;) {
    logNarrow(LogLevel::kInfo, "Pipe dll : Try open pipe\n");
    const platform::PipeHandle handle = platform::pipeOpen(m_pipe_name);
    if (handle != platform::kInvalidPipe) {
      m_pipe.replace(handle);
      break;
    }
    m_pipe.close();
    const uint32_t error = platform::pipeLastError();
    if (error != platform::kPipeErrorBusy) {
      logNarrow(LogLevel::kInfo, "Pipe dll : Could not open pipe. GLE=%d\n",
                static_cast<int>(error));
      return -1;
    }
    const int wait_ms =
        static_cast<int>(platform::clockToRealMs(static_cast<int64_t>(m_wait_s) * 1000));
    if (!platform::pipeWait(m_pipe_name, wait_ms)) {
      logNarrow(LogLevel::kWarning, "Pipe dll : Could not open pipe: %d second wait timed out.",
                m_wait_s);
      return -1;
    }
    platform::sleepSeconds(m_wait_s);
  }

  const PipeLink::Ref pipe = m_pipe.acquire();
  // Devices are handed only to a companion that runs as this user: anyone
  // else could serve the same name.
  const platform::PipeServerTrust trust = platform::pipeServerTrust(pipe->handle);
  if (trust != platform::PipeServerTrust::kTrusted) {
    if (trust == platform::PipeServerTrust::kOtherUser) {
      logNarrow(LogLevel::kWarning, "Pipe dll : pipe server runs as another user\n");
    } else {
      logNarrow(LogLevel::kWarning,
                "Pipe dll : could not determine the pipe server's user. GLE=%d\n",
                static_cast<int>(platform::pipeLastError()));
    }
    m_pipe.close();
    return -1;
  }

  const bool own_process =
      platform::pipeServerProcessId(pipe->handle) == platform::currentProcessId();
  if (own_process) {
    logNarrow(LogLevel::kInfo, "Pipe dll : current dll is from companion app\n");
    m_stop = true;
  } else {
    logNarrow(LogLevel::kInfo, "Pipe dll : current dll is NOT from companion app\n");
  }
  logNarrow(LogLevel::kInfo, "Pipe dll : server : %d\n", own_process ? 1 : 0);
  if (own_process) {
    m_pipe.close();
    return -1;
  }

  logNarrow(LogLevel::kInfo, "Pipe dll : Pipe connected\n");
  if (!platform::pipeSetMessageMode(pipe->handle)) {
    logNarrow(LogLevel::kWarning, "Pipe dll : SetNamedPipeHandleState failed. GLE=%d\n",
              static_cast<int>(platform::pipeLastError()));
    m_pipe.close();
    return -1;
  }
  platform::pipeSetTimeouts(pipe->handle, m_timeouts);
  logNarrow(LogLevel::kInfo, "Pipe dll : Pipe fully initialized\n");
  return 0;
}

void PipeManager::setRedirected(bool redirected) {
  if (m_redirected.exchange(redirected) == redirected) return;
  events::post(redirected ? events::kCompanionTookOver : events::kCompanionGaveBack, nullptr);
  events::stateMayHaveChanged();
}

void PipeManager::stop() {
  m_stop = true;
  m_pipe.close();
}

void PipeManager::goBackToBluetooth() {
  logNarrow(LogLevel::kInfo, "Pipe dll : go back bluetooth\n");
  // A new manager with the order and groups of initialisation.
  if (!session::rebuildManager()) {
    logNarrow(LogLevel::kWarning, "Pipe dll : no device manager yet, trying again\n");
  }
  setRedirected(false);
  m_pipe.close();
  platform::sleepSeconds(m_wait_s);
}

void PipeManager::abandonHandshake() {
  // Nothing was handed over: the manager keeps its links, its channels and
  // the host's changes to them. A companion that cannot answer is tried
  // again after the pause.
  logNarrow(LogLevel::kWarning, "Pipe dll : handshake failed, the devices stay on Bluetooth\n");
  m_pipe.close();
  platform::sleepSeconds(m_wait_s);
}

size_t PipeManager::buildCommandMessage(uint8_t kind, uint8_t power, float seconds,
                                        int32_t channel) {
  char* out = m_message;
  std::memcpy(out, m_message_kind, 3);
  out[3] = '|';
  char kind_text[4];
  std::snprintf(kind_text, sizeof kind_text, "%u", static_cast<unsigned>(kind));
  out[4] = kind_text[0];
  out[5] = '|';
  char power_text[4];
  std::snprintf(power_text, sizeof power_text, "%03u", static_cast<unsigned>(power));
  std::memcpy(out + 6, power_text, 3);
  out[9] = '|';
  out[10] = static_cast<char>(static_cast<uint8_t>((static_cast<uint32_t>(channel) + 1) & 0xFF));
  // NaN compares unequal to 0.0, so it counts as timed.
  if (kind == protocol::kRumble && seconds != 0.0f) {
    out[11] = '|';
    float ms = seconds * 1000.0f;
    if (ms > 9999.0f) ms = 9999.0f;
    // Negative and not-a-number durations carry 0000.
    if (!(ms >= 0.0f)) ms = 0.0f;
    char ms_text[5];
    std::snprintf(ms_text, sizeof ms_text, "%04d", static_cast<int>(ms));
    std::memcpy(out + 12, ms_text, 4);
    out[16] = '\0';
    return 17;
  }
  out[11] = '\0';
  return 12;
}

namespace {

// One write on `pipe`, with its log lines; `timed_out` tells a write that
// ran out of time.
bool writeOn(OpenPipe& pipe, const char* text, size_t length, int timeout_ms, bool* timed_out) {
  const bool written = platform::pipeWrite(pipe.handle, text, length, timeout_ms);
  *timed_out = !written && platform::pipeLastErrorIsTimeout();
  logNarrow(LogLevel::kTrace, "Pipe dll : Wrote ended.\n");
  if (!written) {
    logNarrow(LogLevel::kWarning, "Pipe dll : WriteFile to pipe failed. GLE=%d\n",
              static_cast<int>(platform::pipeLastError()));
    return false;
  }
  pipe.tookWrite();
  return true;
}

}  // namespace

int32_t PipeManager::writeMessage(const char* text, size_t length, int timeout_ms) {
  const PipeLink::Ref pipe = m_pipe.acquire();
  if (pipe == nullptr) return -1;
  bool timed_out = false;
  return writeOn(*pipe, text, length, timeout_ms, &timed_out) ? 0 : -1;
}

int64_t PipeManager::commandDeadlineMs() {
  return platform::realClockMs() + kCommandWriteTimeoutMs;
}

void PipeManager::sendCommandMessage(uint8_t kind, uint8_t power, float seconds, int32_t channel,
                                     int64_t deadline_ms) {
  // Built under the lock and written from a copy: commands of several host
  // threads never mix, and no thread waits behind another's write.
  std::array<char, 17> message{};
  size_t length = 0;
  {
    MutexLock lock(m_message_lock);
    length = buildCommandMessage(kind, power, seconds, channel);
    std::memcpy(message.data(), m_message, length);
  }
  const PipeLink::Ref pipe = m_pipe.acquire();
  if (pipe == nullptr) return;
  if (pipe->commands_stalled.load()) {
    // Tried without waiting and without a line of its own: a full pipe
    // fails at once.
    if (platform::pipeWrite(pipe->handle, message.data(), length, 0)) {
      logNarrow(LogLevel::kTrace, "Pipe dll : Wrote ended.\n");
      pipe->tookWrite();
    } else {
      ++pipe->commands_dropped;
    }
    return;
  }
  // Past the deadline the message is still written if the pipe takes it at
  // once, and dropped (a failed write) if not.
  const int64_t left_ms = deadline_ms - platform::realClockMs();
  bool timed_out = false;
  if (writeOn(*pipe, message.data(), length, left_ms > 0 ? static_cast<int>(left_ms) : 0,
              &timed_out) ||
      !timed_out) {
    return;
  }
  if (!pipe->commands_stalled.exchange(true)) {
    logNarrow(LogLevel::kWarning,
              "Pipe dll : the companion takes no command message: the following ones are dropped "
              "until it reads again\n");
  }
}

int32_t PipeManager::readReply() {
  const PipeLink::Ref pipe = m_pipe.acquire();
  if (pipe == nullptr) return -1;
  logNarrow(LogLevel::kInfo, "Pipe dll : Start waiting reply\n");
  const int got = platform::pipeRead(pipe->handle, m_reply, static_cast<size_t>(m_reply_size),
                                     replyTimeoutMs());
  logNarrow(LogLevel::kInfo, "Pipe dll : End waiting reply with success == %d\n", got >= 0 ? 1 : 0);
  if (got < 0) {
    m_reply[0] = '\0';
    return -1;
  }
  // The buffer has room for one more byte: the text always ends inside it.
  m_reply[got] = '\0';
  return 0;
}

bool PipeManager::isValidReply(const char* text) {
  if (text == nullptr || std::strncmp(text, "284", 3) != 0) return false;
  // The code field runs from the fifth character to the next '|'.
  const char* field = text[3] == '\0' ? text + 3 : text + 4;
  const char* end = std::strchr(field, '|');
  const size_t shown = end != nullptr ? static_cast<size_t>(end - field) + 1 : std::strlen(field);
  logNarrow(LogLevel::kTrace, "%.*s\n", static_cast<int>(shown), field);
  // A code field that no '|' ends leaves the reply without a battery field.
  if (end == nullptr) return false;
  const std::string code(field, end);
  const int32_t number = saturatingAtoi(code.c_str());
  if (number == 0) return false;
  const int64_t code_value = std::strtoll(m_code, nullptr, 10);
  return number == expectedReplyCode(code_value);
}

int32_t PipeManager::replyBattery(const char* reply) {
  if (reply == nullptr) return 0;
  const char* first = std::strchr(reply, '|');
  const char* second = first != nullptr ? std::strchr(first + 1, '|') : nullptr;
  return second != nullptr ? saturatingAtoi(second + 1) : 0;
}

}  // namespace kvr
