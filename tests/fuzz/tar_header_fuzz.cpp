// Fuzz target: the tar header reader through the whole member pipeline, with
// name lists, the listing header actions, the skip data action and the sparse
// data path into a scratch file.
//
// The input is the archive, served from a seekable temporary file. Fatal
// errors jump back here through sv_die_jump; everything the handle still
// owns is released after each input. Run with -close_fd_mask=1 to keep the
// listings quiet.
#include "applets.h"
#include "archive.h"
#include "handle_release.h"
#include "messages.h"
#include "pax_header.h"
#include "sparse.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

int archive_file()
{
    static int fd = [] {
        lsv_prepare("tar");
        FILE *file = tmpfile();
        if (!file)
            abort();
        return fileno(file);
    }();
    return fd;
}

// Sparse members expand into a scratch file, emptied for each member; all
// others are skipped.
void expand_sparse_to_scratch(archive_handle *handle)
{
    static int fd = [] {
        FILE *file = tmpfile();
        if (!file)
            abort();
        return fileno(file);
    }();
    if (!handle->member->sparse) {
        data_skip(handle);
        return;
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    static char buffer[4096];
    copy_sparse_to_file(handle, fd, buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = archive_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    lseek(fd, 0, SEEK_SET);

    archive_handle *handle = init_handle();
    handle->archive_fd = fd;
    // Through the handle's read-ahead too, as tar reads an archive.
    if (size % 4 == 1)
        archive_read_ahead(handle);
    // The input's length picks the variant, so every input byte stays archive.
    handle->on_header = size % 3 == 0 ? header_skip : size % 3 == 1 ? header_list : header_verbose_list;
    handle->skip_bytes = size % 2 ? seek_by_read : seek_by_jump;
    if (size % 7 < 3)
        handle->on_data = expand_sparse_to_scratch;
    if (size % 5 == 0) {
        static char include_all[] = "*", exclude_some[] = "*/a?c";
        llist_add_to(&handle->include_list, include_all);
        llist_add_to(&handle->exclude_list, exclude_some);
        handle->name_filter = filter_accept_reject_list;
    }

    jmp_buf on_fatal;
    sv_die_jump = &on_fatal;
    if (setjmp(on_fatal) == 0) {
        while (get_header_tar(handle) == 0) {
        }
    }
    sv_die_jump = nullptr;
    fflush(stdout);

    release_archive_handle(handle);
    return 0;
}
