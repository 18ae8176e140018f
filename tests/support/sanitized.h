// ORVA_SANITIZED is defined in a build with AddressSanitizer or
// ThreadSanitizer (GCC's and clang's own ways of saying so): tests that
// measure time or count allocations, or that would take hours there, ask it.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVA_SANITIZED 1
#endif
#endif
