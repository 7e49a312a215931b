// Compressed archive input: a child process decodes the archive (gzip or
// bzip2) into a pipe that takes over the archive descriptor's number, so the
// tar reader runs unchanged on the decoded stream. Without -z or -j, the
// first bytes, looked at in the handle's read-ahead, tell a compressed
// archive; the child inherits them in its copy of the read-ahead and reads on
// from there.
#include "archive.h"

#include "bunzip.h"
#include "gzip_reader.h"
#include "messages.h"
#include "read_ahead.h"
#include "tar_format.h"
#include "xfuncs.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int gunzip_transformer(int src_fd, int dst_fd, const void *)
{
    return unpack_gz_stream_with_info(src_fd, dst_fd, nullptr);
}

int bunzip2_transformer(int src_fd, int dst_fd, const void *)
{
    return unpack_bz2_stream(src_fd, dst_fd);
}

pid_t open_transformer(int fd, transformer_fn transformer, const void *context)
{
    int pipe_fds[2];
    xpipe(pipe_fds);
    // Inherited SIGCHLD ignoring would have the child reaped unseen, and its
    // status lost to close_transformer.
    signal(SIGCHLD, SIG_DFL);
    pid_t pid = xfork();
    if (pid == 0) {
        close(pipe_fds[0]);
        // A reader that has stopped reading ends the child through SIGPIPE,
        // quietly: never a "write" diagnostic for a broken pipe, whatever
        // disposition or mask the child inherited.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        int result = transformer(fd, pipe_fds[1], context);
        // _exit: the parent's buffered output is not the child's to flush.
        _exit(result < 0 ? 1 : 0);
    }
    close(pipe_fds[1]);
    xrenumber_fd(pipe_fds[0], fd);
    return pid;
}

int close_transformer(int fd, pid_t pid)
{
    // Closed first: a child still writing then ends at once instead of
    // waiting for a reader that is gone.
    if (sv_read_ahead_of(fd))
        sv_input_read_ahead = nullptr;
    close(fd);
    int status;
    if (safe_waitpid(pid, &status, 0) == -1) {
        sv_simple_perror_msg("waitpid");
        return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? 0 : -1;
    // Killed by SIGPIPE: the reader had stopped, which is no decoding failure.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE ? 0 : -1;
}

namespace {

// Gzip (RFC 1952) and bzip2 signatures; bzip2's "BZ" is followed by "h" and
// the block-size digit.
constexpr unsigned char GZIP_SIGNATURE[2] = {GZIP_ID1, GZIP_ID2};
constexpr unsigned char BZIP2_SIGNATURE[2] = {'B', 'Z'};

// "BZh" and the block size in units of 100 kB, '1' to '9'.
bool is_bzip2_signature(const unsigned char *bytes, size_t count)
{
    return count >= 4 && bytes[0] == BZIP2_SIGNATURE[0] && bytes[1] == BZIP2_SIGNATURE[1] && bytes[2] == 'h' &&
           bytes[3] >= '1' && bytes[3] <= '9';
}

// Checks the signature, then reads the whole archive through the decoder
// child; returns 1 like a header reader at the end of the archive.
int read_through_decoder(archive_handle *handle, const unsigned char (&signature)[2], const char *bad_magic,
                         transformer_fn transformer)
{
    unsigned char magic[2];
    xread(handle->archive_fd, magic, sizeof magic);
    if (magic[0] != signature[0] || magic[1] != signature[1])
        sv_error_msg_and_die("%s", bad_magic);
    return read_decoded(handle, transformer, nullptr);
}

} // namespace

int read_decoded(archive_handle *handle, transformer_fn transformer, const void *context)
{
    handle->skip_bytes = seek_by_read;
    pid_t decoder = open_transformer(handle->archive_fd, transformer, context);
    handle->decoder = decoder;
    archive_read_ahead(handle);
    // Alignment counts bytes of the decoded tar stream only.
    handle->position = 0;
    while (get_header_tar(handle) == 0) {
    }
    // The decoder has printed its own message; the run still fails.
    handle->decoder = 0;
    if (close_transformer(handle->archive_fd, decoder) != 0)
        handle->input_failed = 1;
    handle->archive_fd = -1;
    return 1;
}

int get_header_tar_gz(archive_handle *handle)
{
    return read_through_decoder(handle, GZIP_SIGNATURE, "invalid gzip magic", gunzip_transformer);
}

int get_header_tar_bz2(archive_handle *handle)
{
    return read_through_decoder(handle, BZIP2_SIGNATURE, "invalid bzip2 magic", bunzip2_transformer);
}

header_reader_fn detect_header_reader(archive_handle *handle)
{
    // A tar header's name may begin like a signature ("BZh91AY&SY" is a
    // fine file name): a first block with the tar magic, or a v7 header's
    // valid checksum, is a plain archive.
    const unsigned char *start;
    size_t held = read_ahead_peek(handle->input, &start, tar::BLOCK_SIZE);
    const char *block = reinterpret_cast<const char *>(start);
    if (held == tar::BLOCK_SIZE &&
        (memcmp(tar::at(block, tar::MAGIC), tar::MAGIC_PREFIX, sizeof tar::MAGIC_PREFIX - 1) == 0 ||
         tar::checksum_matches(block)))
        return get_header_tar;
    if (held >= 2 && start[0] == GZIP_SIGNATURE[0] && start[1] == GZIP_SIGNATURE[1])
        return get_header_tar_gz;
    if (is_bzip2_signature(start, held))
        return get_header_tar_bz2;
    if (compressed_format_program(start, held))
        return get_header_tar_program;
    return get_header_tar;
}

namespace {

// Signatures of the compressed formats, as their programs write them
// (compress: the .Z format of LZW).
struct compressed_format {
    const char *description;
    const char *program; /* run as "PROG -d"; null: decoded here */
    unsigned char signature_length;
    unsigned char signature[6];
};

constexpr compressed_format compressed_formats[] = {
    {"gzip-compressed archive", nullptr, 2, {GZIP_ID1, GZIP_ID2}},
    {"xz-compressed archive", "xz", 6, {0xfd, '7', 'z', 'X', 'Z', 0}},
    {"zstd-compressed archive", "zstd", 4, {0x28, 0xb5, 0x2f, 0xfd}},
    {"lzip-compressed archive", "lzip", 4, {'L', 'Z', 'I', 'P'}},
    /* gzip's uncompress decodes the LZW of compress */
    {"compress-compressed archive", "uncompress", 2, {0x1f, 0x9d}},
};

const compressed_format *find_format(const unsigned char *bytes, size_t count)
{
    for (const compressed_format &format : compressed_formats) {
        if (count >= format.signature_length && memcmp(bytes, format.signature, format.signature_length) == 0)
            return &format;
    }
    return nullptr;
}

} // namespace

const char *compressed_format_name(const unsigned char *bytes, size_t count)
{
    if (is_bzip2_signature(bytes, count))
        return "bzip2-compressed archive";
    const compressed_format *format = find_format(bytes, count);
    return format ? format->description : nullptr;
}

const char *compressed_format_program(const unsigned char *bytes, size_t count)
{
    const compressed_format *format = find_format(bytes, count);
    return format ? format->program : nullptr;
}
