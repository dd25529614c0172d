// The subcommands, one table entry each (see cli.h), and what their bodies
// share.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace kestrabar {

Command statusCommand();
Command kickCommand();
Command rumbleCommand();
Command shotCommand();
Command testCommand();
Command assignCommand();
Command addCommand();
Command removeCommand();
Command firmwareCommand();
Command watchCommand();
Command demoCommand();
Command xrCommand();
#if defined(KESTRABAR_COMPANION)
Command companionCommand();
#endif

// The full device name for a name or its number ("0001").
std::string resolveDeviceName(const std::vector<Device>& devices, const std::string& text);
bool isRegistered(const std::vector<Device>& devices, const std::string& name);
// Why `name` names no device: the registered names, and for a name with an
// '_' that it stands for a space only in Channels.txt.
std::string notRegistered(const std::vector<Device>& devices, const std::string& name);
// "rifle (rifleBolt, then rifleButt)", "all (every device)", "pistol1".
std::string describeChannel(int channel);
// After a command: on the simulator, what each device received; on real
// devices, the process stays until `settle_library_s` has passed so that
// the library's stop timers run.
void afterCommand(Session& session, double settle_library_s);
// The one device that the commands for a single device reach: the first of
// the global channel (GetFirstDevice). `wanted` (a name, its number, or
// empty for that first one) must be it; false with a message otherwise.
bool firstDevice(Session& session, const std::string& wanted, const char* command,
                 std::string* name);

}  // namespace kestrabar
