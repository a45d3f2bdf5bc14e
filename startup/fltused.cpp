// The MSVC compiler marks every object that uses floating point with a reference to _fltused; the
// runtime defines it. Without the runtime, this definition stands in.
extern "C" int _fltused = 0;
