/* Running a program given as a command line of words, as tar's -I takes it. */
#pragma once

/* Executes command, split at blanks into words (no quoting: GNU tar splits
 * -I's argument the same way), with extra as one more word when it is not
 * null; the PATH is searched for the first word. Returns only when the
 * program could not be executed, with errno set. */
void exec_command_words(const char *command, const char *extra);
