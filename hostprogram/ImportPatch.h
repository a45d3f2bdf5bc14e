// Rewriting a loaded module's import address table entry, so that a program can play a module's
// clock (QueryPerformanceCounter, QueryPerformanceFrequency, GetTickCount) without touching its
// code. Every call the module makes through its imports, inline readings included, goes through
// that table. Windows only; the module must be loaded (by LoadLibrary), not merely mapped.
#pragma once

// Replaces the entry through which 'module' calls 'function' imported (by name) from 'dll'
// (compared without regard to case) with 'replacement'. The entry's previous value goes to
// 'previous' when it is not null. False when the module imports no such function by name.
bool ReplaceImport(void* module, const char* dll, const char* function, void* replacement, void** previous);

// Calls visit(context, dll, name) for every function 'module' imports by name, in table order;
// visit returns false to stop. For a check of what else a module could read time with.
typedef bool (*LoadedImportVisitor)(void* context, const char* dll, const char* name);
void ForEachLoadedImport(void* module, LoadedImportVisitor visit, void* context);
