// Built into orva only with AddressSanitizer: what LeakSanitizer is not to
// report at exit because the leak is not ours.
//
// RtAudio 5's PulseAudio back end starts a server query each time it counts
// the devices and never releases the query's operation (libpulse frames
// without frame pointers end the stack there, so the library itself is
// named).
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
