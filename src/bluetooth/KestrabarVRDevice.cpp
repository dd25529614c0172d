#include "bluetooth/KestrabarVRDevice.h"

#include "base/text.h"
#include "bluetooth/ProcessLifetime.h"

namespace kvr {

KestrabarVRDevice::KestrabarVRDevice(const char16_t* name) {
  keepForProcessLife(this);
  if (name != nullptr) utf16CopyLimited(m_name, name, kNameUnits);
}

}  // namespace kvr
