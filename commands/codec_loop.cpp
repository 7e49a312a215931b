// The compression file loop: per operand, input on descriptor 0, output on
// descriptor 1, the unpack step between them, then the time stamp and the
// removal of the input (after success) or of the partial output (after
// failure).
#include "codec_loop.h"

#include "applets.h"
#include "format.h"
#include "partial_output.h"
#include "messages.h"
#include "plain_calls.h"
#include "strutil.h"
#include "walk.h"
#include "xfuncs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's own standard input and output, copied before the first
// operand, so that a "-" after a named operand (which takes descriptors 0
// and 1) still reads and writes them. -1 when the descriptor was not open.
struct std_fds {
    int in;
    int out;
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

// The files of one named operand. Every step after the first open works
// relative to the operand's directory, opened once, so that a directory
// swapped on the way (by whoever may write to its parent) cannot redirect
// the output, its removal or the removal of the input.
struct operand_files {
    const char *name;          // the operand as given
    const char *shown;         // the same for messages
    int dir_fd = AT_FDCWD;     // its directory (AT_FDCWD for a name without '/')
    const char *base;          // the operand within dir_fd
    struct stat input;         // of the input that was opened
    char *out_name = nullptr;  // the output's whole name (new memory)
    const char *out_base = nullptr;
    const char *write_base = nullptr;   // the file being written: out_base, or temp
    char temp[16];             // -f: the name written under until complete

    ~operand_files()
    {
        free(out_name);
        if (dir_fd != AT_FDCWD)
            close(dir_fd);
    }
};

// Opens the operand's directory; false after a diagnostic. A name ending in
// '/' is opened whole (it can only be a directory, which is refused, or no
// file at all). A file found by the walk of -r is reached through the
// directory the walk holds open, never through its path again.
bool open_operand_directory(operand_files &files, const walk_location *at)
{
    if (at && at->dir_fd != AT_FDCWD) {
        files.dir_fd = fcntl(at->dir_fd, F_DUPFD_CLOEXEC, 3);
        if (files.dir_fd < 0) {
            files.dir_fd = AT_FDCWD;
            sv_simple_perror_msg(files.shown);
            return false;
        }
        // The walk's name is the last component of the path.
        files.base = files.name + (strlen(files.name) - strlen(at->name));
        return true;
    }
    const char *slash = strrchr(files.name, '/');
    files.base = files.name;
    if (!slash || !slash[1])
        return true;
    char *dir = xstrndup(files.name, static_cast<size_t>(slash + 1 - files.name));
    files.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    // Descriptors 0 and 1 may be closed between passes; the directory must
    // not take one of their numbers.
    if (files.dir_fd >= 0 && files.dir_fd < 3) {
        int moved = fcntl(files.dir_fd, F_DUPFD_CLOEXEC, 3);
        close(files.dir_fd);
        files.dir_fd = moved;
    }
    if (files.dir_fd < 0) {
        files.dir_fd = AT_FDCWD;
        sv_simple_perror_msg(files.shown);
        return false;
    }
    files.base = slash + 1;
    return true;
}

// The output file of a pass that makes one: named by the job, created
// exclusively (an existing file, or a link planted in its place, is never
// written through) with the input's permission bits less the umask. With -f
// it is written under a new name beside it (".gz" and six letters, one not
// in use), which replaces the old file only once complete. False when there
// is no output: after a diagnostic, or (*skipped) for a name the job leaves
// alone, which is no failure where GNU's is none either: a name gzip will
// not compress again, and one gunzip passes over in silence.
bool open_output(operand_files &files, const codec_job &job, bool *skipped)
{
    files.out_name = job.output_name(files.name, job);
    if (!files.out_name) {
        *skipped = job.work == codec_work::compress || !codec_refusal_shown(job.options);
        return false;
    }
    // Both output names keep the input's directory part.
    files.out_base = files.out_name + (files.base - files.name);
    const char *write_base = files.out_base;
    uint32_t state = static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(files.input.st_ino);
    block_interrupting_signals();
    int fd;
    for (int attempt = 0;; attempt++) {
        if (job.options.force) {
            memcpy(files.temp, ".gz", 3);
            for (int i = 3; i < 9; i++) {
                state = state * 1103515245u + 12345u;
                files.temp[i] = static_cast<char>('a' + (state >> 28));
            }
            files.temp[9] = '\0';
            write_base = files.temp;
        }
        fd = openat(files.dir_fd, write_base, O_WRONLY | O_CREAT | O_EXCL, files.input.st_mode & 0777);
        if (fd >= 0 || !job.options.force || errno != EEXIST || attempt == 63)
            break;
    }
    if (fd < 0) {
        unblock_interrupting_signals();
        sv_perror_msg("can't open '%s'", printable_name(files.out_name, 0));
        return false;
    }
    xrenumber_fd(fd, 1);
    files.write_base = write_base;
    track_partial_output(files.dir_fd, write_base);
    return true;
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
        return "%s has %u other link%s -- file ignored";
    return nullptr;
}

// Opens the named input onto descriptor 0 and describes it from the
// descriptor itself, so that what the pass decides holds for the file it
// reads. Without -f, a pass that makes a file does not follow a symbolic
// link (ELOOP); it opens without blocking, as a FIFO is refused anyway.
// False after a diagnostic.
bool open_input(operand_files &files, const codec_options &options, bool makes_file, const walk_location *at)
{
    if (!open_operand_directory(files, at))
        return false;
    int flags = O_RDONLY | O_NOCTTY;
    if (makes_file)
        flags |= O_NONBLOCK | (options.force ? 0 : O_NOFOLLOW);
    int fd = openat(files.dir_fd, files.base, flags);
    if (fd < 0 || fstat(fd, &files.input) != 0) {
        sv_simple_perror_msg(files.shown);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (const char *refusal = input_refusal(files.input, options, makes_file)) {
        // The link message takes the number of other links and its plural
        // ending; the others take the name alone.
        const unsigned others = static_cast<unsigned>(files.input.st_nlink - 1);
        sv_error_msg(refusal, files.shown, others, others == 1 ? "" : "s");
        close(fd);
        return false;
    }
    if (makes_file)
        fcntl(fd, F_SETFL, O_RDONLY);
    xrenumber_fd(fd, 0);
    return true;
}

// Gives descriptor 1 its times: a decompressed file the header's time mtime
// for both, else (a compressed file, or a header without a time) those of
// the input as opened, before it was read.
void stamp_output(const codec_job &job, const struct stat &input, uint32_t mtime)
{
    if (job.work == codec_work::compress || mtime == 0) {
        const struct timespec times[2] = {input.st_atim, input.st_mtim};
        futimens(1, times);
        return;
    }
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    futimens(1, times);
}

// The position of fd in a regular file, or -1 (a pipe, a terminal or a
// device has no position that counts bytes).
int64_t position_of(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
}

// The -v line of a pass that succeeded, in GNU's form: "NAME:\t OK" for a
// test, else "NAME:\t RATIO% -- replaced with OUTPUT" ("created" with -k;
// "stdout" for -c); the ratio alone for standard input compressed, nothing
// for standard input decompressed. The ratio is the space the deflate data
// saves, in per cent of the data: plain - (packed - header and trailer
// bytes), over plain; it is left out where the sizes are not known.
void report_pass(const codec_job &job, const operand_files &files, const source_info &info, int64_t in_bytes,
                 int64_t out_bytes)
{
    const codec_options &options = job.options;
    const char *name = files.name ? files.shown : nullptr;
    char *line;
    if (options.test) {
        line = xasprintf("%s%s OK\n", name ? name : "", name ? ":\t" : "");
    } else {
        const bool compress = job.work == codec_work::compress;
        if (!name && !compress)
            return;
        // The header (as the writer or the reader tells its length) and
        // the 8 trailer bytes are no deflate data.
        const int64_t plain = compress ? in_bytes : out_bytes, packed = compress ? out_bytes : in_bytes;
        const int64_t overhead = info.first_header_bytes + 8;
        char ratio[32], shown_ratio[40] = "";
        if (plain >= 0 && packed >= 0) {
            percent_text(ratio, plain - (packed - overhead), static_cast<uint64_t>(plain));
            sv_format(shown_ratio, sizeof shown_ratio, "%5s%%", ratio);
        }
        if (!name && !*shown_ratio)
            return;
        if (!name)
            line = xasprintf("%s\n", shown_ratio);
        else
            line = xasprintf("%s:\t%s -- %s %s\n", name, shown_ratio, options.keep ? "created" : "replaced with",
                             options.to_stdout ? "stdout" : printable_name(files.out_name, 0));
    }
    full_write(2, line, strlen(line));
    free(line);
}

// After the pass: the file written becomes the output (-f) or, after a
// failure, goes; the input goes after success unless -k (its name in the
// directory that was opened: whoever may change that name may remove it as
// well). Returns whether the pass failed.
bool finish_files(operand_files &files, const codec_options &options, bool failed)
{
    if (!failed && files.write_base != files.out_base &&
        renameat(files.dir_fd, files.write_base, files.dir_fd, files.out_base) != 0) {
        sv_simple_perror_msg(printable_name(files.out_name, 0));
        failed = true;
    }
    if (failed && unlinkat(files.dir_fd, files.write_base, 0) != 0)
        sv_perror_msg_and_die("can't remove file '%s'", printable_name(files.out_name, 0));
    forget_partial_output();
    if (failed || options.keep)
        return failed;
    if (unlinkat(files.dir_fd, files.base, 0) != 0)
        sv_perror_msg_and_die("can't remove file '%s'", files.shown);
    return false;
}

// Opens path and moves it onto target_fd; 1 (after "can't open '%s'") when
// the open failed, else 0.
int open_onto_fd(int target_fd, const char *path, int flags, mode_t mode)
{
    int fd = open_mode_or_warn(path, flags, mode);
    if (fd < 0)
        return 1;
    xrenumber_fd(fd, target_fd);
    return 0;
}

// One operand; name is null for standard input, at the walk's location for
// a file below a directory of -r. Returns 1 when it failed.
int run_codec_pass(const char *name, const codec_job &job, const walk_location *at)
{
    const codec_options &options = job.options;
    // -t wins over -c; with either, the pass creates, stamps and removes
    // nothing.
    const bool makes_file = name && !options.to_stdout && !options.test;
    operand_files files;
    files.name = name;
    // Slot 1: the messages of the pass show other names through slot 0.
    files.shown = name ? printable_name(name, 1) : nullptr;
    // Testing or listing a tree, a file whose name has no suffix of the job
    // is passed over as where a file would be made.
    if (name && options.recursive && options.test && job.work != codec_work::compress) {
        // Only the suffix counts: a stored name is not looked for (the
        // input is not open yet).
        codec_job by_suffix = job;
        by_suffix.options.stored_name = false;
        char *out_name = job.output_name(name, by_suffix);
        if (!out_name)
            return codec_refusal_shown(options) ? 1 : 0;
        free(out_name);
    }
    if (name && !open_input(files, options, makes_file, at))
        return 1;
    bool skipped = false;
    if (options.test) {
        if (open_onto_fd(1, "/dev/null", O_WRONLY, 0))
            return 1;
    } else if (makes_file && !open_output(files, job, &skipped)) {
        return skipped ? 0 : 1;
    }

    if (!options.force && isatty(0))
        sv_error_msg_and_die("compressed data not read from terminal, use -f to force it");

    source_info info{};
    info.mtime = 0;
    info.name = name;
    const int64_t in_start = position_of(0), out_start = position_of(1);
    bool failed = job.unpack(&info, job) < 0;
    if (!failed && options.verbose && job.work != codec_work::list) {
        const int64_t in_end = position_of(0), out_end = position_of(1);
        int64_t in_bytes = in_start < 0 || in_end < 0 ? -1 : in_end - in_start;
        int64_t out_bytes = out_start < 0 || out_end < 0 ? -1 : out_end - out_start;
        if (job.work == codec_work::decompress) {
            in_bytes = static_cast<int64_t>(info.input_bytes);
            if (out_bytes < 0 && info.members == 1)
                out_bytes = static_cast<int64_t>(info.last_size);
        }
        report_pass(job, files, info, in_bytes, out_bytes);
    }
    if (makes_file && !failed) {
        give_input_ownership(files.input);
        stamp_output(job, files.input, info.mtime);
    }
    // With -c every operand goes to the one standard output, which stays open.
    if (!options.to_stdout || options.test)
        xclose(1);
    if (makes_file)
        failed = finish_files(files, options, failed);
    return failed ? 1 : 0;
}

// The walk of -r over one named operand: each file of its tree (and the
// operand itself when it is no directory) is a pass; a symbolic link is
// not followed, so its pass refuses it as any link is refused.
struct tree_walk {
    const codec_job *job;
    int status;
};

// A pass closes descriptor 1 and moves its files onto 0 and 1: neither may
// be free while the walk opens its directories, or a directory would take
// the number.
void occupy_standard_fds()
{
    for (int fd = 0; fd < 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            sv_simple_perror_msg_and_die("/dev/null");
    }
}

int walk_pass(const char *path, struct stat *, void *user_data, int, const walk_location &at)
{
    tree_walk &walk = *static_cast<tree_walk *>(user_data);
    walk.status |= run_codec_pass(path, *walk.job, &at);
    occupy_standard_fds();
    return 1;
}

int run_tree_passes(const char *name, const codec_job &job)
{
    tree_walk walk{&job, 0};
    occupy_standard_fds();
    if (!recursive_action(name, WALK_RECURSE, walk_pass, walk_accept, &walk, 0))
        walk.status = 1;
    return walk.status;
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

int run_codec_loop(char **operands, const codec_job &job)
{
    // For a "-" after a named operand, which takes descriptors 0 and 1.
    const std_fds saved = {fcntl(0, F_DUPFD_CLOEXEC, 3), fcntl(1, F_DUPFD_CLOEXEC, 3)};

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
        status |= name && job.options.recursive ? run_tree_passes(name, job) : run_codec_pass(name, job, nullptr);
    } while (*operand && *++operand);
    return status;
}
