// Faults the simulator build can inject (KestrabarSimFailNext), so the tests
// reach every path that handles a failed thread start, socket start-up or
// allocation. The product backends never fail here.
#pragma once

namespace kvr::platform {

enum class Fault {
  kThreadStart = 0,        // any worker thread of the library
  kSocketStartup = 1,      // the manager thread's socket library start-up
  kManagerAlloc = 2,       // a BluetoothManager
  kLinkAlloc = 3,          // the PipeManager
  kDeviceRecordAlloc = 4,  // a KestrabarVRDevice made by registration
  kListCopy = 5,           // the copy of the channel lists a walker takes
};
constexpr int kFaultKinds = 6;

// Whether this operation is to fail: true for each of the next N calls of a
// kind that the simulator was told to fail, counting down. Never blocks
// (the simulator's count is an atomic); any thread, any lock. The product
// backends always answer false.
bool faultInjected(Fault kind);

}  // namespace kvr::platform
