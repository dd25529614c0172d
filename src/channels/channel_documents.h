// The JSON documents the host exchanges with the library: the channel
// document, the connected document and the assignment document.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "bluetooth/device_registry.h"
#include "platform/task_memory.h"

namespace kvr {

// The channel document of `registry`'s six assignable channels; with no
// registry, "channels" is null.
std::string channelDocument(const DeviceRegistry* registry);

// The connected document: every device of the global channel, linked or
// not; an empty array with no registry.
std::string connectedDocument(const DeviceRegistry* registry);

// An assignment document as read: for each assignable channel (ids 2..7, in
// that order) the device names listed under its key, in array order.
struct Assignment {
  std::array<std::vector<std::u16string>, kAssignableChannels> names;
  bool empty() const;
};

enum class AssignmentRead {
  kRead,       // `out` holds the assignment
  kNotParsed,  // not JSON (or nested past the reader's limit)
  kWrongShape  // JSON, but its root or "channels" is neither an object nor null
};

// Reads `length` bytes of JSON with the reader's default settings. Never
// throws for any input: channels that are not arrays count as empty,
// elements that are not objects and names that are arrays or objects count
// as the empty name.
AssignmentRead readAssignment(const char* text, size_t length, Assignment& out);

// Replaces the six channel lists and the forced-device table of `registry`
// with `assignment`. Each name is placed when a device of the global channel
// bears it; when `record_forced`, each also gets a forced-device entry,
// found or not. Auto-filling is cleared when the assignment names anything.
void applyAssignment(DeviceRegistry& registry, const Assignment& assignment, bool record_forced);

// `text` and its NUL in a block from the task allocator, which the host
// frees; null when no block can be had. `allocate` is the task allocator
// unless a test stands in for it.
char* toTaskMemory(const std::string& text, void* (*allocate)(size_t) = platform::taskMemAlloc);

}  // namespace kvr
