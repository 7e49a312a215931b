/* The one pattern language of tar's names: shell wildcards ('*', '?',
 * "[...]" with '!' or '^' for a complement and ranges, '\' quoting the next
 * character) in which every wildcard also matches '/', and a leading '.' is
 * an ordinary character. */
#pragma once

#include <stddef.h>

/* Whether pattern matches the first length bytes of text, all of them. */
bool wildcard_match(const char *pattern, const char *text, size_t length);
/* Whether the pattern has a character that is not matched literally. */
bool has_wildcards(const char *pattern);

/* An exclude pattern (-X lines, --exclude): it matches the name, or any
 * trailing run of its components, each taken with or without the components
 * below it ("etc" matches "etc", "proj/etc" and "proj/etc/x"). Leading '/'s
 * of the pattern are ignored, all of them, as member names have none; a
 * trailing '/' of the name is no part of it. */
bool exclude_pattern_matches(const char *pattern, const char *name);

/* A member operand (a name on the command line or a -T line): a pattern with
 * n '/'s matches the first n+1 components of the name, so "dir" also selects
 * everything below dir, and "d/x*" selects "d/x.c/y". */
bool member_operand_matches(const char *pattern, const char *name);
