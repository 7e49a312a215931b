/* Sparse members (GNU tar --sparse): the map of data parts of a file whose
 * other bytes are holes, in the four encodings GNU tar writes, and the data
 * path that expands such a member to disk or standard output. */
#pragma once

#include <span>
#include <stddef.h>
#include <stdint.h>

struct archive_handle;

/* One data part: size bytes of member data stand at offset in the file. */
struct sparse_chunk {
    int64_t offset;
    int64_t size;
};

/* The data parts in archive order, and the size of the file they make. */
struct sparse_map {
    sparse_chunk *chunks;
    size_t count;
    size_t capacity;
    int64_t real_size; /* -1 until an encoding has given it */
};

/* Why a map was accepted or refused; each refusal has its own reason, though
 * a user sees "corrupted sparse header" for all of them. */
enum class sparse_status {
    valid,
    bad_number,          /* a number that does not parse or is out of range */
    odd_list,            /* an offset without its size */
    no_real_size,
    unknown_version,     /* a pax format other than 0.0, 0.1 and 1.0 */
    out_of_order,        /* a part before the end of the part before it */
    past_real_size,      /* a part reaching beyond the file */
    data_size_mismatch,  /* the parts do not add up to the member's data */
    map_past_data,       /* a 1.0 map longer than the member's data */
    chain_cut_short,     /* the input ends inside old GNU extension blocks */
};

sparse_map *sparse_map_new();
void sparse_map_release(sparse_map *map);
/* Appends a part; the vector grows as parts are read, never ahead of them. */
void sparse_map_add(sparse_map *map, int64_t offset, int64_t size);

/* The pax 0.1 list "OFFSET,SIZE,OFFSET,SIZE,..." appended to map. */
sparse_status sparse_parse_list(const char *text, size_t length, sparse_map *map);

/* The pax 1.0 map at the start of member data: decimal numbers, each ended by
 * '\n', the count of parts first, padded with NULs to a 512-byte boundary.
 * Fed block by block until done is set. */
struct sparse_text_reader {
    uint64_t value;
    unsigned digits;
    uint64_t numbers_read;
    uint64_t numbers_wanted; /* 1 + 2 * count once the count is read */
    int64_t offset;          /* the offset waiting for its size */
    bool done;
};
sparse_status sparse_text_feed(sparse_text_reader *reader, const char *bytes, size_t length, sparse_map *map);

/* Parts in order and apart, each inside the file, together exactly the
 * member's stored data. */
sparse_status sparse_validate(const sparse_map *map, int64_t stored_size);

/* The data paths: the member's data parts at their offsets, holes as holes
 * where fd can seek (the size set at the end), else as zeros. Consume exactly
 * the member's stored size from the archive. */
void copy_sparse_to_file(archive_handle *handle, int fd, std::span<char> buffer);
void copy_sparse_to_stdout(archive_handle *handle, std::span<char> buffer);
