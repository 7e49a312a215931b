/* Our own text formatter: the few printf conversions the system uses, without
 * the C library's printf family (its core, with floating point and wide
 * characters, is bigger than all of these routines together).
 *
 * Conversions: %s %c %d %i %u %x %X %o %%, with the flags '-' (left-align)
 * and '0' (zero padding of numbers), a width and, for %s, a precision, each
 * as digits or '*'; the length modifiers hh, h, l, ll, z, j and t. Output is
 * what printf gives for those. Anything else in a conversion (floating
 * point, %p, %n, positional arguments) is copied out as it stands, so a
 * format outside the set shows itself instead of reading a wrong argument.
 * Builds linked against a shared C library format through its vsnprintf,
 * which writes the same for every conversion of the set. */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/* Formats into buf (at most size bytes, terminated when size > 0) and returns
 * the length of the whole text, as vsnprintf does; SIZE_MAX when the text
 * would be longer than any buffer. */
size_t sv_vformat(char *buf, size_t size, const char *format, va_list args);
/* The same through our own code whatever the build: sv_vformat is this in
 * builds with STROVEK_OWN_FORMATTER (the static musl ones, where the C
 * library's printf core would be linked in for us alone), and the shared C
 * library's vsnprintf elsewhere, which the executable gets for nothing. */
size_t sv_own_vformat(char *buf, size_t size, const char *format, va_list args);
size_t sv_format(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* The formatted text in a new allocation; nullptr when memory runs out. */
char *sv_vformat_alloc(const char *format, va_list args);
/* Formats onto a C library stream; returns false when the stream failed. */
bool sv_fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
