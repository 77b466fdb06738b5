// Call trace for bench/walk: every instrumented function's entry
// and exit on the main thread, as offsets in the executable, written to
// $SIE_TRACE (binary: int8 kind, uint64 offset).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/syscall.h>

static FILE* out __attribute__((used));
static uintptr_t base;
static pid_t main_tid;

__attribute__((no_instrument_function, constructor)) static void open_trace(void) {
    const char* path = getenv("SIE_TRACE");
    if (!path) return;
    out = fopen(path, "wb");
    Dl_info info;
    if (dladdr((void*)open_trace, &info)) base = (uintptr_t)info.dli_fbase;
    main_tid = getpid();
}
__attribute__((no_instrument_function)) static void record(char kind, void* fn) {
    if (!out || (pid_t)syscall(SYS_gettid) != main_tid) return;
    uint64_t off = (uintptr_t)fn - base;
    fputc(kind, out);
    fwrite(&off, 8, 1, out);
}
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* site) { (void)site; record('E', fn); }
__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void* site) { (void)site; record('X', fn); }
__attribute__((no_instrument_function, destructor)) static void close_trace(void) { if (out) fclose(out); }
