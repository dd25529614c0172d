/* The product library on a machine without libsystemd and libbluetooth: a
 * build of it that looks for them under names no machine has, loaded at run
 * time as a game loads it. It must load, initialise, and within the first
 * discovery pass report KESTRABAR_STATE_NO_SERVICE with ELIBACC and a reason
 * that names both packages; KestrabarShutdown then ends it cleanly.
 *   missing_libraries LIBRARY */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "KestrabarVR_Ext.h"

static int failures = 0;

static void check(int condition, const char* what) {
  printf("%s %s\n", condition ? "ok  " : "FAIL", what);
  if (!condition) ++failures;
}

int main(int argc, char** argv) {
  void* library;
  void (*init_rifle)(void);
  KestrabarBool (*get_status)(KestrabarStatus*);
  void (*shutdown)(void);
  KestrabarStatus status;
  int waited_ms = 0;
  struct timespec pause = {0, 50 * 1000 * 1000};
  if (argc != 2) return 2;
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  check(library != NULL, "the library loads without libsystemd and libbluetooth");
  if (library == NULL) {
    printf("  %s\n", dlerror());
    return 1;
  }
  *(void**)&init_rifle = dlsym(library, "InitRifle");
  *(void**)&get_status = dlsym(library, "KestrabarGetStatus");
  *(void**)&shutdown = dlsym(library, "KestrabarShutdown");
  if (init_rifle == NULL || get_status == NULL || shutdown == NULL) return 1;
  init_rifle();
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  /* The first discovery pass comes about a second after initialisation. */
  while (waited_ms < 8000) {
    get_status(&status);
    if (status.state == KESTRABAR_STATE_NO_SERVICE) break;
    nanosleep(&pause, NULL);
    waited_ms += 50;
  }
  printf("  state %d, error %d, reason: %s\n", status.state, status.error, status.reason);
  check(status.state == KESTRABAR_STATE_NO_SERVICE, "NO_SERVICE after the first pass");
  check(status.error == ELIBACC, "the error is ELIBACC");
  check(strstr(status.reason, "libsystemd0") != NULL &&
            strstr(status.reason, "libbluetooth3") != NULL,
        "the reason names both packages");
  shutdown();
  get_status(&status);
  check(status.state == KESTRABAR_STATE_UNINITIALISED, "uninitialised after KestrabarShutdown");
  return failures == 0 ? 0 : 1;
}
