// Loading a module bound to an engine folder, as the engine check's trial and the comparison's
// session children load it. Windows only.
#pragma once

#include "HostProgram.h"

// Loads the module so that its imports come from the calling program's folder, then the engine's,
// never from the module's own folder (a stand-in beside the module cannot stand in). The paths are
// UTF-16, which may hold any letter; 'engine' (kLoadPathSize characters) receives the engine
// folder's full path. Null when a path cannot be resolved or the module does not load.
ModuleHandle LoadBoundToEngineW(const wchar_t* modulePath, const wchar_t* engineFolder, wchar_t* engine);
