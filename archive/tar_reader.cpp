// The tar header reader: one member per call, through the member pipeline.
#include "archive.h"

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

// Headers with the ustar magic ("ustar" NUL and POSIX's version, or GNU's
// "ustar  "), and the older ones of v7 tar, which end at the link name: no
// magic, no owner names, no device numbers, no prefix.
enum class header_form { ustar, v7 };

// Also where the input is a decoder's output that ended before the first
// block: a decoder that failed has said why, and the archive was cut.
[[noreturn]] void not_an_archive(archive_handle *handle, const char *block, size_t count)
{
    if (handle->decoder > 0 && close_transformer(handle->archive_fd, handle->decoder) != 0)
        sv_error_msg_and_die("short read");
    const char *what = compressed_format_name(reinterpret_cast<const unsigned char *>(block), count);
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

[[gnu::cold]] void warn_skipped(char typeflag)
{
    sv_error_msg("warning: skipping header '%c'", typeflag);
}

// The records of an extended header into values. The data is held by the
// handle while it is parsed, so a fatal end in the middle leaves nothing
// unowned.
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
void read_global_header(archive_handle *handle, int64_t size)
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

[[noreturn]] void corrupted_sparse_header(sparse_status)
{
    sv_error_msg_and_die("corrupted sparse header");
}

// Entries of an old GNU map: offset and size, each a 12-byte number. The first
// entry whose offset is empty ends the entries of its block.
void add_old_gnu_entries(sparse_map *map, const char *entries, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const char *entry = entries + i * tar::GNU_SPARSE_ENTRY_SIZE;
        if (entry[0] == '\0')
            return;
        int64_t offset, size;
        if (!parse_tar_number_checked(entry, 12, &offset) || !parse_tar_number_checked(entry + 12, 12, &size))
            corrupted_sparse_header(sparse_status::bad_number);
        sparse_map_add(map, offset, size);
    }
}

// The map of an old GNU sparse member: in its header, continued in extension
// blocks while each says so. The blocks belong to the header, not the data.
void read_old_gnu_map(archive_handle *handle, const char *header)
{
    sparse_map *map = sparse_map_new();
    handle->member->sparse = map;
    if (!parse_tar_number_checked(tar::at(header, tar::GNU_REAL_SIZE), tar::GNU_REAL_SIZE.width, &map->real_size) ||
        map->real_size < 0)
        corrupted_sparse_header(sparse_status::bad_number);
    add_old_gnu_entries(map, tar::at(header, tar::GNU_SPARSE_MAP), tar::GNU_SPARSE_MAP.width / tar::GNU_SPARSE_ENTRY_SIZE);
    bool extended = header[tar::GNU_IS_EXTENDED.offset] != '\0';
    char block[tar::BLOCK_SIZE];
    while (extended) {
        ssize_t got = full_read(handle->archive_fd, block, sizeof block);
        if (got < 0)
            sv_perror_msg_and_die("read error");
        if (got != static_cast<ssize_t>(sizeof block))
            corrupted_sparse_header(sparse_status::chain_cut_short);
        handle->position += tar::BLOCK_SIZE;
        add_old_gnu_entries(map, block, tar::GNU_EXTENSION_MAP.width / tar::GNU_SPARSE_ENTRY_SIZE);
        extended = block[tar::GNU_EXTENSION_IS_EXTENDED.offset] != '\0';
    }
}

// The map of a pax 1.0 sparse member stands at the start of its data, in whole
// blocks; what follows is the data parts. The map's blocks are taken off the
// member's size.
void read_data_map(archive_handle *handle, sparse_map *map)
{
    file_header *member = handle->member;
    sparse_text_reader reader{};
    char block[tar::BLOCK_SIZE];
    while (!reader.done) {
        if (member->size < static_cast<int64_t>(tar::BLOCK_SIZE))
            corrupted_sparse_header(sparse_status::map_past_data);
        xread(handle->archive_fd, block, sizeof block);
        handle->position += tar::BLOCK_SIZE;
        member->size -= tar::BLOCK_SIZE;
        sparse_status status = sparse_text_feed(&reader, block, sizeof block, map);
        if (status != sparse_status::valid)
            corrupted_sparse_header(status);
    }
}

// A pax sparse member takes its map, real size and real name from the
// extended header; format 1.0 has the map in its data.
void take_pax_sparse(archive_handle *handle, pax_header *pax)
{
    file_header *member = handle->member;
    member->sparse = pax->sparse;
    pax->sparse = nullptr;
    if (pax->has_sparse_major || pax->has_sparse_minor) {
        if (pax->sparse_major != 1 || pax->sparse_minor != 0 || member->sparse->count != 0)
            corrupted_sparse_header(sparse_status::unknown_version);
        read_data_map(handle, member->sparse);
    }
}

// The first present of: the member's extended header value, the global
// header's, a long name record's text and the header block's own field; the
// others are released.
char *choose_text(char **extended, const char *global, char **pending, char *from_block)
{
    char *chosen = nullptr;
    if (extended && *extended) {
        chosen = *extended;
        *extended = nullptr;
    } else if (global) {
        chosen = xstrdup(global);
    }
    if (*pending) {
        if (chosen)
            free(*pending);
        else
            chosen = *pending;
        *pending = nullptr;
    }
    if (chosen) {
        free(from_block);
        return chosen;
    }
    return from_block;
}

// The numbers an extended header carries replace the header block's.
void apply_numbers(file_header *member, const pax_header *values)
{
    if (!values)
        return;
    if (values->has_size)
        member->size = values->size;
    if (values->has_mtime)
        member->mtime = values->mtime;
    if (values->has_uid)
        member->uid = values->uid;
    if (values->has_gid)
        member->gid = values->gid;
}

char *member_name(const char *block, char typeflag, header_form form)
{
    // The old GNU sparse header has no prefix: those bytes hold its map; a v7
    // header ends before it.
    const char *prefix = tar::at(block, tar::PREFIX);
    if (!prefix[0] || typeflag == tar::GNU_SPARSE || form == header_form::v7)
        return xstrndup(tar::at(block, tar::NAME), tar::NAME.width);
    char *joined_prefix = xstrndup(prefix, tar::PREFIX.width);
    char *name = xstrndup(tar::at(block, tar::NAME), tar::NAME.width);
    char *path = concat_path_file(joined_prefix, name);
    free(joined_prefix);
    free(name);
    return path;
}

void strip_in_place(char *path)
{
    const char *kept = strip_unsafe_prefix(path);
    if (kept != path)
        overlapping_strcpy(path, kept);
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

constexpr bool is_file_like(char typeflag)
{
    return (typeflag >= tar::REGULAR && typeflag <= tar::CONTIGUOUS) || typeflag == tar::GNU_SPARSE;
}

// Type bits of the file-like kinds "0" to "7".
constexpr uint32_t type_bits(char typeflag)
{
    switch (typeflag) {
    case tar::SYMLINK:
        return S_IFLNK;
    case tar::CHAR_DEVICE:
        return S_IFCHR;
    case tar::BLOCK_DEVICE:
        return S_IFBLK;
    case tar::DIRECTORY:
        return S_IFDIR;
    case tar::FIFO:
        return S_IFIFO;
    default: /* regular, contiguous, hard link */
        return S_IFREG;
    }
}

// A seek over member data succeeds past the end of a file: an archive cut
// inside the last member's data is met here, where reading finds its end.
bool skipped_past_end(int fd)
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
int end_of_input(archive_handle *handle)
{
    if (handle->position == 0)
        not_an_archive(handle, nullptr, 0);
    if (handle->pending_long_name || handle->pending_long_link || handle->pending_pax)
        sv_error_msg_and_die("short read");
    if (handle->zero_block_pending)
        sv_error_msg("A lone zero block at %lld", static_cast<long long>(handle->position / tar::BLOCK_SIZE));
    return 1;
}

// The number fields, all before anything is allocated for the member, so a
// corrupted one ends the run with nothing to release.
void read_numbers(const char *block, header_form form, file_header *member)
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

// Names and numbers from the extended headers, the long name records and the
// header block, the kind of file, and a sparse member's map. The extended
// header stays with the handle until the member is complete, so a fatal end
// leaves nothing unowned.
void complete_member(archive_handle *handle, const char *block, char typeflag, header_form form)
{
    file_header *member = handle->member;
    pax_header *pax = handle->pending_pax;
    const pax_header *global = handle->global_pax;
    bool has_data = typeflag == tar::REGULAR || typeflag == tar::CONTIGUOUS || typeflag == tar::GNU_SPARSE;
    bool pax_sparse = pax && pax->sparse && typeflag != tar::GNU_SPARSE && has_data;
    if (pax_sparse && pax->sparse_name) {
        // The real name of a 0.1 or 1.0 member; path names a placeholder.
        free(pax->path);
        pax->path = pax->sparse_name;
        pax->sparse_name = nullptr;
    }
    member->name = choose_text(pax ? &pax->path : nullptr, global ? global->path : nullptr,
                               &handle->pending_long_name, member_name(block, typeflag, form));
    char *linkname = block[tar::LINKNAME.offset] != '\0'
                         ? xstrndup(tar::at(block, tar::LINKNAME), tar::LINKNAME.width)
                         : nullptr;
    member->link_to = choose_text(pax ? &pax->linkpath : nullptr, global ? global->linkpath : nullptr,
                                  &handle->pending_long_link, linkname);
    apply_numbers(member, global);
    apply_numbers(member, pax);
    // Old tars mark a directory by the slash that ends a regular member's
    // name, as the listing shows it; what data it has belongs to no file.
    if ((typeflag == tar::REGULAR || typeflag == tar::CONTIGUOUS) && last_char_is(member->name, '/')) {
        typeflag = tar::DIRECTORY;
        has_data = pax_sparse = false;
        data_skip(handle);
        handle->position += member->size;
    }
    // A sparse map for a member that is not a sparse file is lost.
    if (pax && (pax->sparse || pax->sparse_name) && !pax_sparse)
        warn_skipped(tar::PAX_EXTENDED);
    member->mode |= type_bits(typeflag);
    if (!has_data)
        member->size = 0;

    if (typeflag == tar::GNU_SPARSE)
        read_old_gnu_map(handle, block);
    else if (pax_sparse)
        take_pax_sparse(handle, pax);
    if (member->sparse) {
        sparse_status status = sparse_validate(member->sparse, member->size);
        if (status != sparse_status::valid)
            corrupted_sparse_header(status);
    }
    pax_header_release(pax);
    handle->pending_pax = nullptr;

    strip_in_place(member->name);
    // A hard link's target is a member path as well and must stay inside the
    // extraction directory; a symbolic link's target is only text.
    if (typeflag == tar::HARD_LINK && member->link_to)
        strip_in_place(member->link_to);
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
