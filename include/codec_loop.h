/* The file loop shared by gzip, gunzip and zcat: each operand is opened on
 * descriptor 0, its output on descriptor 1, and one unpack step turns the one
 * into the other; the loop creates, stamps and removes the files around it. */
#pragma once

#include "gzip_reader.h"

#include <stdint.h>
#include <sys/types.h>

/* Bits of option_mask32 the loop reads; the commands order their option
 * letters so that -c, -f and -t land on them (and gunzip's -k; gzip moves
 * its -k there). */
inline constexpr uint32_t OPT_STDOUT = 1u << 0; /* -c: results to standard output */
inline constexpr uint32_t OPT_FORCE = 1u << 1;  /* -f: replace outputs, read a terminal */
inline constexpr uint32_t OPT_TEST = 1u << 4;   /* -t: results to /dev/null */
inline constexpr uint32_t OPT_KEEP = 1u << 6;   /* -k: keep the input after success */

/* Output name for an input name in new memory, or null when the name is not
 * acceptable. */
using output_name_fn = char *(*)(const char *name, const char *extension);
/* Transforms descriptor 0 into descriptor 1; negative on failure, after its
 * own diagnostics. */
using unpack_fn = int (*)(source_info *info);

/* Runs unpack over every operand (standard input when there is none);
 * returns 0 when all succeeded, else 1. */
int run_codec_loop(char **operands, unpack_fn unpack, output_name_fn output_name, const char *extension);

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

/* Opens path and moves it onto target_fd; 1 (after "can't open '%s'") when
 * the open failed, else 0. */
int open_onto_fd(int target_fd, const char *path, int flags, mode_t mode);
