/*
 * A game's test against the simulator build: one simulated device, then
 * "kick 200 reached device 0". Build it against libKestrabarVR_API_x64_sim
 * (the default preset builds it as build/default/examples/sim_kick_example)
 * and run it; it prints each step and exits 0 when every step held.
 */
#include <stdio.h>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"

static int failures = 0;

/* Takes the device's next command and checks it. */
static void expect(int device, int kind, int power, const char* what) {
  KestrabarSimCommand command;
  const int result = KestrabarSimTakeCommand(device, &command, 2000);
  if (result == 0 && command.kind == kind && command.power == power) {
    printf("ok   %s\n", what);
    return;
  }
  if (result == 0) {
    printf("FAIL %s: got %s %d\n", what, command.kind == KESTRABAR_SIM_KICK ? "kick" : "rumble",
           command.power);
  } else {
    printf("FAIL %s: %s\n", what, result == -1 ? "nothing came" : "not a command");
  }
  ++failures;
}

int main(void) {
  /* The simulator's clock runs 20 times faster: discovery every 0.25 s. */
  KestrabarSimSetTimeScale(20);
  /* A pipe name no companion serves, so a companion running on this machine
   * cannot take the device over during the test. */
  KestrabarSimSetPipeName("kestrabar-example-sim-kick");
  const int device = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  KestrabarSimSetBattery(device, 80); /* simulated batteries are silent unless set */

  InitRifle();
  if (KestrabarSimWaitLinked(device, 5000) != 0) {
    printf("FAIL the library did not link the device within 5 s\n");
    return 1;
  }
  printf("ok   device %d linked\n", device);

  /* Every new link starts with the library's greeting: a one-second rumble. */
  expect(device, KESTRABAR_SIM_RUMBLE, 204, "greeting rumble 204");
  expect(device, KESTRABAR_SIM_RUMBLE, 0, "greeting ends");

  Kick(200); /* the rifle pair; a single device is auto-filled into rifleButt */
  expect(device, KESTRABAR_SIM_KICK, 200, "kick 200 reached device 0");
  expect(device, KESTRABAR_SIM_KICK, 0, "kick released");

  RumbleChannel(150, 0.5f, 0); /* every device, half a second */
  expect(device, KESTRABAR_SIM_RUMBLE, 150, "rumble 150 reached device 0");
  expect(device, KESTRABAR_SIM_RUMBLE, 0, "rumble stopped after 0.5 s");

  printf("%s\n", failures == 0 ? "all steps passed" : "some steps failed");
  return failures == 0 ? 0 : 1;
}
