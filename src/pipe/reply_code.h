// The handshake's reply code test, shared by the library and the companion
// simulator so both sides always agree: a reply code is valid when it is not
// 0 and equals (multiplier x code + addend) mod modulus.
#pragma once

#include <cstdint>

namespace kvr {

struct ReplyTest {
  int64_t m_multiplier;
  int64_t m_addend;
  int64_t m_modulus;
};

inline constexpr ReplyTest kReplyTest{3, 7, 1000000000};

// The reply code that answers `code`; 0 means no reply can be valid.
constexpr int64_t expectedReplyCode(const ReplyTest& test, int64_t code) {
  const int64_t value = (test.m_multiplier * code + test.m_addend) % test.m_modulus;
  return value < 0 ? value + test.m_modulus : value;
}

}  // namespace kvr
