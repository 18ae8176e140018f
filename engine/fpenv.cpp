#include "engine/fpenv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

uint64_t FlushDenormalsBegin() {
    unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);  // FZ (bit 15) | DAZ (bit 6)
    return saved;
}
void FlushDenormalsEnd(uint64_t saved) { _mm_setcsr((unsigned int)saved); }

#elif defined(__aarch64__)

uint64_t FlushDenormalsBegin() {
    uint64_t saved;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved));
    uint64_t flushed = saved | (1ull << 24);  // FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
    return saved;
}
void FlushDenormalsEnd(uint64_t saved) { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved)); }

#else

uint64_t FlushDenormalsBegin() { return 0; }
void FlushDenormalsEnd(uint64_t) {}

#endif
