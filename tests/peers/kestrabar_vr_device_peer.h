// The tests' way to a record's name buffer, which the library sets only
// when it makes the record (a fuzz target renames one record per input).
#pragma once

#include "bluetooth/kestrabar_vr_device.h"

namespace kvr::test {

struct KestrabarVRDevicePeer {
  static char16_t* name(KestrabarVRDevice& device) { return device.m_name; }
};

}  // namespace kvr::test
