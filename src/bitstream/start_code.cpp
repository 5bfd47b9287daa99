// SPDX-License-Identifier: MIT
// Start code search and the copy of a unit into the NAL buffer. Both look
// for three-byte patterns 00 00 xx, which need a pair of zero bytes; in coded
// slice data such pairs are rare, so the scans test many bytes at a time for
// a pair and look closer only where there is one.
#include "bitstream/start_code.h"

#include <cstddef>
#include <cstring>

#include "bitstream/nal_unit_types.h"
#include "common/inlining.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(ZQHEVC_FORCE_SCALAR)
#define ZQPS_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace {

// True when one of the eight bytes of word is 0x00.
inline bool hasZeroByte(uint64_t word) {
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

inline bool matchesAt(const uint8_t *p, uint8_t third) {
    return p[0] == 0 && p[1] == 0 && p[2] == third;
}

// Moves stop back over the zero bytes in front of it, to floor at most.
inline const uint8_t *backOverZeros(const uint8_t *floor, const uint8_t *stop) {
    while (stop > floor && stop[-1] == 0x00) {
        --stop;
    }
    return stop;
}

// The bytes in front of zerosEnd are a run of zero bytes, at least two, that
// no start code has ended so far. If the run goes on to a 0x01 it is a
// start code's: null. Otherwise the run and the byte that ends it (not 0x01,
// so no start code ends there) belong to the unit: the position behind them,
// or end.
const uint8_t *pastZeroRun(const uint8_t *zerosEnd, const uint8_t *end) {
    const uint8_t *q = zerosEnd;
    while (q < end && *q == 0x00) {
        ++q;
    }
    if (q < end && *q == 0x01) {
        return nullptr;
    }
    return q < end ? q + 1 : end;
}

#ifdef ZQPS_HAVE_AVX2_PATH

// Bit i set when p[i], p[i + 1], p[i + 2] are 00 00 third, for i = 0 to 31;
// reads p[0] to p[33].
__attribute__((target("avx2"))) inline __m256i matchVector(const uint8_t *p, __m256i third) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2));
    return _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero)),
        _mm256_cmpeq_epi8(c, third));
}

__attribute__((target("avx2"))) inline uint32_t maskOf(__m256i match) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(match));
}

// Two zero bytes in a row that begin at an even offset from a load are one of
// its 16-bit lanes equal to 0, those at an odd offset a lane of the load one
// byte further on: the least lane of both loads over a stretch, taken
// without telling them apart, is 0 exactly when a pair begins in it.
__attribute__((target("avx2"))) inline __m256i leastLanes(__m256i least, const uint8_t *p) {
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    return _mm256_min_epu16(least, _mm256_min_epu16(even, odd));
}

__attribute__((target("avx2"))) inline bool hasZeroLane(__m256i least) {
    const __m256i zero = _mm256_cmpeq_epi16(least, _mm256_setzero_si256());
    return !_mm256_testz_si256(zero, zero);
}

// Loads the 128 bytes at p into round and tells whether two zero bytes in a
// row begin at one of them (the last one pairs with p[128]). Only then can a
// pattern begin there, or the zero run of a start code reach into the round;
// in coded slice data that is rare, so this test is all most rounds need.
__attribute__((target("avx2"))) inline bool loadRound(const uint8_t *p, __m256i round[4]) {
    __m256i least = _mm256_set1_epi8(-1);
    for (int k = 0; k < 4; ++k) {
        round[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k));
        const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k + 1));
        least = _mm256_min_epu16(least, _mm256_min_epu16(round[k], odd));
    }
    return hasZeroLane(least);
}

// Whether two zero bytes in a row begin among the 32 * vectors bytes at p
// (the last one pairs with p[32 * vectors]): the test of several rounds with
// one branch, for the long stretches of coded slice data that hold no pair.
// Pairs at even offsets and at odd ones go to two minima, each a chain of one
// instruction per load, which the end folds together.
template <int vectors> __attribute__((target("avx2"))) inline bool hasZeroPairIn(const uint8_t *p) {
    __m256i even = _mm256_set1_epi8(-1);
    __m256i odd = _mm256_set1_epi8(-1);
#pragma GCC unroll 32
    for (int k = 0; k < vectors; ++k) {
        even = _mm256_min_epu16(even,
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k)));
        odd = _mm256_min_epu16(
            odd, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k + 1)));
    }
    return hasZeroLane(_mm256_min_epu16(even, odd));
}

// Whether two zero bytes in a row begin in [from, end - 1), for 33 to 129
// bytes: vectors of 32 positions from from on, the last one ending at end.
__attribute__((target("avx2"))) inline bool hasZeroPairInShort(const uint8_t *from,
                                                               const uint8_t *end) {
    __m256i least = _mm256_set1_epi8(-1);
    for (const uint8_t *p = from; end - p > 33; p += 32) {
        least = leastLanes(least, p);
    }
    return hasZeroLane(leastLanes(least, end - 33));
}

// The first pattern that begins among the 128 bytes at p, or null; reads
// p[0] to p[129].
__attribute__((target("avx2"))) inline const uint8_t *matchRound(const uint8_t *p, __m256i want) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t bits = maskOf(matchVector(p + 32 * k, want));
        if (bits != 0) {
            return p + 32 * k + __builtin_ctz(bits);
        }
    }
    return nullptr;
}

// Rounds of 128 candidate positions, matched exactly only when loadRound
// finds a zero pair. Every load stays inside [from, end): the last partial
// round is loaded so that it ends at end, a range shorter than a round is
// looked at in single vectors (the last one ending at end, its positions that
// were already looked at masked off), and one shorter than a vector goes to
// the word scan.
__attribute__((target("avx2"))) const uint8_t *findAvx2(const uint8_t *from, const uint8_t *end,
                                                        uint8_t third) {
    if (end - from < 34) {
        return ZQPS_findZeroZeroBytePortable(from, end, third);
    }
    const __m256i want = _mm256_set1_epi8(static_cast<char>(third));
    const uint8_t *p = from;
    while (end - p >= 130) {
        __m256i round[4];
        if (loadRound(p, round)) {
            const uint8_t *hit = matchRound(p, want);
            if (hit != nullptr) {
                return hit;
            }
        }
        p += 128;
    }
    if (end - from >= 130) {
        // Fewer than 128 positions are left: the round that ends at end
        // covers them. Its positions in front of p hold no pattern (they
        // were looked at), so the first one it finds is the answer.
        const uint8_t *last = end - 130;
        __m256i round[4];
        if (end - p > 2 && loadRound(last, round)) {
            const uint8_t *hit = matchRound(last, want);
            if (hit != nullptr) {
                return hit;
            }
        }
        return end;
    }
    // A short range: single vectors, the last one ending at end.
    while (end - p >= 34) {
        const uint32_t bits = maskOf(matchVector(p, want));
        if (bits != 0) {
            return p + __builtin_ctz(bits);
        }
        p += 32;
    }
    if (end - p > 2) {
        const uint8_t *last = end - 34;
        const uint32_t bits = maskOf(matchVector(last, want)) >> (p - last);
        if (bits != 0) {
            return p + __builtin_ctz(bits);
        }
    }
    return end;
}

// The unit's end, as ZQPS_findUnitEnd finds it, without a copy: rounds of
// 128 bytes are tested for a zero pair (eight at a time while 1024 bytes are
// left, else two while 256 are), and only those with one are matched.
// (Testing them for a zero byte first saves instructions but costs time: in
// coded slice data a round has one about every other time, which no branch
// predictor foresees.) The
// bytes in front of the first round with a pair hold no two zero bytes in a
// row: *cleanPrefix gets their number.
__attribute__((target("avx2"))) const uint8_t *
findUnitEndAvx2(const uint8_t *from, const uint8_t *end, uint32_t *cleanPrefix) {
    const __m256i one = _mm256_set1_epi8(1);
    const uint8_t *p = from;
    const uint8_t *firstPair = nullptr;
    while (end - p >= 130) {
        // Stretches of 1024 bytes while they hold no pair, then of 256 up to
        // the round that has one.
        while (end - p >= 1026 && !hasZeroPairIn<32>(p)) {
            p += 1024;
        }
        while (end - p >= 258 && !hasZeroPairIn<8>(p)) {
            p += 256;
        }
        if (end - p < 130) {
            break;
        }
        if (!hasZeroPairIn<4>(p)) {
            p += 128;
            continue;
        }
        if (firstPair == nullptr) {
            firstPair = p;
        }
        const uint8_t *code = matchRound(p, one);
        if (code != nullptr) {
            *cleanPrefix = static_cast<uint32_t>(firstPair - from);
            return backOverZeros(from, code);
        }
        p += 128;
    }
    // Fewer than 130 bytes are left. A zero run of a start code may reach
    // back into the rounds already passed, which backOverZeros follows.
    if (end - from < 130) {
        // A short unit without two zero bytes in a row holds neither a start
        // code nor an emulation prevention byte: all of it is clean.
        if (end - from >= 34 && !hasZeroPairInShort(from, end)) {
            *cleanPrefix = static_cast<uint32_t>(end - from);
            return end;
        }
        const uint8_t *code = findAvx2(p, end, 0x01);
        *cleanPrefix = static_cast<uint32_t>((firstPair != nullptr ? firstPair : p) - from);
        return code == end ? end : backOverZeros(from, code);
    }
    // The round that ends at end (2 bytes early) covers what is left; its
    // positions in front of p hold no pair (they were looked at), so a pair
    // it finds begins at p or later, and the first pattern it finds is the
    // answer. A start code needs three bytes: none begins in the last two.
    const uint8_t *last = end - 130;
    if (end - p > 2 && hasZeroPairIn<4>(last)) {
        if (firstPair == nullptr) {
            firstPair = p;
        }
        const uint8_t *code = matchRound(last, one);
        *cleanPrefix = static_cast<uint32_t>(firstPair - from);
        return code == nullptr ? end : backOverZeros(from, code);
    }
    if (firstPair == nullptr) {
        // The rounds leave out only the pair of the last two bytes.
        firstPair = end[-2] == 0 && end[-1] == 0 ? end - 2 : end;
    }
    *cleanPrefix = static_cast<uint32_t>(firstPair - from);
    return end;
}

// The zero pairs (bit i: p[i] and p[i + 1] are 0x00) and the patterns 00 00
// third (bit i: they begin at p[i]) among the 32 positions at p; reads p[0]
// to p[33].
struct PairsAndPatterns {
    uint32_t pairs;
    uint32_t patterns;
};

__attribute__((target("avx2"))) inline PairsAndPatterns pairsAndPatterns(const uint8_t *p,
                                                                         __m256i third) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2));
    const __m256i pairs = _mm256_and_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(b, zero));
    return PairsAndPatterns{maskOf(pairs),
                            maskOf(_mm256_and_si256(pairs, _mm256_cmpeq_epi8(c, third)))};
}

// Copies n bytes, fewer than 130, with stores that overlap rather than reach
// past dst + n: no call for the few bytes of a short unit.
__attribute__((target("avx2"))) inline void copyShort(uint8_t *dst, const uint8_t *src, size_t n) {
    if (n >= 32) {
        for (size_t i = 0; i + 32 < n; i += 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + n - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + n - 32)));
    } else if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16)));
    } else if (n >= 8) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// The copy fused with the search: every round of 128 bytes is loaded once,
// tested and stored from the same registers. The bytes [from, p) are copied
// and p is from or follows a non-zero byte, so that no zero run of a start
// code reaches in front of p; a round is stored whole only when no zero pair
// begins in it, so nothing behind the unit's end is ever written.
__attribute__((target("avx2"))) const uint8_t *
copyUnitAvx2(uint8_t *dst, const uint8_t *from, const uint8_t *end, uint32_t *cleanPrefix) {
    const __m256i one = _mm256_set1_epi8(1);
    const uint8_t *p = from;
    uint8_t *out = dst;
    // The rounds in front of the first one with a zero pair hold none, also
    // across their ends (a round's last byte pairs with the next one's first).
    const uint8_t *firstPair = nullptr;
    while (end - p >= 130) {
        __m256i round[4];
        if (!loadRound(p, round)) {
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * k), round[k]);
            }
            p += 128;
            out += 128;
            continue;
        }
        if (firstPair == nullptr) {
            firstPair = p;
        }
        const uint8_t *code = matchRound(p, one);
        if (code != nullptr) {
            const uint8_t *stop = backOverZeros(p, code);
            copyShort(out, p, static_cast<size_t>(stop - p));
            *cleanPrefix = static_cast<uint32_t>(firstPair - from);
            return stop;
        }
        // No start code begins in the round; zero bytes at its end may be
        // the run of one further on and are left for the next round.
        const uint8_t *stop = backOverZeros(p, p + 128);
        if (stop == p) {
            stop = pastZeroRun(p + 128, end);
            if (stop == nullptr) {
                *cleanPrefix = static_cast<uint32_t>(firstPair - from);
                return p;
            }
        }
        std::memcpy(out, p, static_cast<size_t>(stop - p));
        out += stop - p;
        p = stop;
    }
    if (end - from >= 130) {
        // The round that ends at end (2 bytes early) covers what is left. A
        // start code needs three bytes, so without a zero pair in it the unit
        // runs to the packet end; its bytes in front of p are stored again
        // with the values they have.
        const uint8_t *last = end - 130;
        __m256i round[4];
        if (!loadRound(last, round)) {
            uint8_t *lastOut = out - (p - last);
            for (int k = 0; k < 4; ++k) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(lastOut + 32 * k), round[k]);
            }
            const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(end - 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + (end - 32 - p)), tail);
            // The rounds leave out only the pair of the last two bytes.
            if (firstPair == nullptr) {
                firstPair = end[-2] == 0 && end[-1] == 0 ? end - 2 : end;
            }
            *cleanPrefix = static_cast<uint32_t>(firstPair - from);
            return end;
        }
    }
    const uint8_t *unitEnd = ZQPS_findUnitEnd(p, end);
    copyShort(out, p, static_cast<size_t>(unitEnd - p));
    *cleanPrefix = static_cast<uint32_t>((firstPair != nullptr ? firstPair : p) - from);
    return unitEnd;
}

// A short unit (the delimiters, SEI and parameter set units between the
// slice segments) has its start code among the first vectors: they are
// matched one by one (two when a whole round lies ahead, else all that reach
// end) and the unit is copied with a few stores, its first zero pair's
// offset as the clean prefix, so that the decoder's emulation prevention
// removal has nothing left to look at in a unit without one. A longer unit
// goes to copyUnitAvx2, which then pays for its rounds' registers.
__attribute__((target("avx2"))) const uint8_t *copyUnitShortFirstAvx2(uint8_t *dst,
                                                                      const uint8_t *from,
                                                                      const uint8_t *end,
                                                                      uint32_t *cleanPrefix) {
    const __m256i one = _mm256_set1_epi8(1);
    const uint8_t *code = nullptr;
    const uint8_t *pair = nullptr;
    if (end - from >= 130) {
        const PairsAndPatterns first = pairsAndPatterns(from, one);
        if (first.patterns != 0) {
            // A pattern begins on a zero pair, the first one no later.
            code = from + __builtin_ctz(first.patterns);
            pair = from + __builtin_ctz(first.pairs);
        } else {
            const PairsAndPatterns second = pairsAndPatterns(from + 32, one);
            if (second.patterns == 0) {
                return copyUnitAvx2(dst, from, end, cleanPrefix);
            }
            code = from + 32 + __builtin_ctz(second.patterns);
            pair = first.pairs != 0 ? from + __builtin_ctz(first.pairs)
                                    : from + 32 + __builtin_ctz(second.pairs);
        }
    } else if (end - from >= 34) {
        const uint8_t *p = from;
        for (; end - p >= 34; p += 32) {
            const PairsAndPatterns found = pairsAndPatterns(p, one);
            if (pair == nullptr && found.pairs != 0) {
                pair = p + __builtin_ctz(found.pairs);
            }
            if (found.patterns != 0) {
                code = p + __builtin_ctz(found.patterns);
                break;
            }
        }
        if (code == nullptr) {
            // The vector that ends at end (2 bytes early), its positions in
            // front of p masked off; then the pair of the last two bytes,
            // which no vector covers.
            if (end - p > 2) {
                const uint8_t *last = end - 34;
                const PairsAndPatterns found = pairsAndPatterns(last, one);
                const auto shift = static_cast<uint32_t>(p - last);
                const uint32_t pairs = found.pairs >> shift;
                if (pair == nullptr && pairs != 0) {
                    pair = p + __builtin_ctz(pairs);
                }
                const uint32_t patterns = found.patterns >> shift;
                if (patterns != 0) {
                    code = p + __builtin_ctz(patterns);
                }
            }
            if (pair == nullptr && end[-2] == 0 && end[-1] == 0) {
                pair = end - 2;
            }
        }
    } else {
        return copyUnitAvx2(dst, from, end, cleanPrefix);
    }
    const uint8_t *stop = code != nullptr ? backOverZeros(from, code) : end;
    copyShort(dst, from, static_cast<size_t>(stop - from));
    *cleanPrefix = static_cast<uint32_t>((pair != nullptr ? pair : stop) - from);
    return stop;
}

#endif

} // namespace

const uint8_t *ZQPS_findZeroZeroBytePortable(const uint8_t *from, const uint8_t *end,
                                             uint8_t third) {
    const uint8_t *p = from;
    // A word of eight bytes without a zero byte begins none of the patterns
    // at its eight positions; such words are skipped whole.
    while (end - p >= 10) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (hasZeroByte(word)) {
            for (int i = 0; i < 8; ++i) {
                if (matchesAt(p + i, third)) {
                    return p + i;
                }
            }
        }
        p += 8;
    }
    for (; end - p > 2; ++p) {
        if (matchesAt(p, third)) {
            return p;
        }
    }
    return end;
}

// The search and the copy in pieces that stay in the first-level cache in
// between. As in the vector copy, the bytes [from, p) are copied and p is
// from or follows a non-zero byte.
const uint8_t *ZQPS_copyUnitPortable(uint8_t *dst, const uint8_t *from, const uint8_t *packetEnd) {
    constexpr ptrdiff_t kPiece = 4096;
    const uint8_t *p = from;
    for (;;) {
        const uint8_t *pieceEnd = packetEnd - p > kPiece ? p + kPiece : packetEnd;
        // Start codes whose zero pair begins in [p, pieceEnd).
        const uint8_t *limit = packetEnd - pieceEnd >= 2 ? pieceEnd + 2 : packetEnd;
        const uint8_t *code = ZQPS_findZeroZeroBytePortable(p, limit, 0x01);
        if (code != limit) {
            const uint8_t *stop = backOverZeros(p, code);
            std::memcpy(dst + (p - from), p, static_cast<size_t>(stop - p));
            return stop;
        }
        if (pieceEnd == packetEnd) {
            std::memcpy(dst + (p - from), p, static_cast<size_t>(packetEnd - p));
            return packetEnd;
        }
        const uint8_t *stop = backOverZeros(p, pieceEnd);
        if (stop == p) {
            stop = pastZeroRun(pieceEnd, packetEnd);
            if (stop == nullptr) {
                return p;
            }
        }
        std::memcpy(dst + (p - from), p, static_cast<size_t>(stop - p));
        if (stop == packetEnd) {
            return packetEnd;
        }
        p = stop;
    }
}

const uint8_t *ZQPS_findZeroZeroByte(const uint8_t *from, const uint8_t *end, uint8_t third) {
#ifdef ZQPS_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) {
        return findAvx2(from, end, third);
    }
#endif
    return ZQPS_findZeroZeroBytePortable(from, end, third);
}

const uint8_t *ZQPS_findUnitStartSearch(const uint8_t *data, const uint8_t *packetEnd) {
    // A longer run of zero bytes and a 0x01 at data is then the first
    // pattern; else the first one further on.
    const uint8_t *limit = packetEnd - data > 64 ? data + 64 : packetEnd;
    const uint8_t *p = data;
    while (p < limit && *p == 0x00) {
        ++p;
    }
    if (p - data >= 2 && p < limit && *p == 0x01) {
        return p + 1;
    }
    const uint8_t *code = ZQPS_findZeroZeroByte(data, packetEnd, 0x01);
    return code == packetEnd ? nullptr : code + 3;
}

const uint8_t *ZQPS_findUnitEnd(const uint8_t *from, const uint8_t *packetEnd) {
    const uint8_t *code = ZQPS_findZeroZeroByte(from, packetEnd, 0x01);
    // The zero run of the start code may be longer than its last two bytes.
    return code == packetEnd ? packetEnd : backOverZeros(from, code);
}

const uint8_t *ZQPS_findUnitEndClean(const uint8_t *from, const uint8_t *packetEnd,
                                     uint32_t *cleanPrefix) {
#ifdef ZQPS_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) {
        return findUnitEndAvx2(from, packetEnd, cleanPrefix);
    }
#endif
    *cleanPrefix = 0;
    return ZQPS_findUnitEnd(from, packetEnd);
}

const uint8_t *ZQPS_copyUnit(uint8_t *dst, const uint8_t *from, const uint8_t *packetEnd,
                             uint32_t *cleanPrefix) {
    uint32_t unused = 0;
    uint32_t *result = cleanPrefix != nullptr ? cleanPrefix : &unused;
#ifdef ZQPS_HAVE_AVX2_PATH
    if (__builtin_cpu_supports("avx2")) {
        return copyUnitShortFirstAvx2(dst, from, packetEnd, result);
    }
#endif
    *result = 0;
    return ZQPS_copyUnitPortable(dst, from, packetEnd);
}

namespace {

// Adds what the unit [begin, end) weighs.
ZQPS_ALWAYS_INLINE void weighUnit(HevcPacketBytes *bytes, const uint8_t *packetStart,
                                  const uint8_t *begin, const uint8_t *end) {
    const uint8_t *last = end;
    while (last > begin && last[-1] == 0x00) {
        --last; // a NAL unit ends on a byte that is not 0
    }
    if (last - begin < 2) {
        return;
    }
    const auto type = static_cast<uint8_t>((begin[0] >> 1) & 0x3F);
    const auto size = static_cast<uint64_t>(last - begin);
    if ((((begin[0] & 1) << 5) | (begin[1] >> 3)) != 0) {
        const bool zeroByte = begin - packetStart >= 4 && begin[-4] == 0x00;
        bytes->otherLayers += static_cast<uint64_t>(end - begin) + (zeroByte ? 4u : 3u);
        return;
    }
    bytes->baseLayer += size;
    if (type < 32 || type == ZQPS_NAL_FD) { // VCL NAL unit types are 0 to 31
        bytes->baseLayerVcl += size;
    }
    bytes->picture = bytes->picture || type < 32;
}

} // namespace

HevcPacketBytes ZQPS_packetBytes(const uint8_t *packetStart, const uint8_t *packetEnd) {
    HevcPacketBytes bytes{0, 0, 0, false};
    for (const uint8_t *begin = ZQPS_findUnitStart(packetStart, packetEnd); begin != nullptr;) {
        const uint8_t *end = ZQPS_findUnitEnd(begin, packetEnd);
        weighUnit(&bytes, packetStart, begin, end);
        begin = ZQPS_findUnitStart(end, packetEnd);
    }
    return bytes;
}

HevcPacketBytes ZQPS_weighUnits(const HevcUnitBounds *units, uint32_t count,
                                const uint8_t *packetStart) {
    HevcPacketBytes bytes{0, 0, 0, false};
    for (uint32_t i = 0; i < count; ++i) {
        weighUnit(&bytes, packetStart, units[i].begin, units[i].end);
    }
    return bytes;
}
