// The library's own module (the DLL or shared object that holds this code).
#pragma once

namespace kvr::platform {

// Makes the module impossible to unload for the rest of the process, so a
// FreeLibrary or dlclose by the host cannot pull code from under the
// library's threads. Called before a thread of the library first starts:
// by initialisation (lifecycle lock held) and by the log before its writer
// thread (the log's start lock held), on any thread but never from DllMain
// (it takes the system's loader lock for a moment). Later calls do nothing.
// A pin that fails is not reported: the library runs on unpinned.
void pinModule();

// Runs `handler` when the process ends (not when the module is unloaded,
// which the pin prevents once the library runs), at most once: on Linux
// from the exit of the process that set it (never in a forked child), with
// every other thread still running (`others_gone` false); on Windows from
// DLL_PROCESS_DETACH at process termination, when every other thread has
// been ended wherever it was (`others_gone` true: the handler must take no
// lock another thread may hold, start no thread and wait for nothing). A
// later call replaces the handler.
using ProcessExitHandler = void (*)(bool others_gone);
void setProcessExitHandler(ProcessExitHandler handler);

// True once the process is being terminated with every other thread gone
// (Windows, from DLL_PROCESS_DETACH on): nothing may wait for another
// thread then, not even with a time limit on a lock it may have held.
bool processTerminating();

}  // namespace kvr::platform
