/* Read-ahead of one input: the archive being read. The buffer belongs to its
 * user (the archive handle); while it is the runtime library's input
 * read-ahead, safe_read (and so every reading helper, and a decoder child
 * that inherited it) serves that descriptor from it. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

inline constexpr size_t READ_AHEAD_SIZE = 64 * 1024;

struct read_ahead {
    int fd;
    size_t pos, end; /* the bytes held: bytes[pos] to bytes[end - 1] */
    size_t piece;    /* the most one read asks the input for */
    bool drain_by_splice; /* a pipe: skips move its pages to /dev/null */
    alignas(64) char bytes[READ_AHEAD_SIZE];
};

/* Empties ahead and sets it to read fd, in pieces that suit what fd is. */
void read_ahead_start(read_ahead *ahead, int fd);
ssize_t read_ahead_read(read_ahead *ahead, void *buf, size_t count);
/* Makes the next count bytes (at most READ_AHEAD_SIZE) available at *bytes
 * without taking them; returns how many there are, fewer only at the end of
 * the input or after a failed read, which the next read meets. */
size_t read_ahead_peek(read_ahead *ahead, const unsigned char **bytes, size_t count);
/* Both take count bytes from what is held and return what is left to skip:
 * skip_buffered leaves the rest to a seek (nothing is then held), skip_by_read
 * reads on (a pipe's pages go to /dev/null without a copy, other inputs
 * through the buffer), returning what the input's end left unskipped, or -1
 * after a failed read (errno set). */
int64_t read_ahead_skip_buffered(read_ahead *ahead, int64_t count);
int64_t read_ahead_skip_by_read(read_ahead *ahead, int64_t count);

/* The runtime library's one piece of state for reading: the read-ahead
 * safe_read serves its descriptor from, or null. */
extern read_ahead *sv_input_read_ahead;
/* sv_input_read_ahead when it reads fd (fd >= 0), else null. */
read_ahead *sv_read_ahead_of(int fd);
