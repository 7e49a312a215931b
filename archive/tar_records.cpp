// The records of a tar archive that prepare the next member or are passed
// over: GNU long names and link targets, extended and global headers, and the
// kinds this reader skips.
#include "archive.h"
#include "tar_reader.h"

#include "messages.h"
#include "pax_header.h"
#include "sparse.h"
#include "strutil.h"
#include "tar_format.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// The data of a long name, long link or extended header record, read into
// *slot as it arrives, so a header that claims more than the input holds costs
// no more memory than the input does. The text is terminated after its size
// bytes. The slot owns the memory at every moment, also when the input ends
// early.
void read_record_data(int fd, int64_t size, char **slot)
{
    free(*slot);
    *slot = nullptr;
    // size + 1 bytes must be addressable; on a 32-bit system a record of
    // 4 GiB cannot be.
    if (static_cast<uint64_t>(size) >= SIZE_MAX)
        sv_error_msg_and_die("out of memory");
    size_t total = static_cast<size_t>(size);
    constexpr size_t first_piece = 64 * 1024;
    size_t capacity = total < first_piece ? total : first_piece;
    *slot = static_cast<char *>(xmalloc(capacity + 1));
    size_t have = 0;
    for (;;) {
        xread(fd, *slot + have, capacity - have);
        have = capacity;
        if (have == total)
            break;
        capacity = total - capacity > capacity ? 2 * capacity : total;
        *slot = static_cast<char *>(xrealloc(*slot, capacity + 1));
    }
    (*slot)[total] = '\0';
}

} // namespace

void warn_skipped(char typeflag)
{
    sv_error_msg("warning: skipping header '%c'", typeflag);
}

// The records of an extended header into values. The data is held by the
// handle while it is parsed, so a fatal end in the middle leaves nothing
// unowned.
namespace {

[[gnu::noinline]] pax_status read_pax_records(archive_handle *handle, int64_t size, pax_header *values)
{
    read_record_data(handle->archive_fd, size, &handle->record_data);
    handle->position += size;
    pax_status status = pax_parse_records(handle->record_data, static_cast<size_t>(size), values);
    free(handle->record_data);
    handle->record_data = nullptr;
    return status;
}

[[noreturn]] void corrupted_pax_header(pax_status status)
{
    if (is_sparse_refusal(status))
        sv_error_msg_and_die("corrupted sparse header");
    sv_error_msg_and_die("corrupted pax header");
}

bool is_refusal(pax_status status)
{
    return status != pax_status::applied && status != pax_status::nothing_to_apply &&
           status != pax_status::not_applied;
}

// A key that would change the member and is not applied is worth a warning;
// keys that change nothing here (times of access, comments, vendor data) are
// passed over in silence. The values wait in the handle for the next member.
void read_extended_header(archive_handle *handle, int64_t size)
{
    if (!handle->pending_pax)
        handle->pending_pax = static_cast<pax_header *>(xmalloc_zeroed(sizeof(pax_header)));
    pax_status status = read_pax_records(handle, size, handle->pending_pax);
    if (is_refusal(status))
        corrupted_pax_header(status);
    if (status == pax_status::not_applied)
        warn_skipped(tar::PAX_EXTENDED);
}

// A global header's values hold for every later member, under those of the
// member's own extended header, until the next global header replaces them
// all (an empty one clears them). A sparse map describes one file's data and
// is no value for every member: it is dropped with a warning.
[[gnu::cold]] void read_global_header(archive_handle *handle, int64_t size)
{
    pax_header_release(handle->global_pax);
    handle->global_pax = static_cast<pax_header *>(xmalloc_zeroed(sizeof(pax_header)));
    pax_header *values = handle->global_pax;
    pax_status status = read_pax_records(handle, size, values);
    if (is_refusal(status))
        corrupted_pax_header(status);
    bool sparse = values->sparse || values->sparse_name || values->has_sparse_major || values->has_sparse_minor;
    if (status == pax_status::not_applied || sparse)
        warn_skipped(tar::PAX_GLOBAL);
    if (sparse) {
        sparse_map_release(values->sparse);
        values->sparse = nullptr;
        free(values->sparse_name);
        values->sparse_name = nullptr;
        values->has_sparse_major = values->has_sparse_minor = false;
    }
}

constexpr bool is_skipped_kind(char typeflag)
{
    constexpr char skipped[] = {tar::GNU_DUMPDIR, tar::GNU_MULTIVOLUME, tar::GNU_NAMES, tar::GNU_VOLUME_LABEL};
    for (char kind : skipped) {
        if (typeflag == kind)
            return true;
    }
    return false;
}

} // namespace

// The kinds that only prepare the next member or are passed over: true when
// the block was one of them and its data has been consumed.
bool read_record(archive_handle *handle, char typeflag, char *block)
{
    int64_t size = handle->member->size;
    switch (typeflag) {
    case tar::LONG_NAME:
    case tar::LONG_LINK:
        read_record_data(handle->archive_fd, size,
                         typeflag == tar::LONG_NAME ? &handle->pending_long_name : &handle->pending_long_link);
        handle->position += size;
        return true;
    case tar::PAX_EXTENDED:
    case tar::SOLARIS_EXTENDED:
        read_extended_header(handle, size);
        return true;
    case tar::PAX_GLOBAL:
        read_global_header(handle, size);
        return true;
    default:
        break;
    }
    if (!is_skipped_kind(typeflag))
        return false;
    warn_skipped(typeflag);
    // Read even where seeking would do: these records are rare and short.
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(tar::BLOCK_SIZE)) {
        xread(handle->archive_fd, block, tar::BLOCK_SIZE);
        handle->position += tar::BLOCK_SIZE;
    }
    return true;
}

