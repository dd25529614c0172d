#include "channels/forced_device_file.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>

#include "log/log.h"
#include "platform/file.h"

namespace kvr {

namespace {

// Whether `c` separates words: exactly what operator>> skips in the classic
// locale.
bool isSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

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
    if (word.size() > kMaxForcedNameBytes) {
      logNarrow(LogLevel::kWarning,
                "Files : a word of %d bytes in Channels.txt is longer than a device name, "
                "skipped\n",
                static_cast<int>(word.size()));
      continue;
    }
    std::replace(word.begin(), word.end(), '_', ' ');
    groups.back().push_back(word);
    logNarrow(LogLevel::kInfo, "Files : Load forced device %s in channel %d\n", word.c_str(),
              group_index);
  }
  return groups;
}

ChannelGroups loadForcedDevices() {
  std::string text;
  switch (platform::readSmallTextFile("Channels.txt", kMaxForcedFileBytes, &text)) {
    case platform::FileRead::kMissing:
      return ChannelGroups(1);
    case platform::FileRead::kNotRegular:
      logNarrow(LogLevel::kError, "Files : Channels.txt is not a regular file, not read\n");
      return ChannelGroups(1);
    case platform::FileRead::kCut:
      logNarrow(LogLevel::kWarning,
                "Files : Channels.txt is longer than %d bytes, only its first %d read\n",
                static_cast<int>(kMaxForcedFileBytes), static_cast<int>(kMaxForcedFileBytes));
      // A word that the cut went through is not the name it was.
      while (!text.empty() && !isSeparator(text.back())) text.pop_back();
      break;
    case platform::FileRead::kRead:
      break;
  }
  std::istringstream in(text);
  return parseForcedDevices(in);
}

}  // namespace kvr
