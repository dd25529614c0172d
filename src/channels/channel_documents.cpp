#include "channels/channel_documents.h"

#include <json/json.h>

#include <cstring>
#include <memory>

#include "base/text.h"
#include "channels/channel_assignment.h"
#include "log/log.h"
#include "platform/task_memory.h"

namespace kvr {

namespace {

// The channels of ids 2..7 are in that order in kAssignable and in the first
// six lists of the collection.
Json::Value deviceEntry(const KestrabarVRDevice& device) {
  Json::Value entry(Json::objectValue);
  entry["batteryLevel"] = Json::UInt(device.battery());
  entry["name"] = narrowLow8(device.name());
  return entry;
}

// The writer's default settings fix the exact text hosts receive.
std::string writeDocument(const Json::Value& root) {
  const Json::StreamWriterBuilder builder;
  return Json::writeString(builder, root);
}

// The name an element stands for: what asString gives for its "name"
// member, and the empty name for an element that is not an object and for a
// name that is an array or an object (asString would throw on those).
std::string elementName(const Json::Value& element) {
  if (!element.isObject()) return {};
  static constexpr char kName[] = "name";
  const Json::Value* name = element.find(kName, kName + sizeof kName - 1);
  if (name == nullptr || name->isArray() || name->isObject()) return {};
  return name->asString();
}

}  // namespace

bool Assignment::empty() const {
  for (const auto& channel : names) {
    if (!channel.empty()) return false;
  }
  return true;
}

std::string channelDocument(const DeviceRegistry* registry) {
  Json::Value channels;  // null without a registry
  if (registry != nullptr) {
    const auto lists = registry->snapshotAll();
    for (size_t k = 0; k < lists.size() && k < kAssignableChannels; ++k) {
      Json::Value array(Json::arrayValue);
      for (const KestrabarVRDevice* device : lists[k]) array.append(deviceEntry(*device));
      channels[kAssignable[k].key] = std::move(array);
    }
  }
  Json::Value root(Json::objectValue);
  root["channels"] = std::move(channels);
  return writeDocument(root);
}

std::string connectedDocument(const DeviceRegistry* registry) {
  Json::Value connected(Json::arrayValue);
  if (registry != nullptr) {
    for (const KestrabarVRDevice* device : registry->snapshot(kChannelGlobal)) {
      connected.append(deviceEntry(*device));
    }
  }
  Json::Value root(Json::objectValue);
  root["Connected"] = std::move(connected);
  return writeDocument(root);
}

AssignmentRead readAssignment(const char* text, size_t length, Assignment& out) {
  const Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text, text + length, &root, &errors)) return AssignmentRead::kNotParsed;
  } catch (const Json::Exception&) {
    // The reader throws instead of failing when nesting passes its limit.
    return AssignmentRead::kNotParsed;
  }

  if (!root.isObject() && !root.isNull()) return AssignmentRead::kWrongShape;
  static constexpr char kChannels[] = "channels";
  const Json::Value* channels =
      root.isObject() ? root.find(kChannels, kChannels + sizeof kChannels - 1) : nullptr;
  if (channels != nullptr && !channels->isObject() && !channels->isNull()) {
    return AssignmentRead::kWrongShape;
  }

  out = Assignment{};
  if (channels == nullptr || channels->isNull()) return AssignmentRead::kRead;
  for (size_t k = 0; k < kAssignableChannels; ++k) {
    const char* key = kAssignable[k].key;
    const Json::Value* entries = channels->find(key, key + std::strlen(key));
    if (entries == nullptr || !entries->isArray()) continue;
    for (Json::ArrayIndex j = 0; j < entries->size(); ++j) {
      const std::string name = elementName((*entries)[j]);
      out.names[k].push_back(deviceNameFromHost(name.data(), name.size()));
    }
  }
  return AssignmentRead::kRead;
}

void applyAssignment(DeviceRegistry& registry, const Assignment& assignment, bool record_forced) {
  // Cleared first, so that a device registered before its forced entry is
  // written below is not put into an empty channel meanwhile.
  if (!assignment.empty()) registry.setAutoFilling(false);
  registry.replaceAssignment(assignment.names);
  // forceDevice logs and takes the lock itself.
  if (record_forced) {
    for (size_t k = 0; k < kAssignableChannels; ++k) {
      const auto channel = static_cast<int32_t>(kChannelRifleButt + k);
      for (const std::u16string& name : assignment.names[k]) {
        logNarrow(LogLevel::kTrace, "IsAlive : %d\n", 1);
        registry.forceDevice(name.c_str(), channel);
      }
    }
  }
}

char* toTaskMemory(const std::string& text, void* (*allocate)(size_t)) {
  auto* block = static_cast<char*>(allocate(text.size() + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text.data(), text.size() + 1);
  return block;
}

}  // namespace kvr
