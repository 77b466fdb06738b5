// Entry points are exported with C linkage under their upper-case names;
// everything else in the library is hidden (-fvisibility=hidden and the
// linker version script).
#pragma once

#define SIE_EXPORT extern "C" __attribute__((visibility("default")))
