/* A game that quits without a shutdown: links one simulated device, starts
 * an endless rumble and returns from main. A handler registered before the
 * library's own (so it runs after it) writes the device's last received
 * packet, in hex, into the file named by the first argument. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"

static int g_device = -1;
static const char* g_out = NULL;

static void reportLastPacket(void) {
  unsigned char buffer[64];
  unsigned char last[64];
  int n;
  int last_length = -1;
  FILE* out;
  int i;
  int taken = 0;
  /* Bounded: without a stop the keep-alive thread goes on sending. */
  while (taken++ < 200 &&
         (n = KestrabarSimTakeWrite(g_device, buffer, (int)sizeof buffer, 200)) >= 0) {
    memcpy(last, buffer, (size_t)n);
    last_length = n;
  }
  out = fopen(g_out, "w");
  if (out == NULL) return;
  for (i = 0; i < last_length; ++i) fprintf(out, "%02x", last[i]);
  fclose(out);
}

int main(int argc, char** argv) {
  char pipe[64];
  if (argc < 2) return 2;
  g_out = argv[1];
  KestrabarSimSetTimeScale(20);
  snprintf(pipe, sizeof pipe, "kvr-exit-child-%d", (int)getpid());
  KestrabarSimSetPipeName(pipe);
  g_device = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  atexit(reportLastPacket);
  InitRifle();
  if (KestrabarSimWaitLinked(g_device, 20000) != 0) return 3;
  RumbleChannel(150, 0.0f, 0);
  return 0;
}
