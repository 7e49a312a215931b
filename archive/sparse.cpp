// Sparse member maps: building, parsing the pax text forms, and validation.
//
// Every number is read into 64 bits with its range checked before it is
// stored, and every sum is checked by subtraction, so no map can make an
// offset wrap, on 32-bit systems neither. The vector of parts grows only as
// parts are read from the input: a count in the input never sizes it.
#include "sparse.h"

#include "messages.h"
#include "pax_header.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

sparse_map *sparse_map_new()
{
    auto *map = static_cast<sparse_map *>(xmalloc_zeroed(sizeof(sparse_map)));
    map->real_size = -1;
    return map;
}

void sparse_map_release(sparse_map *map)
{
    if (!map)
        return;
    free(map->chunks);
    free(map);
}

void sparse_map_add(sparse_map *map, int64_t offset, int64_t size)
{
    if (map->count == map->capacity) {
        size_t capacity = map->capacity ? 2 * map->capacity : 16;
        if (capacity > SIZE_MAX / sizeof(sparse_chunk))
            sv_error_msg_and_die("out of memory");
        map->chunks = static_cast<sparse_chunk *>(xrealloc(map->chunks, capacity * sizeof(sparse_chunk)));
        map->capacity = capacity;
    }
    map->chunks[map->count++] = sparse_chunk{offset, size};
}

sparse_status sparse_parse_list(const char *text, size_t length, sparse_map *map)
{
    if (length == 0)
        return sparse_status::valid;
    // Numbers separated by commas, in pairs.
    size_t start = 0;
    bool have_offset = false;
    int64_t offset = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && text[i] != ',')
            continue;
        uint64_t number;
        if (!parse_decimal(text + start, i - start, INT64_MAX, &number))
            return sparse_status::bad_number;
        if (have_offset)
            sparse_map_add(map, offset, static_cast<int64_t>(number));
        else
            offset = static_cast<int64_t>(number);
        have_offset = !have_offset;
        start = i + 1;
    }
    return have_offset ? sparse_status::odd_list : sparse_status::valid;
}

sparse_status sparse_text_feed(sparse_text_reader *reader, const char *bytes, size_t length, sparse_map *map)
{
    // 19 digits hold every value up to 2^63 - 1; more are refused before
    // they could overflow.
    constexpr unsigned max_digits = 19;
    for (size_t i = 0; i < length && !reader->done; i++) {
        char c = bytes[i];
        if (c >= '0' && c <= '9') {
            if (++reader->digits > max_digits)
                return sparse_status::bad_number;
            reader->value = reader->value * 10 + static_cast<unsigned>(c - '0');
            continue;
        }
        if (c != '\n' || reader->digits == 0 || reader->value > INT64_MAX)
            return sparse_status::bad_number;
        uint64_t value = reader->value;
        reader->value = 0;
        reader->digits = 0;
        if (reader->numbers_read++ == 0) {
            // value <= 2^63 - 1, so 1 + 2 * value fits in 64 bits.
            reader->numbers_wanted = 1 + 2 * value;
        } else if (reader->numbers_read % 2 == 0) {
            reader->offset = static_cast<int64_t>(value);
        } else {
            sparse_map_add(map, reader->offset, static_cast<int64_t>(value));
        }
        reader->done = reader->numbers_read == reader->numbers_wanted;
    }
    return sparse_status::valid;
}

sparse_status sparse_validate(const sparse_map *map, int64_t stored_size)
{
    int64_t real_size = map->real_size;
    if (real_size < 0)
        return sparse_status::no_real_size;
    int64_t end_of_previous = 0;
    int64_t data_left = stored_size;
    for (size_t i = 0; i < map->count; i++) {
        const sparse_chunk &chunk = map->chunks[i];
        if (chunk.offset < 0 || chunk.size < 0)
            return sparse_status::bad_number;
        if (chunk.offset < end_of_previous)
            return sparse_status::out_of_order;
        if (chunk.offset > real_size || chunk.size > real_size - chunk.offset)
            return sparse_status::past_real_size;
        if (chunk.size > data_left)
            return sparse_status::data_size_mismatch;
        data_left -= chunk.size;
        end_of_previous = chunk.offset + chunk.size;
    }
    return data_left == 0 ? sparse_status::valid : sparse_status::data_size_mismatch;
}
