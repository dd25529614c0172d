/* Prints the layout of the extension set's structs as the C compiler makes
 * it, one "Struct.member offset size" line per member and one "Struct size"
 * line per struct, for the bindings' tests to compare with their own
 * declarations. */
#include <stddef.h>
#include <stdio.h>

#include "KestrabarVR_Ext.h"

#define MEMBER(type, member)                                                \
  printf("%s.%s %u %u\n", #type, #member, (unsigned)offsetof(type, member), \
         (unsigned)sizeof(((type*)0)->member))
#define SIZE(type) printf("%s %u\n", #type, (unsigned)sizeof(type))

int main(void) {
  MEMBER(KestrabarStatus, size);
  MEMBER(KestrabarStatus, state);
  MEMBER(KestrabarStatus, registered);
  MEMBER(KestrabarStatus, linked);
  MEMBER(KestrabarStatus, error);
  MEMBER(KestrabarStatus, reason);
  SIZE(KestrabarStatus);
  MEMBER(KestrabarDeviceInfo, size);
  MEMBER(KestrabarDeviceInfo, name);
  MEMBER(KestrabarDeviceInfo, linked);
  MEMBER(KestrabarDeviceInfo, battery_read);
  MEMBER(KestrabarDeviceInfo, battery);
  MEMBER(KestrabarDeviceInfo, channels);
  MEMBER(KestrabarDeviceInfo, device);
  SIZE(KestrabarDeviceInfo);
  MEMBER(KestrabarEvent, size);
  MEMBER(KestrabarEvent, type);
  MEMBER(KestrabarEvent, seconds);
  MEMBER(KestrabarEvent, device);
  MEMBER(KestrabarEvent, value);
  MEMBER(KestrabarEvent, text);
  SIZE(KestrabarEvent);
  return 0;
}
