// The tar header reader: one member per call, through the member pipeline.
#include "archive.h"
#include "tar_options.h"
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
#include <unistd.h>

namespace {

int64_t number_field(const char *block, tar::field f)
{
    return parse_tar_number(tar::at(block, f), f.width);
}

bool is_end_block(const char *block)
{
    // Neither a name nor a prefix: whatever else the block holds.
    return block[tar::NAME.offset] == '\0' && block[tar::PREFIX.offset] == '\0';
}

// Also where the input is a decoder's output that ended before the first
// block: a decoder that failed has said why, and the archive was cut, or, where
// a program could not be run, the archive is what its signature showed.
[[noreturn, gnu::cold]] void not_an_archive(archive_handle *handle, const char *block, size_t count)
{
    const char *what = compressed_format_name(reinterpret_cast<const unsigned char *>(block), count);
    if (handle->decoder > 0 && close_transformer(handle->archive_fd, handle->decoder) != 0) {
        what = handle->input_kind;
        if (!what)
            sv_error_msg_and_die("short read");
    }
    if (!what)
        what = "not a tar archive";
    if (handle->archive_name)
        sv_error_msg_and_die("%s: %s", printable_name(handle->archive_name, 0), what);
    sv_error_msg_and_die("%s", what);
}

// A block is a header when its checksum holds; the magic then tells the form.
// The first block of the input decides whether it is an archive at all.
header_form check_header(archive_handle *handle, const char *block)
{
    bool has_magic = memcmp(tar::at(block, tar::MAGIC), tar::MAGIC_PREFIX, sizeof tar::MAGIC_PREFIX - 1) == 0;
    if (tar::checksum_matches(block))
        return has_magic ? header_form::ustar : header_form::v7;
    if (handle->position == static_cast<int64_t>(tar::BLOCK_SIZE))
        not_an_archive(handle, block, tar::BLOCK_SIZE);
    if (has_magic)
        sv_error_msg_and_die("invalid tar header checksum");
    sv_error_msg_and_die("invalid tar magic");
}

constexpr bool is_file_like(char typeflag)
{
    return (typeflag >= tar::REGULAR && typeflag <= tar::CONTIGUOUS) || typeflag == tar::GNU_SPARSE;
}

// A seek over member data succeeds past the end of a file: an archive cut
// inside the last member's data is met here, where reading finds its end.
[[gnu::cold]] bool skipped_past_end(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    off_t offset = lseek(fd, 0, SEEK_CUR);
    return offset != static_cast<off_t>(-1) && offset > st.st_size;
}

// The padding that ends the previous member's data and the next block, in
// one request: one read per member where a skip and a read would be two.
// False when the input ends where a header would begin: an archive may end
// there without its end blocks.
bool read_next_block(archive_handle *handle, char *block)
{
    size_t pad = static_cast<size_t>((tar::BLOCK_SIZE - handle->position % tar::BLOCK_SIZE) % tar::BLOCK_SIZE);
    ssize_t got = full_read(handle->archive_fd, block - pad, pad + tar::BLOCK_SIZE);
    if (got < 0)
        sv_perror_msg_and_die("read error");
    if (static_cast<size_t>(got) == pad) {
        handle->position += pad;
        if (skipped_past_end(handle->archive_fd))
            sv_error_msg_and_die("short read");
        return false;
    }
    if (static_cast<size_t>(got) != pad + tar::BLOCK_SIZE) {
        // Less than one block is no archive; later, a cut one.
        if (handle->position == 0)
            not_an_archive(handle, block, static_cast<size_t>(got));
        sv_error_msg_and_die("short read");
    }
    handle->position += pad + tar::BLOCK_SIZE;
    return true;
}

// The input ended where a header would begin. That completes an archive (GNU
// tar writes none without end blocks, others do, and GNU tar reads them),
// unless nothing came before, or a record waits for the member it describes.
[[gnu::cold]] int end_of_input(archive_handle *handle)
{
    if (handle->position == 0)
        not_an_archive(handle, nullptr, 0);
    if (handle->pending_long_name || handle->pending_long_link || handle->pending_pax)
        sv_error_msg_and_die("short read");
    if (handle->zero_block_pending && !(tar_silenced_warnings & TAR_WARN_ALONE_ZERO_BLOCK))
        sv_error_msg("A lone zero block at %lld", static_cast<long long>(handle->position / tar::BLOCK_SIZE));
    return 1;
}

// The number fields, all before anything is allocated for the member, so a
// corrupted one ends the run with nothing to release.
[[gnu::noinline]] void read_numbers(const char *block, header_form form, file_header *member)
{
    if (form == header_form::ustar && block[tar::DEVMAJOR.offset] != '\0') {
        uint32_t major = static_cast<uint32_t>(number_field(block, tar::DEVMAJOR));
        uint32_t minor = static_cast<uint32_t>(number_field(block, tar::DEVMINOR));
        member->device = sv_makedev(major, minor);
    }
    member->mtime = number_field(block, tar::MTIME);
    member->size = number_field(block, tar::SIZE);
    member->gid = static_cast<uint32_t>(number_field(block, tar::GID));
    member->uid = static_cast<uint32_t>(number_field(block, tar::UID));
    member->mode = static_cast<uint32_t>(number_field(block, tar::MODE)) & 07777;
    // A negative size would have the reader seek backwards or loop.
    if (member->size < 0)
        sv_error_msg_and_die("corrupted octal value in tar header");
}

} // namespace

int get_header_tar(archive_handle *handle)
{
    file_header *member = handle->member;
    // The header block with room before it for the padding that ends the
    // previous member's data (under one block).
    alignas(8) char blocks[2 * tar::BLOCK_SIZE];
    char *block = blocks + tar::BLOCK_SIZE;
    char typeflag;
    header_form form;

    for (;;) {
        if (!read_next_block(handle, block))
            return end_of_input(handle);
        // Every block describes its member from zero: nothing an earlier
        // member or record set carries over.
        *member = file_header{};

        if (is_end_block(block)) {
            if (!handle->zero_block_pending) {
                handle->zero_block_pending = 1;
                return 0;
            }
            // Whatever follows the second end block is read and dropped, so a
            // decompressor feeding the input can always finish.
            while (full_read(handle->archive_fd, blocks, sizeof blocks) == static_cast<ssize_t>(sizeof blocks)) {
            }
            return 1;
        }
        handle->zero_block_pending = 0;
        form = check_header(handle, block);
        typeflag = block[tar::TYPEFLAG.offset];
        if (typeflag == '\0')
            typeflag = tar::REGULAR;
        read_numbers(block, form, member);
        if (is_file_like(typeflag))
            break;
        if (read_record(handle, typeflag, block))
            continue;
        // A kind this reader does not know is a regular file with its data.
        member->unknown_kind = typeflag;
        typeflag = tar::REGULAR;
        break;
    }

    complete_member(handle, block, typeflag, form);
    run_member_pipeline(handle);
    return 0;
}
