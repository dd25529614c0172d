// A private D-Bus daemon with python3-dbusmock's BlueZ template on it, for
// the tests of the BlueZ backend. The daemon listens on a socket in a
// temporary folder and DBUS_SYSTEM_BUS_ADDRESS points there, so the library
// under test talks to it as it would to the system bus.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvr::test {

class MockBluez {
 public:
  MockBluez() = default;
  // An activatable bus has a service file for org.bluez whose command fails,
  // as a bus without systemd has with bluetoothd stopped.
  explicit MockBluez(bool activatable) : m_activatable(activatable) {}
  MockBluez(const MockBluez&) = delete;
  MockBluez& operator=(const MockBluez&) = delete;
  ~MockBluez() {
    stop();
    if (!m_dir.empty()) {
      unlink((m_dir + "/bus.conf").c_str());
      unlink((m_dir + "/bus").c_str());
      unlink((m_dir + "/daemon.log").c_str());
      unlink((m_dir + "/mock.log").c_str());
      unlink((m_dir + "/services/org.bluez.service").c_str());
      rmdir((m_dir + "/services").c_str());
      rmdir(m_dir.c_str());
    }
  }

  // Why the mock cannot run on this machine; empty when it can.
  static std::string missing() {
    if (access(kDaemon, X_OK) != 0) return "dbus-daemon is not installed (package dbus-daemon)";
    if (access(kPython, X_OK) != 0) return "/usr/bin/python3 is not installed";
    const std::string probe = std::string(kPython) + " -c 'import dbusmock' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return "python3-dbusmock is not installed";
    return "";
  }

  // Starts the daemon and the mock with no adapter. Returns an error text,
  // empty on success.
  std::string start() {
    if (m_dir.empty()) {
      char dir[] = "/tmp/kvr-bluez-XXXXXX";
      if (mkdtemp(dir) == nullptr) return "no temporary folder";
      m_dir = dir;
      std::string services;
      if (m_activatable) {
        mkdir((m_dir + "/services").c_str(), 0700);
        std::ofstream(m_dir + "/services/org.bluez.service")
            << "[D-BUS Service]\nName=org.bluez\nExec=/bin/false\n";
        services = "<servicedir>" + m_dir + "/services</servicedir>";
      }
      std::ofstream config(m_dir + "/bus.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type>"
             << services << "<listen>unix:path=" << m_dir
             << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n";
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
    const std::string config_arg = "--config-file=" + m_dir + "/bus.conf";
    m_daemon = spawn({kDaemon, config_arg.c_str(), "--nofork", "--nopidfile"}, "/daemon.log");
    if (m_daemon <= 0) return "dbus-daemon did not start";
    if (!waitFor([&] { return bluezAnswers(nullptr); })) return "dbus-daemon not reachable";
    m_mock = spawn({kPython, "-m", "dbusmock", "--system", "--template", "bluez5"}, "/mock.log");
    if (m_mock <= 0) return "the BlueZ mock did not start";
    if (!waitFor([&] { return bluezAnswers("org.bluez"); })) return "org.bluez not served";
    return "";
  }

  // Stops the mock and the daemon, as when the system bus goes away.
  void stop() {
    for (pid_t* pid : {&m_mock, &m_daemon}) {
      if (*pid > 0) {
        kill(*pid, SIGCONT);
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = 0;
      }
    }
    if (!m_dir.empty()) unlink((m_dir + "/bus").c_str());
  }

  // Stops only the mock: the bus stays, with nobody serving org.bluez.
  void stopMock() {
    if (m_mock > 0) {
      kill(m_mock, SIGTERM);
      waitpid(m_mock, nullptr, 0);
      m_mock = 0;
    }
  }

  // Freezes or thaws the mock: its calls then get no answer.
  void freezeMock(bool frozen) {
    if (m_mock > 0) kill(m_mock, frozen ? SIGSTOP : SIGCONT);
  }

  std::string address() const { return "unix:path=" + m_dir + "/bus"; }

  bool addAdapter(const char* name) { return call("AddAdapter", "ss", name, "Test host"); }
  bool addDevice(const char* adapter, const char* address, const char* name) {
    return call("AddDevice", "sss", adapter, address, name);
  }
  bool pairDevice(const char* adapter, const char* address) {
    return call("PairDevice", "ssi", adapter, address, 0);
  }
  bool connectDevice(const char* adapter, const char* address) {
    return call("ConnectDevice", "ss", adapter, address);
  }
  // Switches an adapter on or off (its Powered property).
  bool setPowered(const char* adapter, bool on) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    const std::string path = std::string("/org/bluez/") + adapter;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_set_property(bus, "org.bluez", path.c_str(), "org.bluez.Adapter1",
                                      "Powered", &error, "b", static_cast<int>(on));
    sd_bus_error_free(&error);
    sd_bus_close_unref(bus);
    return r >= 0;
  }

 private:
  static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
  static constexpr const char* kPython = "/usr/bin/python3";

  pid_t spawn(std::initializer_list<const char*> args, const char* log_name) {
    std::vector<char*> argv;
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    const std::string log = m_dir + log_name;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : 0;
  }

  template <typename Check>
  static bool waitFor(Check check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // True when the bus answers and, given a name, that name has an owner.
  bool bluezAnswers(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    bool ok = true;
    if (name != nullptr) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message* reply = nullptr;
      int has = 0;
      ok = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                              name) >= 0 &&
           sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
    } else {
      const char* unique = nullptr;
      ok = sd_bus_get_unique_name(bus, &unique) >= 0;
    }
    sd_bus_close_unref(bus);
    return ok;
  }

  template <typename... Args>
  bool call(const char* method, const char* types, Args... args) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "org.bluez", "/", "org.bluez.Mock", method, &error,
                                     &reply, types, args...);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_close_unref(bus);
    return r >= 0;
  }

  bool m_activatable = false;
  std::string m_dir;
  pid_t m_daemon = 0;
  pid_t m_mock = 0;
};

}  // namespace kvr::test
