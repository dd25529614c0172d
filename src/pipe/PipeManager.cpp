#include "pipe/PipeManager.h"

// Placeholder until the companion link lands: no watcher, never redirected.
namespace kvr {

PipeManager::PipeManager(const ChannelOrder& order, const ChannelGroups& groups)
    : m_init_order(order), m_init_groups(groups) {}

void PipeManager::watchPipe() {}
int32_t PipeManager::openPipe() { return -1; }
void PipeManager::goBackToBluetooth() {}
void PipeManager::sendCommandMessage(uint8_t, uint8_t, float, int32_t) {}

}  // namespace kvr
