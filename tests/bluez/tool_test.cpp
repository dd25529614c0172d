// The host tool with its default library on Linux, the BlueZ build, against
// the BlueZ mock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "mock_bluez.h"

using kvr::test::MockBluez;

namespace {

#if defined(KVR_KESTRABAR_PATH)

// Runs `command` and returns its standard output; `status` gets the exit code.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Starts `mock` with one adapter and the paired device KestrabarVR 0009.
void startWithPairedDevice(MockBluez& mock) {
  ASSERT_EQ(mock.start(), "");
  ASSERT_TRUE(mock.addAdapter("hci0"));
  ASSERT_TRUE(mock.addDevice("hci0", "00:11:22:33:44:09", "KestrabarVR 0009"));
  ASSERT_TRUE(mock.pairDevice("hci0", "00:11:22:33:44:09"));
}

TEST(BluezTool, StatusFindsThePairedDeviceThroughTheProductLibrary) {
  const std::string missing = MockBluez::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  MockBluez mock;
  ASSERT_NO_FATAL_FAILURE(startWithPairedDevice(mock));
  ASSERT_TRUE(mock.addDevice("hci0", "00:11:22:33:44:11", "Other 1"));
  ASSERT_TRUE(mock.pairDevice("hci0", "00:11:22:33:44:11"));

  char log_path[] = "/tmp/kvr-tool-log-XXXXXX";
  const int fd = mkstemp(log_path);
  ASSERT_GE(fd, 0);
  close(fd);
  int status = -1;
  // No --library: the tool loads the product library next to it.
  const std::string out = run(std::string(KVR_KESTRABAR_PATH) + " status --json --wait 10 --log " +
                                  log_path + " 2>/dev/null",
                              &status);
  std::ifstream in(log_path);
  std::stringstream log;
  log << in.rdbuf();
  unlink(log_path);

  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"name\" : \"KestrabarVR 0009\""), std::string::npos) << out;
  EXPECT_EQ(out.find("Other 1"), std::string::npos) << out;
  EXPECT_NE(log.str().find("\nBluetooth : Found KestrabarVR 0009 paired.\n"), std::string::npos)
      << log.str();
}

// The device is registered but gets no link (the mock has no RFCOMM): no
// answer is read, so TryFirmwareUpdate gives null and the tool says so.
TEST(BluezTool, FirmwareOfADeviceThatDoesNotAnswerExitsOne) {
  const std::string missing = MockBluez::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  MockBluez mock;
  ASSERT_NO_FATAL_FAILURE(startWithPairedDevice(mock));
  int status = -1;
  const std::string out =
      run(std::string(KVR_KESTRABAR_PATH) + " firmware 0009 1.4.2 --wait 10 --log /dev/null 2>&1",
          &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("kestrabar: firmware: KestrabarVR 0009: the device did not answer\n"),
            std::string::npos)
      << out;
}

// A command on real devices asks for a discovery pass right after
// initialisation's quiet time, not at the first periodic pass (5 s later),
// and says why it waits: the device is found well within 4 s.
TEST(BluezTool, CommandSearchesAtOnceAndSaysWhyItWaits) {
  const std::string missing = MockBluez::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  MockBluez mock;
  ASSERT_NO_FATAL_FAILURE(startWithPairedDevice(mock));
  int status = -1;
  const std::string out =
      run(std::string(KVR_KESTRABAR_PATH) + " kick 200 --wait 4 --log /dev/null 2>&1", &status);
  EXPECT_NE(out.find("Waiting: A KestrabarVR device is paired but not linked"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("No paired KestrabarVR device found yet"), std::string::npos) << out;
}

// No adapter: the library's status says so, and the tool does not wait for
// a search that cannot find anything.
TEST(BluezTool, NoAdapterIsReportedWithoutWaiting) {
  const std::string missing = MockBluez::missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  MockBluez mock;
  ASSERT_EQ(mock.start(), "");
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  const std::string out =
      run(std::string(KVR_KESTRABAR_PATH) + " kick 200 --wait 60 --log /dev/null 2>&1", &status);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << out;
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("kestrabar: no device: No Bluetooth adapter"), std::string::npos) << out;
}

#endif

}  // namespace
