// The maps of sparse members as their headers give them: the old GNU map in
// the header block and its extension blocks, and the pax maps of GNU tar's
// formats 0.0, 0.1 and 1.0.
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

void corrupted_sparse_header(sparse_status)
{
    sv_error_msg_and_die("corrupted sparse header");
}

namespace {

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
} // namespace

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
namespace {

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
} // namespace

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

