// "Channels.txt" in the current directory: the library reads it once when it
// is initialised and pins the devices it names to channels, with automatic
// filling off. The tool reads it too, only to say so.
#pragma once

#include <string>
#include <vector>

namespace kestrabar {

struct Device;

class ChannelsFile {
 public:
  // Reads the file; false when there is none.
  bool read();
  bool present() const { return m_present; }
  // One line: which file, and what it pins where.
  std::string summary() const;
  // The names of the file that no device in `devices` bears, as a note on
  // standard error; nothing when there are none.
  void reportUnknown(const std::vector<Device>& devices) const;

 private:
  bool m_present = false;
  std::string m_path;
  std::vector<std::vector<std::string>> m_groups;  // group k pins to channel id k + 2
};

}  // namespace kestrabar
