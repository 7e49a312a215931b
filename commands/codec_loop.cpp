// The compression file loop: per operand, input on descriptor 0, output on
// descriptor 1, the unpack step between them, then the time stamp and the
// removal of the input (after success) or of the partial output (after
// failure).
#include "codec_loop.h"

#include "getopt32.h"
#include "messages.h"
#include "plain_calls.h"
#include "strutil.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The output file being written, removed when the process ends fatally
// before it is complete (a short read or write, a failed close).
const char *partial_output_name;

void remove_partial_output()
{
    unlink(partial_output_name);
}

// The process's own standard input and output, copied before a named operand
// takes their descriptors, so that a later "-" still reads and writes them.
// -1 when the descriptor was not open.
struct std_fds {
    int in = -1;
    int out = -1;
};

void move_or_close(int saved_fd, int target_fd)
{
    if (saved_fd < 0)
        close(target_fd);
    else
        xdup2(saved_fd, target_fd);
}

bool is_stdin_operand(const char *operand)
{
    return strcmp(operand, "-") == 0;
}

// An output name that is the input name cut short gets its '.' back; one of
// its own is freed.
void release_output_name(char *input_name, char *output_name)
{
    if (output_name == input_name)
        input_name[strlen(input_name)] = '.';
    else
        free(output_name);
}

// The process's file mode creation mask, left as it is.
mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Opens onto descriptor 1 a new file in out_name's directory for the output
// while it is written, exclusively under a name not in use; returns the name,
// or null after a diagnostic.
char *open_temporary_beside(const char *out_name, mode_t mode)
{
    const char *base = strrchr(out_name, '/');
    int dir_len = base ? static_cast<int>(base + 1 - out_name) : 0;
    char *temp_name = xasprintf("%.*s.gzXXXXXX", dir_len, out_name);
    int fd = sv_mkstemp(temp_name);
    if (fd < 0) {
        sv_perror_msg("can't open '%s'", printable_name(out_name, 0));
        free(temp_name);
        return nullptr;
    }
    xrenumber_fd(fd, 1);
    fchmod(1, mode & ~current_umask());
    return temp_name;
}

void release_names(char *input_name, char *output_name, char *write_name)
{
    if (write_name != output_name)
        free(write_name);
    release_output_name(input_name, output_name);
}

// The new output file on descriptor 1 takes the input's owner and group
// where the process may give them (a failure is no error), then the
// set-user-ID and set-group-ID bits, but only on an output whose owner and
// group are exactly the input's: a file of another user must never become a
// set-ID file of whoever runs the command. The bits come last, as a change of
// owner clears them.
void give_input_ownership(const struct stat &input)
{
    if (fchown(1, input.st_uid, input.st_gid) != 0)
        fchown(1, static_cast<uid_t>(-1), input.st_gid);
    if (!(input.st_mode & (S_ISUID | S_ISGID)))
        return;
    struct stat output;
    if (fstat(1, &output) != 0 || output.st_uid != input.st_uid || output.st_gid != input.st_gid)
        return;
    fchmod(1, input.st_mode & 07777 & ~current_umask());
}

// One operand; name is null for standard input. Returns 1 when it failed.
int run_codec_pass(char *name, unpack_fn unpack, output_name_fn output_name, const char *extension)
{
    const uint32_t options = option_mask32;
    struct stat st;
    if (name) {
        if (stat(name, &st) != 0) {
            sv_simple_perror_msg(name);
            return 1;
        }
        // Replacing the input by a new file suits regular files only: a
        // directory cannot be read, and a device or a FIFO would be read
        // and then removed.
        if (!S_ISREG(st.st_mode) && !(options & (OPT_STDOUT | OPT_TEST))) {
            sv_error_msg("%s: not a regular file - ignored", name);
            return 1;
        }
        if (open_onto_fd(0, name, O_RDONLY, 0))
            return 1;
    }

    // -t wins over -c; with either, the pass creates, stamps and removes
    // nothing.
    char *out_name = nullptr;
    char *write_name = nullptr;
    if (options & OPT_TEST) {
        if (open_onto_fd(1, "/dev/null", O_WRONLY, 0))
            return 1;
    } else if (!(options & OPT_STDOUT) && name) {
        out_name = output_name(name, extension);
        if (!out_name) {
            sv_error_msg("%s: unknown suffix - ignored", name);
            return 1;
        }
        // Exclusive: an existing file (or a link planted in its place) is
        // never written through. The umask applies to the input's mode; the
        // set-ID bits wait until the owner is settled. With -f the output
        // is written under a new name beside it, which replaces the old
        // file only once complete.
        write_name = out_name;
        if (options & OPT_FORCE)
            write_name = open_temporary_beside(out_name, st.st_mode & 01777);
        else if (open_onto_fd(1, out_name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 01777))
            write_name = nullptr;
        if (!write_name) {
            release_output_name(name, out_name);
            return 1;
        }
        partial_output_name = write_name;
        sv_push_die_cleanup(remove_partial_output);
    }

    if (!(options & OPT_FORCE) && isatty(0))
        sv_error_msg_and_die("compressed data not read from terminal, use -f to force it");

    source_info info{};
    info.mtime = 0;
    info.name = name;
    bool failed = unpack(&info) < 0;
    if (out_name && !failed)
        give_input_ownership(st);

    // With -c every operand goes to the one standard output, which stays open.
    if (!(options & OPT_STDOUT) || (options & OPT_TEST))
        xclose(1);

    if (out_name) {
        sv_pop_die_cleanup(remove_partial_output);
        if (!failed && info.mtime != 0) {
            const struct timeval times[2] = {{static_cast<time_t>(info.mtime), 0},
                                             {static_cast<time_t>(info.mtime), 0}};
            utimes(write_name, times);
        }
        if (!failed && write_name != out_name && rename(write_name, out_name) != 0) {
            sv_simple_perror_msg(out_name);
            failed = true;
        }
        if (failed)
            xunlink(write_name);
        release_names(name, out_name, write_name);
        if (!failed && !(options & OPT_KEEP))
            xunlink(name);
    }
    return failed ? 1 : 0;
}

} // namespace

int open_onto_fd(int target_fd, const char *path, int flags, mode_t mode)
{
    int fd = open_mode_or_warn(path, flags, mode);
    if (fd < 0)
        return 1;
    xrenumber_fd(fd, target_fd);
    return 0;
}

int run_codec_loop(char **operands, unpack_fn unpack, output_name_fn output_name, const char *extension)
{
    // Only a "-" after the first operand needs the original descriptors back.
    std_fds saved;
    bool later_stdin = false;
    for (char **operand = operands; *operand; operand++) {
        if (operand != operands && is_stdin_operand(*operand))
            later_stdin = true;
    }
    if (later_stdin) {
        saved.in = fcntl(0, F_DUPFD_CLOEXEC, 3);
        saved.out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    }

    // A write past a file-size limit fails with EFBIG instead of ending the
    // process, so the partial output is removed like after any failed write.
    signal(SIGXFSZ, SIG_IGN);

    int status = 0;
    char **operand = operands;
    do {
        char *name = *operand;
        if (name && is_stdin_operand(name)) {
            name = nullptr;
            if (operand != operands) {
                move_or_close(saved.in, 0);
                if (!(option_mask32 & (OPT_STDOUT | OPT_TEST)))
                    move_or_close(saved.out, 1);
            }
        }
        status |= run_codec_pass(name, unpack, output_name, extension);
    } while (*operand && *++operand);
    return status;
}
