// Linking one registered device: authentication through the radio of the
// pass that found it, noticing a lost link, the RFCOMM socket and the
// greeting rumble. Called by discovery, inside its pass; takes no lock
// across the connect.
#pragma once

#include "bluetooth/device_io.h"
#include "bluetooth/device_registry.h"
#include "bluetooth/kestrabar_vr_device.h"
#include "bluetooth/manager_state.h"
#include "platform/bluetooth.h"

namespace kvr {

class Connection {
 public:
  Connection(DeviceRegistry& registry, DeviceIo& io, const ManagerState& state)
      : m_registry(registry), m_io(io), m_state(state) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Links `device` as the pass saw it (`info`): a device the system calls
  // unlinked is unlinked here too, a linked one is left alone, any other gets
  // a new socket; `radio` authenticates one that is not. Failures are logged
  // and leave the device unlinked, for the next pass.
  void connectDevice(platform::BtDeviceInfo info, KestrabarVRDevice* device,
                     platform::BtRadio* radio);

 private:
  DeviceRegistry& m_registry;
  DeviceIo& m_io;
  const ManagerState& m_state;
};

}  // namespace kvr
