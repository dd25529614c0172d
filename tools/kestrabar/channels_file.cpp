/*
 * Reads groups of device names from a text file in the current directory and puts their effect
 * into words for the user. read() fills the groups and the path, and summary() and reportUnknown()
 * work only from those, so it has to run first. A group's position decides its channel, which is
 * why empty groups are kept.
 */
#include "channels_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "console.h"
#include "protocol/channel_model.h"
#include "session.h"

namespace kestrabar {

namespace {

const char* const kFileName = "Channels.txt";

std::string quotedList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "'" : ", '") + name + "'";
  return text;
}

}  // namespace

bool ChannelsFile::read() {
  std::ifstream in(kFileName, std::ios::binary);
  m_present = static_cast<bool>(in);
  // One empty group is always there, so back() below is valid from the first word, and a second
  // read starts afresh.
  m_groups.assign(1, {});
  if (!m_present) return false;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(kFileName, error);
  // The error_code overload does not throw; if the full path cannot be found, the bare file name
  // is shown instead.
  m_path = error ? std::string(kFileName) : absolute.string();
  // Words between white space; a lone "|" opens the next group, and "_"
  // in a name stands for a space.
  std::string word;
  while (in >> word) {
    // "A | | B_C" gives the groups {A}, {} and {B C}. The bar needs white space on both sides:
    // "A|B" is a single name.
    if (word == "|") {
      m_groups.emplace_back();
      continue;
    }
    std::replace(word.begin(), word.end(), '_', ' ');
    m_groups.back().push_back(word);
  }
  return true;
}

std::string ChannelsFile::summary() const {
  std::string pins;
  for (size_t k = 0; k < m_groups.size(); ++k) {
    // Skipped in the text only; k still counts it, so later groups keep their channels.
    if (m_groups[k].empty()) continue;
    std::string names;
    for (const std::string& name : m_groups[k]) names += (names.empty() ? "" : ", ") + name;
    // Groups beyond the table have no channel: a seventh one, k = 6, is shown as "no channel
    // (group 7)".
    const std::string channel = k < kvr::kAssignable.size()
                                    ? kvr::kAssignable[k].key
                                    : "no channel (group " + std::to_string(k + 1) + ")";
    pins += (pins.empty() ? "" : "; ") + channel + ": " + names;
  }
  if (pins.empty())
    return "The library read " + m_path + ": it names no device and changes nothing.\n";
  return "The library read " + m_path + ": it pins " + pins +
         "; automatic filling of empty channels is off.\n";
}

void ChannelsFile::reportUnknown(const std::vector<Device>& devices) const {
  std::vector<std::string> unknown;
  for (const auto& group : m_groups) {
    for (const std::string& name : group) {
      const bool found = std::any_of(devices.begin(), devices.end(),
                                     [&name](const Device& device) { return device.name == name; });
      // Each unknown name is listed once, however often the file repeats it. The comparison with
      // device names is exact, case included.
      if (!found && std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
        unknown.push_back(name);
      }
    }
  }
  if (unknown.empty()) return;
  complain("Note: " + std::string(kFileName) + " names " + quotedList(unknown) +
           ", which no device found bears; a name's spaces are written as _ in the file "
           "(KestrabarVR_0001).\n");
}

}  // namespace kestrabar
