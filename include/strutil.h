/* Paths, bounded string copies, decimal numbers, device numbers and mode
 * strings. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Pointer just after the last '/' of path, or path itself ("a/" gives ""). */
const char *sv_basename(const char *path);
char *sv_basename(char *path);
/* As sv_basename, except that "/" itself gives "/". */
const char *sv_get_last_path_component_nostrip(const char *path);
char *sv_get_last_path_component_nostrip(char *path);

char *last_char_is(const char *s, int c);
char *concat_path_file(const char *path, const char *name);
char *concat_subpath_file(const char *path, const char *name);
void overlapping_strcpy(char *dst, const char *src);
char *safe_strncpy(char *dst, const char *src, size_t size);
/* The name as a message or listing shows it: name itself when every byte may
 * go to a terminal as it is, else a copy with backslash escapes (\033, \n,
 * \\, ...) in one of two buffers, chosen by slot (0 or 1) and valid until the
 * next call with that slot. errno is kept. */
const char *printable_name(const char *name, unsigned slot);

/* strstr, for the short needles of this system: a plain scan, whose work is
 * at worst the text's length times the needle's. */
const char *sv_find_substring(const char *text, const char *needle);

char *utoa_into(uint32_t value, char *buf, size_t size);
char *utoa(uint32_t value);
/* strtoull's rules for a base from 2 to 36 (no "0x" prefix): blanks and one
 * sign may lead, "-" negates modulo 2^64, a value past 64 bits gives
 * UINT64_MAX with errno ERANGE; *end (when end is given) is just after the
 * digits, or str itself when there are none. */
uint64_t sv_strtou64(const char *str, char **end, unsigned base);
uint32_t strtou_strict(const char *str, char **endp, int base);
uint32_t xparse_uint_range(const char *str, int base, uint32_t lower, uint32_t upper);
int xatoi_positive(const char *str);

/* 100 * part / whole with one decimal ("-33.3"), as printf's "%.1f" shows
 * the double 100.0 * part / whole; "0.0" for a whole of 0. */
const char *percent_text(char (&buf)[32], int64_t part, uint64_t whole);

/* A device number in the GNU C library's 64-bit encoding (musl's is the
 * same): bits 0-7 minor 0-7, 8-19 major 0-11, 20-43 minor 8-31, 44-63 major
 * 12-31. Inline, so that a constant one costs nothing. */
constexpr uint64_t sv_makedev(uint32_t major, uint32_t minor)
{
    return (minor & 0xffull) | ((major & 0xfffull) << 8) | (static_cast<uint64_t>(minor & ~0xffu) << 12) |
           (static_cast<uint64_t>(major & ~0xfffu) << 32);
}
char *sv_mode_string(mode_t mode);
