/* The file loop shared by gzip, gunzip and zcat: each operand is opened on
 * descriptor 0, its output on descriptor 1, and one unpack step turns the one
 * into the other; the loop creates, stamps and removes the files around it. */
#pragma once

#include "getopt32.h"
#include "gzip_reader.h"

#include <stdint.h>
#include <sys/types.h>

/* What the command line of gzip, gunzip or zcat asks of the file loop and
 * of the unpack steps. */
struct codec_options {
    bool to_stdout;    /* -c: results to standard output, inputs kept */
    bool force;        /* -f: replace outputs, follow links, read a terminal */
    bool test;         /* -t: results to /dev/null (over -c) */
    bool keep;         /* -k: keep the input after success */
    bool no_name;      /* -n: gzip's members record no name and no time */
    bool stored_name;  /* -N: gzip's members record the input's name; gunzip
                          names its output as the member's header does */
    bool verbose;      /* -v: a line per operand on standard error */
    bool quiet;        /* -q: no warnings */
    bool recursive;    /* -r: directory operands stand for the files of their trees */
    const char *suffix; /* -S: the suffix gzip adds and gunzip looks for first (".gz") */
    uint8_t level;     /* -1 to -9 (--fast, --best): gzip's level, 0 for none given */
};

/* The record for an option mask of getopt32 over letters, which must hold
 * c, f, t, k, n, N, v, q, r and 1 to 9 in order: each bit is found in the
 * string at compile time. Of -v and -q, of -n and -N, and of the levels,
 * the parser's rules leave the last one given; -q and -n win where both are
 * set, the highest level where several are. The suffix is left to the
 * caller. */
template <const char *letters>
constexpr codec_options codec_options_from_mask(uint32_t mask)
{
    constexpr uint32_t to_stdout = option_bit(letters, 'c'), force = option_bit(letters, 'f'),
                       test = option_bit(letters, 't'), keep = option_bit(letters, 'k'),
                       no_name = option_bit(letters, 'n'), stored_name = option_bit(letters, 'N'),
                       verbose = option_bit(letters, 'v'), quiet = option_bit(letters, 'q'),
                       recursive = option_bit(letters, 'r');
    static_assert(to_stdout != 0 && force != 0 && test != 0 && keep != 0 && no_name != 0 && stored_name != 0 &&
                      verbose != 0 && quiet != 0 && recursive != 0,
                  "a letter the file loop obeys is missing");
    constexpr uint32_t level_1 = option_bit(letters, '1');
    static_assert(level_1 != 0 && option_bit(letters, '9') == level_1 << 8, "the levels' letters stand in order");
    const uint32_t levels = (mask / level_1) & 0x1ff;
    return {(mask & to_stdout) != 0, (mask & force) != 0, (mask & test) != 0, (mask & keep) != 0,
            (mask & no_name) != 0,   (mask & stored_name) != 0 && !(mask & no_name),
            (mask & verbose) != 0 && !(mask & quiet), (mask & quiet) != 0, (mask & recursive) != 0,
            ".gz",
            static_cast<uint8_t>(levels ? 32 - __builtin_clz(levels) : 0)};
}

struct codec_job;
/* Output name for an input name in new memory, or null after a diagnostic
 * when the name is not acceptable. */
using output_name_fn = char *(*)(const char *name, const codec_job &job);
/* Transforms descriptor 0 into descriptor 1; negative on failure, after its
 * own diagnostics. */
using unpack_fn = int (*)(source_info *info, const codec_job &job);

/* What a pass does, for its -v line. */
enum class codec_work : uint8_t { compress, decompress, list };

/* One run of the loop: its options, its two steps, what they do, and the
 * unpack step's own state (or null). */
struct codec_job {
    codec_options options;
    unpack_fn unpack;
    output_name_fn output_name;
    codec_work work;
    void *unpack_state;
};

/* Whether the output-name step says why it refuses a name, as GNU's does
 * (not under -q, nor in a tree of -r, unless -v). */
inline bool codec_refusal_shown(const codec_options &o)
{
    return o.verbose || (!o.recursive && !o.quiet);
}

/* Runs the job's unpack step over every operand (standard input when there
 * is none); returns 0 when all succeeded, else 1. */
int run_codec_loop(char **operands, const codec_job &job);

/* While it lives, every diagnostic names the operand after the applet
 * ("zcat: bad.gz: corrupted data"): the message core begins each line with
 * applet_name, which it extends. Nothing changes for standard input (a null
 * name). */
class operand_messages {
public:
    explicit operand_messages(const char *name);
    ~operand_messages();
    operand_messages(const operand_messages &) = delete;
    operand_messages &operator=(const operand_messages &) = delete;

private:
    const char *saved_applet_name_;
    char *named_;
};

