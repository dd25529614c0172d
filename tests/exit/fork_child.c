/* A threaded game that forks: one linked simulated device rumbling without
 * end, two threads kicking, and children that only call exit(0), as a
 * child that failed to exec does. Each child must end at once and send
 * nothing on the parent's device socket (the library's exit step belongs to
 * the parent). Prints one line per child, "child PID", then "hung N" for
 * the children that had not all ended within the limit (they are killed),
 * and leaves without running the exit steps of its own.
 *
 *   fork_child COUNT */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "KestrabarVR_API.h"
#include "KestrabarVR_Sim.h"

/* Real time all children together have to end, in ms. */
#define CHILDREN_LIMIT_MS 10000
#define MAX_CHILDREN 64

static pid_t g_parent = 0;

/* Registered before the library's exit step, so it runs after it: a child
 * ends there, before a sanitizer runtime's own exit work (not fork-safe in
 * a threaded parent's child) could run. */
static void endChild(void) {
  if (getpid() != g_parent) _exit(0);
}

static void* kickForever(void* unused) {
  (void)unused;
  for (;;) Kick(200);
  return NULL;
}

static long long nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Waits for every child to end; kills those still there past the limit.
 * Returns how many were killed. */
static int reapOrKill(pid_t* pids, int count) {
  const long long deadline = nowMs() + CHILDREN_LIMIT_MS;
  const struct timespec pause = {0, 5 * 1000 * 1000};
  int left = count;
  int hung = 0;
  int i;
  while (left > 0 && nowMs() <= deadline) {
    for (i = 0; i < count; ++i) {
      int status = 0;
      if (pids[i] > 0 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        pids[i] = 0;
        --left;
      }
    }
    if (left > 0) nanosleep(&pause, NULL);
  }
  for (i = 0; i < count; ++i) {
    if (pids[i] <= 0) continue;
    kill(pids[i], SIGKILL);
    waitpid(pids[i], NULL, 0);
    ++hung;
  }
  return hung;
}

int main(int argc, char** argv) {
  char pipe_name[64];
  pthread_t threads[2];
  pid_t pids[MAX_CHILDREN];
  int count;
  int device;
  int i;
  if (argc < 2 || (count = atoi(argv[1])) <= 0 || count > MAX_CHILDREN) return 2;
  g_parent = getpid();
  atexit(endChild);
  KestrabarSimSetTimeScale(20);
  snprintf(pipe_name, sizeof pipe_name, "kvr-fork-child-%d", (int)getpid());
  KestrabarSimSetPipeName(pipe_name);
  device = KestrabarSimAddDevice("KestrabarVR 0001", 0);
  InitRifle();
  if (KestrabarSimWaitLinked(device, 20000) != 0) return 3;
  RumbleChannel(150, 0.0f, 0);
  for (i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, kickForever, NULL);
  for (i = 0; i < count; ++i) {
    fflush(stdout);
    pids[i] = fork();
    if (pids[i] == 0) exit(0);
    if (pids[i] < 0) return 4;
    printf("child %d\n", (int)pids[i]);
  }
  printf("hung %d\n", reapOrKill(pids, count));
  fflush(stdout);
  _exit(0);
}
