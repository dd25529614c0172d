// The process-wide session: whether the library was initialised, the current
// Bluetooth manager and the companion link, and the swap of the manager when
// the companion application takes the devices or gives them back. Every
// layer above reads and replaces them through these operations only.
//
// All three are empty when the library is loaded; they are atomics, because
// host threads and workers read them while the pipe watcher replaces the
// manager. Managers and the companion link are never freed.
#pragma once

#include "bluetooth/channel_types.h"

namespace kvr {

class BluetoothManager;
class PipeManager;

namespace session {

// Whether an initialisation export has run.
bool initialized();
// Marks the library initialised; true only for the one call that did it.
bool claimInitialization();
// Undoes the claim of an initialisation that failed, so a later call can
// initialise the library.
void releaseInitialization();

// A new manager, or null when none could be built (no memory or no thread
// for it); the failure is logged.
BluetoothManager* buildManager(const ChannelOrder& order, const ChannelGroups& groups) noexcept;

// The current manager; null before initialisation and while the companion
// application holds the devices.
BluetoothManager* manager();
// Makes `manager` the current one (null: none), without touching the one it
// replaces.
void setManager(BluetoothManager* manager);
// Tears the current manager down (it is abandoned, not freed) and leaves
// none.
void retireManager();
// The channel order and forced-device groups of the initialisation, stored
// once by it before its first manager is built; every manager that a
// rebuild makes gets them.
void storeSettings(const ChannelOrder& order, const ChannelGroups& groups);
// Retires the current manager and makes a new one current, with the stored
// order and groups. False when no manager could be built: none is current
// then, and finishRebuild() tries again.
bool rebuildManager();
// Builds the manager of a rebuild that failed, if one is waiting. True when
// nothing is waiting (any more).
bool finishRebuild();

// The companion link, built by initialisation.
PipeManager* companionLink();
void setCompanionLink(PipeManager* link);

// Shutdown: from now on retireManager, rebuildManager and finishRebuild
// change nothing (a companion link that is still on its way out must not
// build a manager), until the next claimInitialization. Then the current
// manager is retired and the companion link forgotten.
void beginShutdown();
void endShutdown();

}  // namespace session

}  // namespace kvr
