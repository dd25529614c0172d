/*
 * Fills three tables of function pointers from one loaded library build and wraps the calls that
 * need care with memory or struct sizes. load has to succeed before the list methods are used,
 * because they call through the main table without a null check. The extension and simulator
 * tables may stay null, so status and pollEvent test their pointers first.
 */
#include "library.h"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace kestrabar {

namespace {

template <typename Function>
void resolve(const DynamicLibrary& library, const char* name, Function& slot,
             std::vector<std::string>* missing) {
  // The slot's own type gives the cast its target. A null `missing` marks the export as optional:
  // the slot stays null and nothing is reported.
  slot = reinterpret_cast<Function>(library.symbol(name));
  if (slot == nullptr && missing != nullptr) missing->push_back(name);
}

std::string takeText(char* text) {
  if (text == nullptr) return std::string();
  std::string copy(text);
  // The text is copied before it is released, because the block belongs to the library's allocator
  // and must go back through the matching function.
  freeLibraryText(text);
  return copy;
}

}  // namespace

void freeLibraryText(void* text) {
#if defined(_WIN32)
  CoTaskMemFree(text);
#else
  std::free(text);
#endif
}

bool Library::load(const std::string& path) {
  if (!m_library.open(path)) {
    m_error = "cannot load " + path + ": " + m_library.error();
    return false;
  }
  std::vector<std::string> missing;
// One name serves as both the export string and the member of Exports, so the two cannot drift
// apart.
#define KESTRABAR_RESOLVE(name) resolve(m_library, #name, m_api.name, &missing)
  KESTRABAR_RESOLVE(InitPersonalized);
  KESTRABAR_RESOLVE(InitRifle);
  KESTRABAR_RESOLVE(InitAsync);
  KESTRABAR_RESOLVE(InitPistol);
  KESTRABAR_RESOLVE(SetActive);
  KESTRABAR_RESOLVE(ResearchOnce);
  KESTRABAR_RESOLVE(GetBatteryLevel);
  KESTRABAR_RESOLVE(Kick);
  KESTRABAR_RESOLVE(KickChannel);
  KESTRABAR_RESOLVE(Rumble);
  KESTRABAR_RESOLVE(RumbleChannel);
  KESTRABAR_RESOLVE(Shot);
  KESTRABAR_RESOLVE(ShotChannel);
  KESTRABAR_RESOLVE(TestDevice);
  KESTRABAR_RESOLVE(TempoToKickPower);
  KESTRABAR_RESOLVE(TryFirmwareUpdate);
  KESTRABAR_RESOLVE(StopUpdateMode);
  KESTRABAR_RESOLVE(TrySendParam);
  KESTRABAR_RESOLVE(initTrigger);
  KESTRABAR_RESOLVE(cancelTrigger);
  KESTRABAR_RESOLVE(AddToChannel);
  KESTRABAR_RESOLVE(RemoveFromChannel);
  KESTRABAR_RESOLVE(ClearChannel);
  KESTRABAR_RESOLVE(SetChannelAutoFilling);
  KESTRABAR_RESOLVE(ListChannels);
  KESTRABAR_RESOLVE(ListConnectedKestrabar);
  KESTRABAR_RESOLVE(InitChannels);
  KESTRABAR_RESOLVE(GetDevices);
  KESTRABAR_RESOLVE(GetFirstDevice);
#undef KESTRABAR_RESOLVE
  // Checked only after all lookups, so the message names every absent export at once.
  if (!missing.empty()) {
    m_error = path + " is not a KestrabarVR library: it lacks";
    for (const std::string& name : missing) m_error += " " + name;
    return false;
  }
// The prefix is joined to the member name, so Send is looked up as "KestrabarSimSend".
#define KESTRABAR_RESOLVE_SIM(name) resolve(m_library, "KestrabarSim" #name, m_sim.name, nullptr)
  KESTRABAR_RESOLVE_SIM(SetTimeScale);
  KESTRABAR_RESOLVE_SIM(SetRadioCount);
  KESTRABAR_RESOLVE_SIM(AddDevice);
  KESTRABAR_RESOLVE_SIM(SetReachable);
  KESTRABAR_RESOLVE_SIM(SetAuthenticated);
  KESTRABAR_RESOLVE_SIM(SetBattery);
  KESTRABAR_RESOLVE_SIM(SetFirmware);
  KESTRABAR_RESOLVE_SIM(Send);
  KESTRABAR_RESOLVE_SIM(TakeWrite);
  KESTRABAR_RESOLVE_SIM(LinkCount);
  KESTRABAR_RESOLVE_SIM(SetPipeName);
#undef KESTRABAR_RESOLVE_SIM
#define KESTRABAR_RESOLVE_EXT(name) resolve(m_library, "Kestrabar" #name, m_ext.name, nullptr)
  KESTRABAR_RESOLVE_EXT(GetStatus);
  KESTRABAR_RESOLVE_EXT(GetDevices);
  KESTRABAR_RESOLVE_EXT(PollEvent);
  KESTRABAR_RESOLVE_EXT(Shutdown);
#undef KESTRABAR_RESOLVE_EXT
  return true;
}

bool Library::status(KestrabarStatus* status) const {
  *status = KestrabarStatus{};
  // The size is filled in before the call, to tell the library which struct layout the caller has.
  // If the call fails, the struct is cleared again so that no partly written values reach the
  // caller.
  status->size = sizeof *status;
  if (m_ext.GetStatus != nullptr && m_ext.GetStatus(status)) return true;
  *status = KestrabarStatus{};
  return false;
}

bool Library::pollEvent(KestrabarEvent* event) const {
  *event = KestrabarEvent{};
  event->size = sizeof *event;
  return m_ext.PollEvent != nullptr && m_ext.PollEvent(event);
}

std::string Library::listConnected() const { return takeText(m_api.ListConnectedKestrabar()); }
std::string Library::listChannels() const { return takeText(m_api.ListChannels()); }

}  // namespace kestrabar
