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

/* Cleanups run by xfunc_die before the process ends (or jumps), the one
 * pushed last first. Code that holds something a fatal end must undo (a
 * partial output file, links still deferred) pushes its cleanup when it takes
 * the thing and pops it on every way out that does not die. Pops come in the
 * reverse order of the pushes: the cleanup popped must be the one on top.
 * Each cleanup is popped before it runs, so one that fails in turn cannot
 * loop; the rest still run. A forked child that undoes nothing of its
 * parent's drops them all. */
void sv_push_die_cleanup(void (*cleanup)());
void sv_pop_die_cleanup(void (*cleanup)());
void sv_drop_die_cleanups();
int sv_die_cleanups_pending();

/* The end of an applet: standard output is flushed and checked, so output
 * that could not be written ends with "write error" and status 1. Returns
 * the exit status to use. */
int sv_finish_stdout(int status);
