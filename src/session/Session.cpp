#include "session/Session.h"

#include <atomic>

#include "bluetooth/BluetoothManager.h"

namespace kvr {

namespace {

std::atomic<bool> g_initialized{false};
std::atomic<BluetoothManager*> g_bluetooth_manager{nullptr};
std::atomic<PipeManager*> g_pipe_manager{nullptr};

}  // namespace

namespace session {

bool initialized() { return g_initialized.load(); }

bool claimInitialization() { return !g_initialized.exchange(true); }

BluetoothManager* manager() { return g_bluetooth_manager.load(); }

void setManager(BluetoothManager* manager) { g_bluetooth_manager = manager; }

void retireManager() {
  if (BluetoothManager* current = g_bluetooth_manager.load()) {
    current->disconnectAll();
    g_bluetooth_manager = nullptr;
  }
}

void rebuildManager(const ChannelOrder& order, const ChannelGroups& groups) {
  // The order and groups of the manager being replaced, so a game's own
  // order and the player's pinned channels survive a takeover.
  ChannelOrder next_order = order;
  ChannelGroups next_groups = groups;
  if (BluetoothManager* current = g_bluetooth_manager.load()) {
    next_order = current->m_channel_order;
    next_groups = current->m_forced_groups;
  }
  retireManager();
  g_bluetooth_manager = new BluetoothManager(next_order, next_groups);
}

PipeManager* companionLink() { return g_pipe_manager.load(); }

void setCompanionLink(PipeManager* link) { g_pipe_manager = link; }

}  // namespace session

}  // namespace kvr
