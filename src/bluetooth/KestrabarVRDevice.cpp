#include "bluetooth/KestrabarVRDevice.h"

#include "bluetooth/ProcessLifetime.h"
#include "base/text.h"

namespace kvr {

KestrabarVRDevice::KestrabarVRDevice(const char16_t* name) {
  keepForProcessLife(this);
  if (name != nullptr) utf16CopyLimited(m_name, name, kNameUnits);
}

}  // namespace kvr
