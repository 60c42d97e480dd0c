// A library that stands beside the tests' program, where only a search of
// the program's own folder finds it.
#include <windows.h>

extern "C" __declspec(dllexport) int kc_planted() { return 1; }
