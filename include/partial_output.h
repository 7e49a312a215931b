/* The output file that the compression file loop is writing: removed when
 * the process ends before it is complete, by a fatal error or by SIGINT,
 * SIGTERM or SIGHUP. */
#pragma once

/* Catches the three signals, except those the process was started with
 * ignored (as under nohup), which stay ignored. */
void catch_interrupting_signals();

/* Around the creation of an output: block_interrupting_signals() before, so
 * that no signal falls between the file's creation and its registration;
 * then track_partial_output(dir_fd, name) for a file made as name in the
 * directory dir_fd (both stay valid until the file is complete), or
 * unblock_interrupting_signals() for none. */
void block_interrupting_signals();
void unblock_interrupting_signals();
void track_partial_output(int dir_fd, const char *name);
/* The file is complete (or removed): nothing is left to remove. */
void forget_partial_output();
