/* The target's machine word and how the codecs load words of data: the one
 * place where the word size and the load strategy of a target are decided.
 *
 * machine_word_t is the widest integer the target's registers hold: 64 bits
 * on 64-bit targets, 32 bits on 32-bit ones such as MIPS32 (which has no
 * 64-bit arithmetic; a uint64_t there costs two registers and a carry on
 * every shift). Bit buffers and word-at-a-time comparisons use it.
 *
 * UNALIGNED_ACCESS_IS_FAST tells whether a load or store of a word at any
 * address is one cheap instruction. Where it is not (MIPS32 takes a pair of
 * lwl/lwr, and strict-alignment targets a byte at a time) hot loops prefer
 * aligned words or fewer, wider steps. The loads below are correct on every
 * target whatever the switch says; it only steers the choice of algorithm.
 *
 * Counting leading zeros is one instruction on every target the codecs care
 * about (x86-64 lzcnt/bsr, MIPS32 clz, ARM clz); counting trailing zeros is
 * not on MIPS32, where it becomes a negate, an and and a clz. The index of
 * the first differing byte in memory order, which the match comparisons need,
 * is taken from whichever end the byte order puts first. */
#pragma once

#include <stdint.h>

/* STROVEK_MACHINE_WORD_BITS=32 (a cache variable of the build) makes a
 * 64-bit host take the 32-bit paths, so that the tests and fuzz targets can
 * run them natively, under the sanitizers too. */
#if UINTPTR_MAX > 0xffffffffu && !(defined(STROVEK_MACHINE_WORD_BITS) && STROVEK_MACHINE_WORD_BITS == 32)
using machine_word_t = uint64_t;
#define MACHINE_WORD_IS_64_BITS 1   /* for code that only one word size compiles */
#else
using machine_word_t = uint32_t;
#define MACHINE_WORD_IS_64_BITS 0
#endif
inline constexpr unsigned MACHINE_WORD_BITS = sizeof(machine_word_t) * 8;
inline constexpr unsigned MACHINE_WORD_BYTES = sizeof(machine_word_t);

#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__ARM_FEATURE_UNALIGNED) || \
    defined(__powerpc64__)
#define UNALIGNED_ACCESS_IS_FAST 1
#else
#define UNALIGNED_ACCESS_IS_FAST 0
#endif

/* The start of a hot loop's function. On x86-64 a cache line, so that where
 * the loop's branches fall does not move with the code before it (gunzip's
 * time moved by 2% with that); elsewhere no padding. */
#if defined(__x86_64__)
#define HOT_LOOP_ALIGNED __attribute__((aligned(64)))
#else
#define HOT_LOOP_ALIGNED
#endif

inline constexpr bool TARGET_IS_LITTLE_ENDIAN = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

/* Words and halves at any address, through packed records: the compiler
 * emits the target's unaligned load (one mov on x86-64, an lwl/lwr pair on
 * MIPS32) straight into a register; a memcpy into a local compiled for
 * MIPS32 stores the word to the stack as well. */
struct [[gnu::packed, gnu::may_alias]] unaligned_word {
    machine_word_t value;
};
struct [[gnu::packed, gnu::may_alias]] unaligned_u32 {
    uint32_t value;
};
struct [[gnu::packed, gnu::may_alias]] unaligned_u16 {
    uint16_t value;
};

/* A word in the machine's own byte order at p, no alignment assumed. */
inline machine_word_t load_word_unaligned(const void *p)
{
    return static_cast<const unaligned_word *>(p)->value;
}

inline void store_word_unaligned(void *p, machine_word_t word)
{
    static_cast<unaligned_word *>(p)->value = word;
}

inline uint32_t load_u32_unaligned(const void *p)
{
    return static_cast<const unaligned_u32 *>(p)->value;
}

inline void store_u32_unaligned(void *p, uint32_t value)
{
    static_cast<unaligned_u32 *>(p)->value = value;
}

/* Little-endian values at p, no alignment assumed, whatever the byte order
 * of the machine. */
inline uint32_t load_le32(const void *p)
{
    uint32_t value = static_cast<const unaligned_u32 *>(p)->value;
    if constexpr (!TARGET_IS_LITTLE_ENDIAN)
        value = __builtin_bswap32(value);
    return value;
}

inline uint16_t load_le16(const void *p)
{
    uint16_t value = static_cast<const unaligned_u16 *>(p)->value;
    if constexpr (!TARGET_IS_LITTLE_ENDIAN)
        value = __builtin_bswap16(value);
    return value;
}

inline machine_word_t load_le_word(const void *p)
{
    machine_word_t word = load_word_unaligned(p);
    if constexpr (!TARGET_IS_LITTLE_ENDIAN) {
        if constexpr (sizeof word == 8)
            word = __builtin_bswap64(word);
        else
            word = __builtin_bswap32(word);
    }
    return word;
}

/* Of two words loaded from memory whose XOR is difference (not zero), the
 * index of the first byte, in memory order, where they differ. */
inline unsigned first_differing_byte(machine_word_t difference)
{
    if constexpr (TARGET_IS_LITTLE_ENDIAN) {
        if constexpr (sizeof difference == 8)
            return static_cast<unsigned>(__builtin_ctzll(difference)) / 8;
        else
            return static_cast<unsigned>(__builtin_ctz(difference)) / 8;
    } else {
        if constexpr (sizeof difference == 8)
            return static_cast<unsigned>(__builtin_clzll(difference)) / 8;
        else
            return static_cast<unsigned>(__builtin_clz(difference)) / 8;
    }
}
