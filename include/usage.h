/* The usage exit of the applets: their help texts, stored packed in the
 * executable and unpacked when a usage message is due. */
#pragma once

/* Prints the usage of the applet named by applet_name on standard error and
 * ends the process with xfunc_error_retval. An unknown applet_name prints
 * nothing. */
[[noreturn]] void show_usage_and_die();

/* Writes one usage message for applet_name with its help text (one of the
 * unpacked texts) to standard error: the banner line, then "Usage: NAME" and
 * the text, or "No help available." for a text that begins with byte 8. */
void write_usage_text(const char *text);

/* Prints "NAME (strovek) VERSION" on standard output and ends the process
 * with status 0 (1 when standard output cannot be written). */
[[noreturn]] void show_version_and_exit(const char *name);
