// The channels and packet bytes as the tool names them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrabar {

struct ChannelName {
  int32_t id;
  const char* key;
};
// The six assignable channels in id order, with their JSON keys.
inline constexpr std::array<ChannelName, 6> kChannelNames = {{{2, "rifleButt"},
                                                              {3, "rifleBolt"},
                                                              {4, "pistol1"},
                                                              {5, "pistol2"},
                                                              {6, "other"},
                                                              {7, "vest"}}};
constexpr int32_t kChannelAll = 0;
constexpr int32_t kChannelRifle = 1;
// A newly linked device is greeted with a rumble this long.
constexpr double kGreetingSeconds = 1.0;

}  // namespace kestrabar
