// Compiled zone files (TZif, RFC 8536): transition times, the local time
// types they lead to, and a POSIX rule for the times after the last one.
#include "local_time.h"

#include <string.h>

namespace {

// Finds the offset from UTC in force at time t. read_block checks a block's counts against the
// bytes left and sets the pointers that transition_at and type_offset then read without checks of
// their own. sv_zone_file_offset reads the 32-bit block first, since its length leads to the
// 64-bit one, then chooses between the first type, the rule and a binary search.
constexpr size_t HEADER_BYTES = 44;

uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int64_t transition_at(const unsigned char *times, unsigned time_bytes, uint32_t index)
{
    const unsigned char *p = times + static_cast<size_t>(index) * time_bytes;
    // Through int32_t, so that a time before 1970 stays negative: bytes ff ff ff ff give -1, not
    // 4294967295.
    if (time_bytes == 4)
        return static_cast<int32_t>(be32(p));
    return static_cast<int64_t>(static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4));
}

// One data block: where its parts begin, checked against the bytes there are.
struct zone_block {
    const unsigned char *times, *indices, *types;
    uint32_t time_count, type_count;
    size_t length;          // header and data
};

bool read_block(const unsigned char *data, size_t size, unsigned time_bytes, zone_block *block)
{
    if (size < HEADER_BYTES || memcmp(data, "TZif", 4) != 0)
        return false;
    uint64_t is_ut = be32(data + 20), is_std = be32(data + 24), leaps = be32(data + 28);
    uint64_t times = be32(data + 32), types = be32(data + 36), chars = be32(data + 40);
    // Summed in 64 bits, where 32-bit counts times these small sizes cannot overflow. With 8-byte
    // times, 2 transitions, 2 types, 8 chars and the other counts 0, it is 44 + 16 + 2 + 12 + 8 =
    // 82.
    uint64_t length = HEADER_BYTES + times * time_bytes + times + types * 6 + chars + leaps * (time_bytes + 4) +
                      is_std + is_ut;
    if (types == 0 || length > size)
        return false;
    block->times = data + HEADER_BYTES;
    block->indices = block->times + times * time_bytes;
    block->types = block->indices + times;
    block->time_count = static_cast<uint32_t>(times);
    block->type_count = static_cast<uint32_t>(types);
    block->length = static_cast<size_t>(length);
    return true;
}

int32_t type_offset(const zone_block &block, unsigned type)
{
    return static_cast<int32_t>(be32(block.types + 6 * static_cast<size_t>(type)));
}

} // namespace

bool sv_zone_file_offset(const unsigned char *data, size_t size, int64_t t, int32_t *offset)
{
    zone_block block;
    unsigned time_bytes = 4;
    if (!read_block(data, size, 4, &block))
        return false;
    // Version 2 and later repeat the data with 64-bit times, then the rule.
    const char *rule_text = nullptr;
    size_t rule_length = 0;
    if (data[4] >= '2') {
        const unsigned char *second = data + block.length;
        // Cannot wrap below zero: read_block accepted the first block only with its length within
        // size.
        size_t rest = size - block.length;
        if (!read_block(second, rest, 8, &block))
            return false;
        time_bytes = 8;
        const unsigned char *footer = second + block.length, *end = data + size;
        if (footer < end && *footer == '\n') {
            const unsigned char *close = static_cast<const unsigned char *>(memchr(footer + 1, '\n', end - footer - 1));
            if (close) {
                rule_text = reinterpret_cast<const char *>(footer + 1);
                rule_length = static_cast<size_t>(close - footer - 1);
            }
        }
    }

    uint32_t count = block.time_count;
    if (count == 0 || t < transition_at(block.times, time_bytes, 0)) {
        // Before the first transition: the first type.
        *offset = type_offset(block, 0);
        return true;
    }
    // A length below 128 leaves room for the closing zero. A longer or refused rule falls through
    // to the search, which then ends at the last transition.
    if (t >= transition_at(block.times, time_bytes, count - 1) && rule_length > 0 && rule_length < 128) {
        char rule[128];
        memcpy(rule, rule_text, rule_length);
        rule[rule_length] = '\0';
        if (sv_posix_rule_offset(rule, t, offset))
            return true;
    }
    // The last transition at or before t.
    uint32_t low = 0, high = count - 1;
    while (low < high) {
        // Rounded up, so that low = middle makes progress: with low 3 and high 4, rounding down
        // would give 3 again and never end.
        uint32_t middle = low + (high - low + 1) / 2;
        if (transition_at(block.times, time_bytes, middle) <= t)
            low = middle;
        else
            high = middle - 1;
    }
    // This index byte comes from the file and read_block does not look at it, so it is checked
    // before it picks a type.
    unsigned type = block.indices[low];
    if (type >= block.type_count)
        return false;
    *offset = type_offset(block, type);
    return true;
}
