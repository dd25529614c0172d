// The exports of a loaded library build, resolved by name.
#pragma once

#include <string>

#include "KestrabarVR_Ext.h"
#include "KestrabarVR_Sim.h"
#include "loader.h"

namespace kestrabar {

struct Exports {
  decltype(&::InitPersonalized) InitPersonalized = nullptr;
  decltype(&::InitRifle) InitRifle = nullptr;
  decltype(&::InitAsync) InitAsync = nullptr;
  decltype(&::InitPistol) InitPistol = nullptr;
  decltype(&::SetActive) SetActive = nullptr;
  decltype(&::ResearchOnce) ResearchOnce = nullptr;
  decltype(&::GetBatteryLevel) GetBatteryLevel = nullptr;
  decltype(&::Kick) Kick = nullptr;
  decltype(&::KickChannel) KickChannel = nullptr;
  decltype(&::Rumble) Rumble = nullptr;
  decltype(&::RumbleChannel) RumbleChannel = nullptr;
  decltype(&::Shot) Shot = nullptr;
  decltype(&::ShotChannel) ShotChannel = nullptr;
  decltype(&::TestDevice) TestDevice = nullptr;
  decltype(&::TempoToKickPower) TempoToKickPower = nullptr;
  decltype(&::TryFirmwareUpdate) TryFirmwareUpdate = nullptr;
  decltype(&::StopUpdateMode) StopUpdateMode = nullptr;
  decltype(&::TrySendParam) TrySendParam = nullptr;
  decltype(&::initTrigger) initTrigger = nullptr;
  decltype(&::cancelTrigger) cancelTrigger = nullptr;
  decltype(&::AddToChannel) AddToChannel = nullptr;
  decltype(&::RemoveFromChannel) RemoveFromChannel = nullptr;
  decltype(&::ClearChannel) ClearChannel = nullptr;
  decltype(&::SetChannelAutoFilling) SetChannelAutoFilling = nullptr;
  decltype(&::ListChannels) ListChannels = nullptr;
  decltype(&::ListConnectedKestrabar) ListConnectedKestrabar = nullptr;
  decltype(&::InitChannels) InitChannels = nullptr;
  decltype(&::GetDevices) GetDevices = nullptr;
  decltype(&::GetFirstDevice) GetFirstDevice = nullptr;
};

// The extension set (status, devices, events, shutdown); all null in a
// library build from before it.
struct ExtExports {
  decltype(&::KestrabarGetStatus) GetStatus = nullptr;
  decltype(&::KestrabarGetDevices) GetDevices = nullptr;
  decltype(&::KestrabarPollEvent) PollEvent = nullptr;
  decltype(&::KestrabarShutdown) Shutdown = nullptr;
};

// Control exports of the simulator build; all null in the product build.
struct SimExports {
  decltype(&::KestrabarSimSetTimeScale) SetTimeScale = nullptr;
  decltype(&::KestrabarSimSetRadioCount) SetRadioCount = nullptr;
  decltype(&::KestrabarSimAddDevice) AddDevice = nullptr;
  decltype(&::KestrabarSimSetReachable) SetReachable = nullptr;
  decltype(&::KestrabarSimSetAuthenticated) SetAuthenticated = nullptr;
  decltype(&::KestrabarSimSetBattery) SetBattery = nullptr;
  decltype(&::KestrabarSimSetFirmware) SetFirmware = nullptr;
  decltype(&::KestrabarSimSend) Send = nullptr;
  decltype(&::KestrabarSimTakeWrite) TakeWrite = nullptr;
  decltype(&::KestrabarSimLinkCount) LinkCount = nullptr;
  decltype(&::KestrabarSimSetPipeName) SetPipeName = nullptr;

  bool present() const {
    return SetTimeScale && SetRadioCount && AddDevice && SetReachable && SetAuthenticated &&
           SetBattery && SetFirmware && Send && TakeWrite && LinkCount && SetPipeName;
  }
};

class Library {
 public:
  // Loads the library and resolves every export; false with a message in
  // error() when the file cannot be loaded or an export is missing.
  bool load(const std::string& path);
  const Exports& api() const { return m_api; }
  const SimExports& sim() const { return m_sim; }
  const ExtExports& ext() const { return m_ext; }
  bool isSimulator() const { return m_sim.present(); }
  // The library's status; false (state UNINITIALISED, no reason) from a
  // build without the extension set.
  bool status(KestrabarStatus* status) const;
  // The oldest event not taken yet; false when there is none.
  bool pollEvent(KestrabarEvent* event) const;
  const std::string& error() const { return m_error; }
  const std::string& path() const { return m_library.path(); }

  // The JSON documents, copied and released with the library's allocator
  // partner (free, or CoTaskMemFree on Windows). Empty when the export
  // returned null.
  std::string listConnected() const;
  std::string listChannels() const;

 private:
  DynamicLibrary m_library;
  Exports m_api;
  SimExports m_sim;
  ExtExports m_ext;
  std::string m_error;
};

// Releases a text block that the library returned.
void freeLibraryText(void* text);

}  // namespace kestrabar
