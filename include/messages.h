/* Diagnostics and fatal exit: every message of the system is one line on
 * standard error, "applet: message[: error text]\n", written with one write
 * after all C library output streams have been flushed. */
#pragma once

#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>

/* Exit status of every fatal end (1). */
extern uint8_t xfunc_error_retval;

/* When set, xfunc_die jumps here instead of ending the process. Only harnesses
 * that drive the code in-process (fuzz targets) set it. */
extern jmp_buf *sv_die_jump;

void sv_verror_msg(const char *format, va_list args, const char *error_text);
void sv_error_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void sv_error_msg_and_die(const char *format, ...) __attribute__((format(printf, 1, 2)));
void sv_perror_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void sv_perror_msg_and_die(const char *format, ...) __attribute__((format(printf, 1, 2)));
void sv_simple_perror_msg(const char *s);
[[noreturn]] void sv_simple_perror_msg_and_die(const char *s);
[[noreturn]] void xfunc_die();
int fflush_all();

/* Run once by xfunc_die before the process ends (or jumps): a command that
 * holds something a fatal end must undo (a partial output file, links still
 * deferred) sets it while it holds it and clears it after. Cleared before it
 * runs, so a cleanup that fails in turn cannot loop. */
extern void (*sv_die_cleanup)();

/* The end of an applet: standard output is flushed and checked, so output
 * that could not be written ends with "write error" and status 1. Returns
 * the exit status to use. */
int sv_finish_stdout(int status);
