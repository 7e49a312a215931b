// tar -r: new members written over the end blocks of an uncompressed archive
// file.
//
// The end is found by reading the archive through the tar reader (so that
// every kind of record, long names and extended headers included, is stepped
// over as a listing would), then the writer goes on from there. Appending
// needs an archive that can be read and then written at a place found in it:
// a seekable, uncompressed file, as GNU tar requires.
#include "archive.h"
#include "messages.h"
#include "tar_create.h"
#include "tar_options.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reader's handle lasts as long as the process, like the one of a
// listing, and stays reachable from here until the end.
[[gnu::used]] archive_handle *scan_handle;

// The offset of the first end block, or of the end of the last member where
// the archive has no end blocks.
int64_t find_archive_end(int archive_fd, const char *archive_name)
{
    archive_handle *handle = scan_handle = init_handle();
    handle->archive_fd = archive_fd;
    handle->archive_name = archive_name;
    // The names are only stepped over: what they would lose on extraction
    // is not said (the names written after them still get the warning).
    bool warned = unsafe_prefix_warned;
    unsafe_prefix_warned = true;
    // The first end block is the end: what follows it is not looked at.
    int64_t end = -1;
    while (end < 0 && get_header_tar(handle) == 0) {
        if (handle->zero_block_pending)
            end = handle->position - static_cast<int64_t>(tar::BLOCK_SIZE);
    }
    unsafe_prefix_warned = warned;
    return end >= 0 ? end : handle->position;
}

} // namespace

int append_tar_archive(tar_options &options)
{
    if (strcmp(options.archive_name, "-") == 0)
        sv_error_msg_and_die("Options '-Aru' are incompatible with '-f -'");
    if (options.compression != tar_compression::none)
        sv_error_msg_and_die("Cannot update compressed archives");
    int archive_fd = xopen_mode(options.archive_name, O_RDWR | O_CREAT, 0666);
    struct stat st;
    xfstat(archive_fd, &st, "can't stat tar file");
    if (!S_ISREG(st.st_mode) && lseek(archive_fd, 0, SEEK_CUR) == static_cast<off_t>(-1))
        sv_error_msg_and_die("Cannot append to a non-seekable archive");
    int64_t end = 0;
    if (st.st_size != 0) {
        unsigned char start[tar::BLOCK_SIZE];
        ssize_t got = full_read(archive_fd, start, sizeof start);
        if (got > 0 && compressed_format_name(start, static_cast<size_t>(got)))
            sv_error_msg_and_die("Cannot update compressed archives");
        if (lseek(archive_fd, 0, SEEK_SET) != 0)
            sv_simple_perror_msg_and_die("lseek");
        end = find_archive_end(archive_fd, options.archive_name);
    }
    if (lseek(archive_fd, static_cast<off_t>(end), SEEK_SET) != static_cast<off_t>(end))
        sv_simple_perror_msg_and_die("lseek");
    return write_tar_archive(archive_fd, options);
}
