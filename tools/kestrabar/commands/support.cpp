/*
 * Turns what a user typed and channel numbers into device names and messages, and after a command
 * reports what simulated devices got. A name that matches nothing passes through resolveDeviceName
 * unchanged, so isRegistered can then test it and notRegistered can word the failure with the
 * names that do exist.
 */
#include <algorithm>

#include "commands/commands.h"

namespace kestrabar {

std::string resolveDeviceName(const std::vector<Device>& devices, const std::string& text) {
  for (const Device& device : devices) {
    if (device.name == text) return device.name;
  }
  // A second pass, so an exact match anywhere in the list wins over a prefixed one, even when
  // "KestrabarVR " + text is listed first.
  for (const Device& device : devices) {
    if (device.name == "KestrabarVR " + text) return device.name;
  }
  return text;
}

bool isRegistered(const std::vector<Device>& devices, const std::string& name) {
  for (const Device& device : devices) {
    if (device.name == name) return true;
  }
  return false;
}

std::string notRegistered(const std::vector<Device>& devices, const std::string& name) {
  std::string why = "no registered device is named '" + name + "'";
  if (devices.empty()) {
    why += " (none is registered)";
  } else {
    why += " (registered:";
    for (size_t i = 0; i < devices.size(); ++i) {
      why += std::string(i == 0 ? " '" : ", '") + devices[i].name + "'";
    }
    why += ")";
  }
  if (name.find('_') != std::string::npos) {
    std::string spaced = name;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    why += "; '_' stands for a space only in Channels.txt: here write '" + spaced + "'";
  }
  return why;
}

std::string describeChannel(int channel) {
  if (channel == kvr::kChannelRifle) return "rifle (rifleBolt, then rifleButt)";
  if (channel == kvr::kChannelGlobal) return "all (every device)";
  return channelName(channel);
}

void afterCommand(Session& session, double settle_library_s) {
  if (!session.simulating()) {
    session.sleepLibrary(settle_library_s + 0.2);
    return;
  }
  // The snapshot comes after the wait, so the report covers what arrived meanwhile.
  if (!session.sleepLibrary(settle_library_s + 0.5) || session.companionHolds()) return;
  say("Received by the simulated devices:\n");
  session.showReceived(session.snapshot().devices, false);
}

}  // namespace kestrabar
