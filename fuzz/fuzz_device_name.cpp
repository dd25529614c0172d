// Arbitrary bytes as the name a radio reports for a device: UTF-8 as BlueZ
// gives it (first byte even) or raw UTF-16 units as Windows gives them (odd).
// The record carrying it goes into the channel and device documents and the
// log. Both documents must stay valid JSON, and an ASCII name read back from
// a document must find its device again.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/text.h"
#include "device_stream.h"
#include "log/log.h"
#include "peers/device_registry_peer.h"
#include "peers/kestrabar_vr_device_peer.h"

namespace {

Json::Value parse(const char* text) {
  if (text == nullptr) std::abort();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text, text + std::strlen(text), &root, &errors)) std::abort();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvr::fuzz::DeviceStream& s = kvr::fuzz::startDeviceStream();
  kvr::test::DeviceRegistryPeer::placeInChannel(s.manager->registry(), kvr::kChannelGlobal,
                                                s.record);
  kvr::test::DeviceRegistryPeer::placeInChannel(s.manager->registry(), kvr::kChannelVest, s.record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kvr::fuzz::DeviceStream& s = kvr::fuzz::deviceStream();
  std::u16string name;
  if (data[0] % 2 == 0) {
    name = kvr::fromUtf8(std::string(reinterpret_cast<const char*>(data) + 1, size - 1).c_str());
  } else {
    for (size_t i = 1; i + 1 < size; i += 2) {
      const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) break;
      name.push_back(unit);
    }
  }
  // Only this thread uses the record: the manager's workers are stopped.
  kvr::utf16CopyLimited(kvr::test::KestrabarVRDevicePeer::name(*s.record), name.c_str(),
                        kvr::kDeviceNameUnits);
  kvr::logWide(kvr::LogLevel::kInfo, u"Bluetooth : %s connected.\n", s.record->name());

  char* channels = ListChannels();
  const Json::Value channel_doc = parse(channels);
  std::free(channels);
  char* connected = ListConnectedKestrabar();
  const Json::Value connected_doc = parse(connected);
  std::free(connected);
  if (!channel_doc.isObject() || !connected_doc.isObject()) std::abort();

  // An ASCII name comes back as it went in and finds the device.
  bool ascii = true;
  for (size_t i = 0; s.record->name()[i] != 0; ++i) {
    if (s.record->name()[i] > 0x7F) ascii = false;
  }
  if (ascii && s.record->name()[0] != 0) {
    const Json::Value& entry = channel_doc["channels"]["vest"][0];
    const std::string back = entry["name"].asString();
    if (back != kvr::toUtf8(s.record->name())) std::abort();
    if (!AddToChannel(2, back.c_str())) std::abort();
    if (!RemoveFromChannel(2, back.c_str())) std::abort();
  }
  return 0;
}
