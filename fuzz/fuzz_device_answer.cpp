// Arbitrary bytes as a device's answer to a firmware request: the answer
// reader must end with a terminated text of at most 99 byte-valued units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "commands/firmware.h"
#include "device_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvr::fuzz::startDeviceStream();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvr::fuzz::DeviceStream& s = kvr::fuzz::deviceStream();
  kvr::fuzz::playStream(s, data, size);

  // A guard unit past the buffer shows any write beyond it.
  char16_t text[kvr::kAnswerUnits + 1];
  for (char16_t& unit : text) unit = 0xFFFF;
  kvr::readDeviceString(s.record, text);
  if (text[kvr::kAnswerUnits] != 0xFFFF) std::abort();
  size_t length = 0;
  while (length < kvr::kAnswerUnits && text[length] != 0) {
    if (text[length] > 0xFF || text[length] == '\n') std::abort();
    ++length;
  }
  if (length == kvr::kAnswerUnits) std::abort();       // not terminated
  if (s.record->input().replyClaimed()) std::abort();  // the battery thread stays locked out
  return 0;
}
