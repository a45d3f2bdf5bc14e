// Which file keeps a module from loading, and what is wrong with it. On Windows the system's error
// names neither the file nor the fault: a DLL of the right name that cannot be used is reported as
// "not found" (126) under Wine, a call into a DLL that lacks a name as a status without an error of
// its own (317), and a bad image by a text about "%1". The demo looks at the module and at every
// DLL it imports where its loads look for them (the module's folder, this program's folder, the
// system's) and says which file is at fault and what it is.
//
// Natively the dynamic linker's own message already names the file and the fault.
#pragma once

#include "HostProgram.h"

#if defined(_WIN32)
// After OpenModuleWithItsFolder(path) failed: prints, as "hst_demo: ..." lines on standard error,
// what is wrong with the module's file or with each DLL it imports, and the engine check's command
// for the folder at fault.
void ExplainLoadFailure(const char* path);
// After a load that succeeded: a DLL beside the module that was not used (another file of that
// name served, the demo's stand-in Velkor.dll for one) is named on standard error, with why.
void NoteDllsNotUsed(ModuleHandle module);
#else
inline void ExplainLoadFailure(const char*) {}
inline void NoteDllsNotUsed(ModuleHandle) {}
#endif
