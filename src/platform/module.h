// The library's own module (the DLL or shared object that holds this code).
#pragma once

namespace kvr::platform {

// Makes the module impossible to unload for the rest of the process, so a
// FreeLibrary or dlclose by the host cannot pull code from under the
// library's threads. Called before the first thread starts; later calls do
// nothing.
void pinModule();

}  // namespace kvr::platform
