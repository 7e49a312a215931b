/* The option parser of the applets: short and long options scanned by the C
 * library, plus a small rule language for counters, lists, numbers, required,
 * exclusive and linked options, argument counts and a first argument of
 * traditional key letters given without a dash. */
#pragma once

#include <stdint.h>

/* The bits of an option mask: bit i for the i-th option letter. getopt32
 * gives bits to the first 32 letters, getopt64 to the first 64. */
using option_bits = uint64_t;

/* The mask of the last successful call, its low 32 bits and all of it. */
extern uint32_t option_mask32;
extern option_bits option_mask64;
/* Rules for the next call; every call reads them and sets this back to null. */
extern const char *opt_complementary;
/* Long option names for the next call, reset to null by every call like the
 * rules: each name, its NUL, then the option letter it stands for; an empty
 * name ends the table. A letter the option string lacks leaves its name
 * unknown. "--help" (the usage exit) and "--version" are always known. */
extern const char *opt_long_options;

/* What an option does with its argument. */
enum : int8_t {
    ARG_STRING = 0, /* store the pointer (char **) */
    ARG_LIST = 1,   /* append to a list (llist **) */
    ARG_NUMBER = 2, /* store a decimal number in 0..2147483647 (int *) */
};

/* One option letter during a call. */
struct opt_entry {
    uint8_t letter;         /* 0 ends the table */
    int8_t arg_kind;        /* ARG_STRING, ARG_LIST or ARG_NUMBER */
    option_bits on_bits;       /* set when seen (the letter's own bit and those it switches on) */
    option_bits off_bits;      /* cleared when seen; bits in both are toggled */
    option_bits conflict_bits; /* any of them already set when seen: violation */
    option_bits need_bits;     /* in the result, it needs one of them */
    void *arg_dest;
    int *count_dest;        /* incremented at each occurrence */
};

/* Parses argv with option_string ("!" for no usage exit, then "+" or "-" for
 * the scanner, then letters with ':' for an argument; letters after a ';' are
 * reached only through their long names) and the rules in opt_complementary.
 * The variable arguments are one destination per letter taking an argument,
 * in order, then one int * counter per doubled letter of the rules, in order.
 * Returns the mask (also in option_mask32); optind is the first non-option
 * argument. A violation shows the usage and ends the process, or with "!"
 * returns all 32 bits set. "--version" prints the version line and ends the
 * process with status 0. */
uint32_t getopt32(char **argv, const char *option_string, ...);
/* The same for an option string of up to 64 letters: the whole mask (all 64
 * bits set for a violation under "!"). */
option_bits getopt64(char **argv, const char *option_string, ...);

/* The bit getopt64 gives a letter of option_string, counted as the parser
 * counts them (the leading '!', '+' or '-', the argument colons and the ';'
 * before the long-only letters are no letters); 0 for a letter the string
 * lacks (and past the 64th). getopt32 gives none past the 32nd: kept in a
 * uint32_t, such a bit is 0 there too. Meant for constexpr use, so that an
 * applet names its option bits from its own option string:
 *     constexpr const char tar_options[] = "txC:f:";
 *     constexpr uint32_t TAR_LIST = option_bit(tar_options, 't');
 *     static_assert(TAR_LIST != 0); */
constexpr option_bits option_bit(const char *option_string, char letter)
{
    const char *at = option_string;
    if (*at == '!')
        at++;
    if (*at == '+' || *at == '-')
        at++;
    unsigned index = 0;
    bool seen_semicolon = false;
    for (; *at; at++) {
        if (*at == ':')
            continue;
        if (*at == ';' && !seen_semicolon) {
            seen_semicolon = true;
            continue;
        }
        if (*at == letter)
            return index < 64 ? option_bits{1} << index : 0;
        index++;
    }
    return 0;
}
