// Skipping input: by seeking where the input allows it, else by reading.
#include "archive.h"

#include "messages.h"
#include "read_ahead.h"
#include "xfuncs.h"

#include <errno.h>
#include <unistd.h>

void seek_by_jump(int fd, int64_t count)
{
    if (count == 0)
        return;
    // What the read-ahead holds is passed over in place; the kernel's offset
    // stands at the buffer's end, so the seek covers only the rest.
    if (read_ahead *ahead = sv_read_ahead_of(fd)) {
        count = read_ahead_skip_buffered(ahead, count);
        if (count == 0)
            return;
    }
    if (lseek(fd, static_cast<off_t>(count), SEEK_CUR) != static_cast<off_t>(-1))
        return;
    // Pipes and terminals cannot seek; the next skip tries seeking again.
    if (errno == ESPIPE) {
        seek_by_read(fd, count);
        return;
    }
    sv_perror_msg_and_die("seek failure");
}

void seek_by_read(int fd, int64_t count)
{
    if (count == 0)
        return;
    if (read_ahead *ahead = sv_read_ahead_of(fd)) {
        // Read on through the read-ahead itself, keeping what lies beyond.
        int64_t left = read_ahead_skip_by_read(ahead, count);
        if (left < 0)
            sv_perror_msg_and_die("read error");
        if (left > 0)
            sv_error_msg_and_die("short read");
        return;
    }
    copy_fd_exact(fd, -1, count);
}
