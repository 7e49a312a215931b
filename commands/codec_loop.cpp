// The compression file loop: per operand, input on descriptor 0, output on
// descriptor 1, the unpack step between them, then the time stamp and the
// removal of the input (after success) or of the partial output (after
// failure).
#include "codec_loop.h"

#include "applets.h"
#include "partial_output.h"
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
#include <unistd.h>

namespace {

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

void release_names(char *output_name, char *write_name)
{
    if (write_name != output_name)
        free(write_name);
    free(output_name);
}

// The new output file on descriptor 1 takes the input's owner and group
// where the process may give them, else the group alone (a member of the
// input's group keeps it); a failure of both is no error. Only the
// descriptor is used: the name may by now be another file.
void give_input_ownership(const struct stat &input)
{
    if (fchown(1, input.st_uid, input.st_gid) != 0)
        fchown(1, static_cast<uid_t>(-1), input.st_gid);
}

// Why a named input that was opened is not worked on, from fstat of its
// descriptor; null when it is taken. A pass that makes a file takes regular
// files only (a device or a FIFO would be read and then removed), never a
// set-ID or sticky one (whose bits no output may carry), and one with other
// links only with -f (its other names would keep the old data). With -c or
// -t nothing is made, and only a directory is refused.
const char *input_refusal(const struct stat &st, const codec_options &options, bool makes_file)
{
    if (S_ISDIR(st.st_mode))
        return "%s is a directory -- ignored";
    if (!makes_file)
        return nullptr;
    if (!S_ISREG(st.st_mode))
        return "%s is not a directory or a regular file - ignored";
    if (st.st_mode & S_ISUID)
        return "%s is set-user-ID on execution - ignored";
    if (st.st_mode & S_ISGID)
        return "%s is set-group-ID on execution - ignored";
    if (st.st_mode & S_ISVTX)
        return "%s has the sticky bit set - file ignored";
    if (st.st_nlink > 1 && !options.force)
        return st.st_nlink == 2 ? "%s has 1 other link -- file ignored" : "%s has %u other links -- file ignored";
    return nullptr;
}

// Opens the named input onto descriptor 0 and describes it in st from the
// descriptor itself, so that what the pass decides holds for the file it
// reads. Without -f, a pass that makes a file does not follow a symbolic
// link (ELOOP); it opens without blocking, as a FIFO is refused anyway.
// False after a diagnostic.
bool open_input(const char *name, const codec_options &options, struct stat *st)
{
    const bool makes_file = !options.to_stdout && !options.test;
    int flags = O_RDONLY | O_NOCTTY;
    if (makes_file)
        flags |= O_NONBLOCK | (options.force ? 0 : O_NOFOLLOW);
    int fd = open(name, flags);
    if (fd < 0) {
        sv_simple_perror_msg(printable_name(name, 0));
        return false;
    }
    if (fstat(fd, st) != 0) {
        sv_simple_perror_msg(printable_name(name, 0));
        close(fd);
        return false;
    }
    if (const char *refusal = input_refusal(*st, options, makes_file)) {
        sv_error_msg(refusal, printable_name(name, 0), static_cast<unsigned>(st->st_nlink - 1));
        close(fd);
        return false;
    }
    if (makes_file)
        fcntl(fd, F_SETFL, O_RDONLY);
    xrenumber_fd(fd, 0);
    return true;
}

// Gives descriptor 1 the modification and access time mtime; 0 leaves the
// time of writing.
void stamp_output(uint32_t mtime)
{
    if (mtime == 0)
        return;
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    futimens(1, times);
}

// One operand; name is null for standard input. Returns 1 when it failed.
int run_codec_pass(char *name, const codec_job &job)
{
    const codec_options &options = job.options;
    struct stat st;
    if (name && !open_input(name, options, &st))
        return 1;

    // -t wins over -c; with either, the pass creates, stamps and removes
    // nothing.
    char *out_name = nullptr;
    char *write_name = nullptr;
    if (options.test) {
        if (open_onto_fd(1, "/dev/null", O_WRONLY, 0))
            return 1;
    } else if (!options.to_stdout && name) {
        out_name = job.output_name(name, job.extension);
        if (!out_name) {
            sv_error_msg("%s: unknown suffix - ignored", name);
            return 1;
        }
        // Exclusive: an existing file (or a link planted in its place) is
        // never written through. The umask applies to the input's
        // permission bits (set-ID inputs are refused). With -f the output
        // is written under a new name beside it, which replaces the old
        // file only once complete.
        write_name = out_name;
        block_interrupting_signals();
        if (options.force)
            write_name = open_temporary_beside(out_name, st.st_mode & 0777);
        else if (open_onto_fd(1, out_name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777))
            write_name = nullptr;
        if (!write_name) {
            unblock_interrupting_signals();
            free(out_name);
            return 1;
        }
        track_partial_output(write_name);
    }

    if (!options.force && isatty(0))
        sv_error_msg_and_die("compressed data not read from terminal, use -f to force it");

    source_info info{};
    info.mtime = 0;
    info.name = name;
    bool failed = job.unpack(&info, job) < 0;
    if (out_name && !failed) {
        give_input_ownership(st);
        stamp_output(info.mtime);
    }

    // With -c every operand goes to the one standard output, which stays open.
    if (!options.to_stdout || options.test)
        xclose(1);

    if (out_name) {
        if (!failed && write_name != out_name && rename(write_name, out_name) != 0) {
            sv_simple_perror_msg(out_name);
            failed = true;
        }
        if (failed)
            xunlink(write_name);
        forget_partial_output();
        release_names(out_name, write_name);
        if (!failed && !options.keep)
            xunlink(name);
    }
    return failed ? 1 : 0;
}

} // namespace

operand_messages::operand_messages(const char *name) : saved_applet_name_(applet_name), named_(nullptr)
{
    if (name) {
        named_ = xasprintf("%s: %s", applet_name, printable_name(name, 0));
        applet_name = named_;
    }
}

operand_messages::~operand_messages()
{
    applet_name = saved_applet_name_;
    free(named_);
}

int open_onto_fd(int target_fd, const char *path, int flags, mode_t mode)
{
    int fd = open_mode_or_warn(path, flags, mode);
    if (fd < 0)
        return 1;
    xrenumber_fd(fd, target_fd);
    return 0;
}

int run_codec_loop(char **operands, const codec_job &job)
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
    catch_interrupting_signals();

    int status = 0;
    char **operand = operands;
    do {
        char *name = *operand;
        if (name && is_stdin_operand(name)) {
            name = nullptr;
            if (operand != operands) {
                move_or_close(saved.in, 0);
                if (!job.options.to_stdout && !job.options.test)
                    move_or_close(saved.out, 1);
            }
        }
        status |= run_codec_pass(name, job);
    } while (*operand && *++operand);
    return status;
}
