// Arbitrary bytes as the assignment document of InitChannels, then the
// channel document of the state they left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvr::fuzz::simulatorWithDevices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The export reads up to the first NUL, like a host's string.
  const std::string document(reinterpret_cast<const char*>(data), size);
  const bool applied = InitChannels(document.c_str());
  if (applied != true && applied != false) std::abort();
  std::free(ListChannels());
  std::free(ListConnectedKestrabar());
  return 0;
}
