/*
 * Allocates device records, with an injectable failure, and passes each one to keepForProcessLife
 * as it is constructed.
 */
#include "bluetooth/KestrabarVRDevice.h"

#include <new>

#include "base/text.h"
#include "bluetooth/ProcessLifetime.h"
#include "platform/faults.h"

namespace kvr {

void* KestrabarVRDevice::operator new(std::size_t size) {
  if (platform::faultInjected(platform::Fault::kDeviceRecordAlloc)) throw std::bad_alloc();
  return ::operator new(size);
}

void KestrabarVRDevice::operator delete(void* block) noexcept { ::operator delete(block); }

KestrabarVRDevice::KestrabarVRDevice(const char16_t* name) {
  keepForProcessLife(this);
  // With a null name m_name keeps its zero initializer and reads as an empty string.
  if (name != nullptr) utf16CopyLimited(m_name, name, kNameUnits);
}

}  // namespace kvr
