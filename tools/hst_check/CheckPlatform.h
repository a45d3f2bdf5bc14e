// What the engine check does differently on Windows and elsewhere. On Windows it reads names with
// the system's undecorator, checks the module's system imports against the running system, and
// loads the module against the engine's library for a trial. Elsewhere it compares the files only.
#pragma once

#include <stddef.h>

#include "PeImage.h"

// The folder separator of engine folder paths.
extern const char kPathSeparator;

// The module checked when none is named: on Windows the one beside the program or in ..\bin\;
// elsewhere none, since the module beside a native build is not the Windows one.
const char* DefaultModule();

// A readable form of a decorated name, in 'buffer', or the decorated name itself.
const char* Undecorate(const char* decorated, char* buffer, size_t size);

enum class PathKind { kMissing, kFile, kFolder };
PathKind KindOfPath(const char* path);

// Checks what the module imports from 'dll' (kernel32.dll, or its runtime DLL when the engine's
// folder ships none) against the running system's. Prints its findings; returns the problems.
int CheckSystemLibrary(const hst::pe::Image& module, const char* dll);

// Windows: loads the module so that its imports come from this program's folder, then the engine's,
// never from the module's own folder (a stand-in beside the module cannot stand in). 'engine'
// (kLoadPathSize bytes) receives the engine folder's full path. Null when a path cannot be
// resolved or the module does not load.
constexpr size_t kLoadPathSize = 520;  // twice MAX_PATH: ANSI paths are shorter; frames stay under a page
void* LoadBoundToEngine(const char* modulePath, const char* engineFolder, char* engine);

// Whether RunTrial loads the module here.
extern const bool kTrialRuns;

// Loads the module so that it binds to the engine folder's core library, makes a channel and takes
// readings. Prints its findings; returns the problems found, or kTrialNotOurModule when the
// module's GetType describes another channel type (another channel module: nothing is then known
// about ours).
constexpr int kTrialNotOurModule = -1;
int RunTrial(const char* modulePath, const char* engineFolder);
