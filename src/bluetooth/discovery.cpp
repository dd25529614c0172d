#include "bluetooth/discovery.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "base/events.h"
#include "log/log.h"
#include "platform/bluetooth.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace kvr {

namespace {

// Name prefix of the system's devices, trailing space included: a pass
// looks at no other device.
constexpr char16_t kDeviceNamePrefix[] = u"KestrabarVR ";

bool hasDevicePrefix(const char16_t* name) {
  for (size_t i = 0; i + 1 < std::size(kDeviceNamePrefix); ++i) {
    if (name[i] != kDeviceNamePrefix[i]) return false;
  }
  return true;
}

// One device search, closed on every way out of its scope.
class DeviceSearch {
 public:
  DeviceSearch(const platform::BtSearchParams& params, platform::BtDeviceInfo* info)
      : m_search(platform::btFindFirstDevice(params, info)) {}
  ~DeviceSearch() {
    if (m_search != nullptr) platform::btFindDeviceClose(m_search);
  }
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;
  platform::BtDeviceSearch* get() const { return m_search; }

 private:
  platform::BtDeviceSearch* m_search;
};

}  // namespace

// Holds the pass gate for one scope.
class Discovery::PassScope {
 public:
  explicit PassScope(Discovery& discovery) : m_discovery(discovery) { m_discovery.enterPass(); }
  ~PassScope() { m_discovery.leavePass(); }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  Discovery& m_discovery;
};

// Ends a pass on every way out, also an exception: the next pass starts with
// the first radio and sees radios added meanwhile; a torn-down manager keeps
// no radio handle.
class Discovery::PassEnd {
 public:
  PassEnd(Discovery& discovery, const ManagerState& state)
      : m_discovery(discovery), m_state(state) {}
  ~PassEnd() {
    try {
      if (m_state.running()) {
        m_discovery.openRadioEnumeration();
      } else {
        m_discovery.closeRadios();
      }
    } catch (const std::exception&) {
      m_discovery.closeRadios();
    }
  }
  PassEnd(const PassEnd&) = delete;
  PassEnd& operator=(const PassEnd&) = delete;

 private:
  Discovery& m_discovery;
  const ManagerState& m_state;
};

void PassGate::enter() {
  std::unique_lock<std::mutex> lock(m_lock);
  ++m_waiting;
  m_free.wait(lock, [this] { return !m_busy; });
  --m_waiting;
  m_busy = true;
}

int PassGate::waiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_waiting;
}

bool PassGate::leave() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_clean_up_owed) {
      m_clean_up_owed = false;
      return false;
    }
    m_busy = false;
  }
  m_free.notify_one();
  return true;
}

bool PassGate::cleanUpWhenFree() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_busy) {
    m_clean_up_owed = true;
    return false;
  }
  m_busy = true;
  return true;
}

void Discovery::closeRadios() {
  if (m_radio != nullptr) platform::btCloseRadio(m_radio);
  if (m_radio_find != nullptr) platform::btFindRadioClose(m_radio_find);
  m_radio = nullptr;
  m_radio_find = nullptr;
}

void Discovery::leavePass() {
  while (!m_pass_gate.leave()) closeRadios();
}

void Discovery::closeRadiosWhenFree() {
  if (m_pass_gate.cleanUpWhenFree()) {
    closeRadios();
    leavePass();
  }
}

void Discovery::openRadioEnumeration() {
  closeRadios();
  m_radio_find = platform::btFindFirstRadio(&m_radio);
  logNarrow(LogLevel::kInfo, "m_bt_find_radio.dwSize : %d\n", platform::kBtFindRadioParamsSize);
  uint32_t error = 0;
  if (m_radio_find == nullptr) {
    m_radio = nullptr;
    error = platform::btLastError();
    logWide(LogLevel::kWarning, u"Bluetooth : Radio research failed with error: %d\n",
            static_cast<int>(error));
  }
  // The host's status names why no radio can be searched.
  if (m_radio_error.exchange(error) != error) events::stateMayHaveChanged();
}

void Discovery::openRadiosForDiscovery() {
  PassScope scope(*this);
  if (m_state.running()) openRadioEnumeration();
}

bool Discovery::searchPass(int returnRemembered) {
  PassScope scope(*this);
  // Looked at with the gate held: a pass that waited for another one must
  // not start right after that one's greetings, nor on a torn-down manager.
  const int64_t quiet_ms = (platform::clockNowNs() - m_state.lastCommandTime()) / 1000000;
  if (!m_state.running() || quiet_ms <= m_state.quietTimeMs()) return false;

  platform::BtSearchParams params;
  params.return_authenticated = true;
  params.return_remembered = returnRemembered != 0;
  params.return_unknown = false;
  params.return_connected = true;
  params.issue_inquiry = false;
  params.timeout_multiplier = 0;
  // One record receives every device of every radio.
  platform::BtDeviceInfo info;

  PassEnd end(*this, m_state);
  bool stopped = false;
  for (int radio_number = 0; !stopped; ++radio_number) {
    logNarrow(LogLevel::kInfo, "\n\nBluetooth : Searching in radio number %d\n", radio_number);
    params.radio = m_radio;
    const DeviceSearch search(params, &info);
    if (search.get() == nullptr) {
      logWide(LogLevel::kWarning, u"Bluetooth : Devices research failed with error: %d\n",
              static_cast<int>(platform::btLastError()));
    } else {
      do {
        if (!hasDevicePrefix(info.name)) continue;
        logWide(LogLevel::kInfo, u"\nBluetooth : Found %s paired.\n", info.name);
        KestrabarVRDevice* device = m_registry.registerDevice(info.name);
        if (device == nullptr) continue;
        // A torn-down manager opens no further links.
        if (!m_state.running()) {
          stopped = true;
          break;
        }
        logWide(LogLevel::kInfo, u"Bluetooth : Try connect %s.\n", info.name);
        m_connection.connectDevice(info, device, m_radio);
      } while (platform::btFindNextDevice(search.get(), &info));
    }
    if (stopped) break;

    platform::BtRadio* next = nullptr;
    if (m_radio_find == nullptr || !platform::btFindNextRadio(m_radio_find, &next)) break;
    platform::BtRadio* searched = m_radio;
    m_radio = next;
    if (searched != nullptr) platform::btCloseRadio(searched);
  }

  return true;
}

void Discovery::searchDevices(int returnRemembered, bool repeat) {
  for (;;) {
    try {
      // Worker threads that could not be started are tried again each cycle.
      if (repeat) m_workers.ensureStarted();
      if (!(m_state.paused() && repeat)) {
        // Within the quiet time: 100 ms, and no pass.
        if (m_state.running() && !searchPass(returnRemembered)) platform::sleepMs(100);
        if (!repeat) return;
      }
    } catch (...) {
      logNarrow(LogLevel::kWarning, "Bluetooth : discovery pass stopped by an internal error\n");
      if (!repeat) return;
    }
    if (m_state.running()) platform::sleepSeconds(m_state.searchPeriodS());
    if (!repeat || !m_state.running()) return;
  }
}

void Discovery::researchOnce() {
  // Passes run one at a time. With one pass running and another waiting,
  // the waiting one starts after this call and sees everything this call
  // would: a further thread would only wait and repeat it, and a host that
  // calls this every frame would pile up threads without bound.
  if (m_one_off_passes.fetch_add(1) >= 2) {
    --m_one_off_passes;
    return;
  }
  const bool started = platform::startDetachedThread([this] {
    searchDevices(1, false);
    --m_one_off_passes;
  });
  // The count is given back, so later calls can start passes again.
  if (!started) {
    --m_one_off_passes;
    logNarrow(LogLevel::kWarning, "Bluetooth : could not start a discovery pass\n");
  }
}

}  // namespace kvr
