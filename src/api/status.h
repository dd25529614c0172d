// The library's state as the host sees it (KestrabarGetStatus), and the
// state events that tell it of each change.
#pragma once

#include "KestrabarVR_Ext.h"

namespace kvr {

// Fills every field of `status` but `size`; no I/O, no wait.
void computeStatus(KestrabarStatus* status);

// The state hook of base/events.h: posts a state event when the state is no
// longer the one last posted.
void refreshState();

}  // namespace kvr
