#include "channels/ForcedDeviceFile.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <string>

#include "log/log.h"

namespace kvr {

ChannelGroups parseForcedDevices(std::istream& in) {
  ChannelGroups groups(1);
  int group_index = 0;
  // The classic locale, whatever the host set: operator>> then skips
  // exactly space, \t, \n, \v, \f and \r, and takes the characters up to
  // the next white space or the end.
  in.imbue(std::locale::classic());
  std::string word;
  while (in >> word) {
    if (word == "|") {
      groups.emplace_back();
      ++group_index;
      continue;
    }
    std::replace(word.begin(), word.end(), '_', ' ');
    groups.back().push_back(word);
    logNarrow("Files : Load forced device %s in channel %d\n", word.c_str(), group_index);
  }
  return groups;
}

ChannelGroups loadForcedDevices() {
  std::ifstream file("Channels.txt");
  if (!file.is_open()) return ChannelGroups(1);
  return parseForcedDevices(file);
}

}  // namespace kvr
