// Extended header records (POSIX.1-2001 pax): parsing "LEN key=value\n".
//
// LEN counts the whole record, its own digits, the space and the newline
// included. Every length is checked against the data that is left before it is
// used, so a record can never reach past the extended header. Values are bytes:
// names in any character set pass through unchanged.
#include "pax_header.h"

#include "sparse.h"
#include "xfuncs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string_view>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "SECONDS[.FRACTION]", SECONDS with an optional '-': the whole seconds at or
// before the time, so "-1.5" is -2, a second before 1969-12-31 23:59:59.
bool parse_time(std::string_view text, int64_t *seconds)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    // Slices by hand: substr would bring in the library's exception support.
    const char *dot = static_cast<const char *>(memchr(text.data(), '.', text.size()));
    std::string_view whole(text.data(), dot ? static_cast<size_t>(dot - text.data()) : text.size());
    bool has_fraction = false;
    if (dot) {
        std::string_view fraction(dot + 1, text.size() - whole.size() - 1);
        if (fraction.empty())
            return false;
        for (char c : fraction) {
            if (!is_digit(c))
                return false;
            has_fraction |= c != '0';
        }
    }
    uint64_t magnitude;
    if (!parse_decimal(whole.data(), whole.size(), INT64_MAX, &magnitude))
        return false;
    // -INT64_MAX less one more second is still INT64_MIN.
    *seconds = negative ? -static_cast<int64_t>(magnitude) - has_fraction : static_cast<int64_t>(magnitude);
    return true;
}

// Sets or, for an empty value, removes a text key.
pax_status set_text(char **slot, std::string_view value)
{
    free(*slot);
    *slot = nullptr;
    if (value.empty())
        return pax_status::applied;
    if (memchr(value.data(), '\0', value.size()))
        return pax_status::nul_in_path;
    *slot = xstrndup(value.data(), value.size());
    return pax_status::applied;
}

template <typename T>
pax_status set_number(T *slot, bool *present, std::string_view value, uint64_t max)
{
    *present = false;
    if (value.empty())
        return pax_status::applied;
    uint64_t number;
    if (!parse_decimal(value.data(), value.size(), max, &number))
        return pax_status::bad_number;
    *slot = static_cast<T>(number);
    *present = true;
    return pax_status::applied;
}

sparse_map *sparse_of(pax_header *header)
{
    if (!header->sparse)
        header->sparse = sparse_map_new();
    return header->sparse;
}

bool parse_sparse_number(std::string_view value, uint64_t *number)
{
    return parse_decimal(value.data(), value.size(), INT64_MAX, number);
}

// The GNU.sparse keys (the prefix already removed).
pax_status apply_sparse_key(pax_header *header, std::string_view key, std::string_view value)
{
    if (key == "name")
        return set_text(&header->sparse_name, value);
    if (key == "map") {
        sparse_map *map = sparse_of(header);
        map->count = 0; // a later map replaces an earlier one
        switch (sparse_parse_list(value.data(), value.size(), map)) {
        case sparse_status::valid:
            return pax_status::applied;
        case sparse_status::odd_list:
            return pax_status::sparse_odd_map;
        default:
            return pax_status::sparse_bad_number;
        }
    }
    bool numeric = key == "size" || key == "realsize" || key == "offset" || key == "numbytes" || key == "major" ||
                   key == "minor" || key == "numblocks";
    if (!numeric)
        return pax_status::not_applied;
    uint64_t number;
    if (!parse_sparse_number(value, &number))
        return pax_status::sparse_bad_number;
    sparse_map *map = sparse_of(header);
    if (key == "size" || key == "realsize") {
        map->real_size = static_cast<int64_t>(number);
    } else if (key == "offset") {
        if (header->sparse_offset_pending)
            return pax_status::sparse_offset_without_numbytes;
        header->sparse_offset = static_cast<int64_t>(number);
        header->sparse_offset_pending = true;
    } else if (key == "numbytes") {
        if (!header->sparse_offset_pending)
            return pax_status::sparse_numbytes_without_offset;
        sparse_map_add(map, header->sparse_offset, static_cast<int64_t>(number));
        header->sparse_offset_pending = false;
    } else if (key == "major") {
        header->sparse_major = number;
        header->has_sparse_major = true;
    } else if (key == "minor") {
        header->sparse_minor = number;
        header->has_sparse_minor = true;
    }
    // numblocks only repeats the count of the pairs or of the map.
    return pax_status::applied;
}

// Keys whose values change no member as this reader extracts it, each ended
// by a NUL; one ending in '.' stands for every key it begins (vendor data).
constexpr char no_member_keys[] = "atime\0ctime\0charset\0hdrcharset\0comment\0uname\0gname\0SCHILY.\0LIBARCHIVE.\0";

bool changes_no_member(std::string_view key)
{
    for (const char *known = no_member_keys; *known; known += strlen(known) + 1) {
        std::string_view text(known);
        if (text.back() == '.' ? key.starts_with(text) : key == text)
            return true;
    }
    return false;
}

// One key: applied, nothing_to_apply, not_applied for a key that would change
// the member but is unknown, or the reason its value is refused.
pax_status apply_key(pax_header *header, std::string_view key, std::string_view value)
{
    if (key == "path")
        return set_text(&header->path, value);
    if (key == "linkpath")
        return set_text(&header->linkpath, value);
    if (key == "size")
        return set_number(&header->size, &header->has_size, value, INT64_MAX);
    if (key == "uid")
        return set_number(&header->uid, &header->has_uid, value, UINT32_MAX);
    if (key == "gid")
        return set_number(&header->gid, &header->has_gid, value, UINT32_MAX);
    if (key == "mtime") {
        header->has_mtime = false;
        if (value.empty())
            return pax_status::applied;
        if (!parse_time(value, &header->mtime))
            return pax_status::bad_number;
        header->has_mtime = true;
        return pax_status::applied;
    }
    constexpr std::string_view sparse_prefix = "GNU.sparse.";
    if (key.size() > sparse_prefix.size() && memcmp(key.data(), sparse_prefix.data(), sparse_prefix.size()) == 0)
        return apply_sparse_key(header, std::string_view(key.data() + sparse_prefix.size(), key.size() - sparse_prefix.size()),
                                value);
    return changes_no_member(key) ? pax_status::nothing_to_apply : pax_status::not_applied;
}

} // namespace

bool parse_decimal(const char *text, size_t length, uint64_t max, uint64_t *value)
{
    if (length == 0)
        return false;
    uint64_t number = 0;
    for (size_t i = 0; i < length; i++) {
        if (!is_digit(text[i]))
            return false;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (number > (max - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

pax_status pax_parse_records(const char *data, size_t length, pax_header *header)
{
    bool used = false, lost = false;
    size_t pos = 0;
    while (pos < length) {
        size_t left = length - pos;
        const char *record = data + pos;
        // The length: digits up to a space, never more than what is left.
        uint64_t record_length = 0;
        size_t digits = 0;
        while (digits < left && is_digit(record[digits])) {
            unsigned digit = static_cast<unsigned>(record[digits] - '0');
            if (digit > left || record_length > (left - digit) / 10)
                return pax_status::length_past_end;
            record_length = record_length * 10 + digit;
            digits++;
        }
        if (digits == 0 || digits == left || record[digits] != ' ')
            return pax_status::length_missing;
        // Digits, space, at least "k=" and the newline.
        if (record_length < digits + 4)
            return pax_status::length_too_short;
        size_t size = static_cast<size_t>(record_length);
        if (record[size - 1] != '\n')
            return pax_status::no_newline;

        const char *key = record + digits + 1;
        const char *end = record + size - 1; // the newline
        const char *equals = static_cast<const char *>(memchr(key, '=', static_cast<size_t>(end - key)));
        if (!equals)
            return pax_status::no_equals;
        if (equals == key)
            return pax_status::empty_key;
        pax_status status = apply_key(header, std::string_view(key, static_cast<size_t>(equals - key)),
                                      std::string_view(equals + 1, static_cast<size_t>(end - equals - 1)));
        if (status == pax_status::applied)
            used = true;
        else if (status == pax_status::not_applied)
            lost = true;
        else if (status != pax_status::nothing_to_apply)
            return status;
        pos += size;
    }
    // A 0.0 pair is never split between two extended headers.
    if (header->sparse_offset_pending)
        return pax_status::sparse_offset_without_numbytes;
    return lost ? pax_status::not_applied : used ? pax_status::applied : pax_status::nothing_to_apply;
}

void pax_header_release(pax_header *header)
{
    if (!header)
        return;
    free(header->path);
    free(header->linkpath);
    free(header->sparse_name);
    sparse_map_release(header->sparse);
    free(header);
}
