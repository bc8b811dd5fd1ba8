// SHA-256 block compression with the x86 SHA extensions. Compiled for every
// x86-64 CPU; only called after cpu_has_shani() said the instructions exist.
#include "core/sha256.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

namespace vantle::sha256_detail {

// compress_shani also uses SSSE3 and SSE4.1 shuffles and blends, so all three feature bits must be
// set. A CPUID leaf the processor does not offer counts as no support.
bool cpu_has_shani() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The target attribute enables these instructions for this function alone, so the rest of the
// program still runs on CPUs without them.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_shani(std::uint32_t state[8], const std::uint8_t* blocks,
                                                                 std::size_t count) {
    // Reverses the bytes within each 32-bit lane, since message words are big-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // The instructions keep the state as ABEF and CDGH.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        // A ring of the latest 16 schedule words, four per vector; `& 3` picks the slot.
        __m128i w[4];

#pragma GCC unroll 16
        // Each pass does four rounds, so 16 passes make 64.
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
            }
            __m128i msg = _mm_add_epi32(
                w[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i])));
            // Two rounds use the low two words of `msg`. The result replaces state1 as the new
            // ABEF, and the old ABEF serves as CDGH; the second call below swaps the roles back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (i >= 3 && i <= 14) {
                // The words seven places back: at i = 3 this gathers words 9 to 12, needed for
                // words 16 to 19.
                const __m128i t = _mm_alignr_epi8(w[i & 3], w[(i - 1) & 3], 4);
                w[(i + 1) & 3] = _mm_add_epi32(w[(i + 1) & 3], t);
                w[(i + 1) & 3] = _mm_sha256msg2_epu32(w[(i + 1) & 3], w[i & 3]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Must follow the step above, which still reads this slot's unmodified words.
            if (i >= 1 && i <= 12) w[(i - 1) & 3] = _mm_sha256msg1_epu32(w[(i - 1) & 3], w[i & 3]);
        }

        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the shuffles at the top, so the state is stored as A to H again.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

}  // namespace vantle::sha256_detail

#else

namespace vantle::sha256_detail {
bool cpu_has_shani() { return false; }
// Keeps the name defined on other processors, where pick_compress() still refers to it.
void compress_shani(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
    compress_portable(state, blocks, count);
}
}  // namespace vantle::sha256_detail

#endif
