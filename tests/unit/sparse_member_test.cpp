// Sparse members built field by field: the old GNU header with its extension
// blocks and the pax forms 0.0, 0.1 and 1.0, read into maps; hostile maps end
// the run with "corrupted sparse header" before anything is created.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "sparse.h"
#include "tar_blocks.h"
#include "temp_dir.h"

#include <dirent.h>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using parts_list = std::vector<std::pair<int64_t, int64_t>>;

// A 12-byte number field: octal text, or base 256 for what octal cannot hold.
std::string number12(uint64_t value)
{
    // Eleven octal digits hold 33 bits, so 2^33 - 1 is the largest value that fits beside the
    // closing NUL; 2^33 itself goes to base 256.
    if (value < (1ull << 33)) {
        char digits[16];
        // The digits are zero-padded to exactly 11, and the NUL added on return makes the field 12
        // bytes, the width that the map entries and the block builders count on.
        snprintf(digits, sizeof digits, "%011llo", static_cast<unsigned long long>(value));
        return std::string(digits, 11) + '\0';
    }
    std::string field(12, '\0');
    // The set top bit tells a reader that the field is binary and not octal text.
    field[0] = '\x80';
    // The value is written from the last byte backwards, low byte first. Eight bytes hold a full
    // 64-bit value, so the loop stops at index 4 and bytes 1 to 3 stay zero. 2^33, for example,
    // puts a 2 at index 7 and leaves the others after the marker zero.
    for (int i = 11; i >= 4; i--, value >>= 8)
        field[i] = static_cast<char>(value & 0xff);
    return field;
}

// An old GNU map entry: offset and size fields as given.
struct entry_text {
    // These are raw text and not numbers, so that a case can also hold fields no number yields,
    // such as "0000000012x" or twelve 0xff bytes.
    std::string offset, size;
};

// The well-formed entry; malformed ones are written out as brace lists in the cases.
entry_text entry(uint64_t offset, uint64_t size)
{
    return {number12(offset), number12(size)};
}

// The old GNU sparse header: GNU magic, size = the stored data, up to four
// entries at 386, the extension flag at 482 and the real size at 483.
std::string old_gnu_header(std::string_view name, uint64_t stored, const std::string &real_size,
                           const std::vector<entry_text> &entries, bool extended)
{
    // The header starts as a plain ustar one, and the later text calls overwrite its magic and
    // version and fill in the sparse fields.
    tar_block b = ustar_header(name, tar::GNU_SPARSE, stored)
                      .text(tar::MAGIC, "ustar ") // "ustar  \0": the GNU magic and version
                      .text(tar::VERSION, " ");
    // Nothing limits the number of entries here, so the caller must pass four at most. Entries are
    // 24 bytes apart: a fifth would start at 386 + 4 * 24 = 482, on top of the extension flag.
    for (size_t i = 0; i < entries.size(); i++) {
        size_t at = tar::GNU_SPARSE_MAP.offset + i * tar::GNU_SPARSE_ENTRY_SIZE;
        b.text(tar::field{at, 12}, entries[i].offset).text(tar::field{at + 12, 12}, entries[i].size);
    }
    // Passed as text for the same reason as the entries: cases give "abc" or a negative base 256
    // number here.
    b.text(tar::GNU_REAL_SIZE, real_size);
    if (extended)
        b.text(tar::GNU_IS_EXTENDED, "\1");
    return b.block();
}

// An extension block: up to 21 entries, its own flag at 504.
std::string extension_block(const std::vector<entry_text> &entries, bool extended)
{
    // Slots without an entry stay NUL, which reads as an empty entry and so ends the map.
    // Twenty-one entries of 24 bytes fill the block up to 504, where the flag stands.
    std::string block(tar::BLOCK_SIZE, '\0');
    for (size_t i = 0; i < entries.size(); i++) {
        // The entry's text must be 12 bytes long: replace would otherwise grow or shrink the block
        // and shift what follows it.
        block.replace(i * tar::GNU_SPARSE_ENTRY_SIZE, 12, entries[i].offset);
        block.replace(i * tar::GNU_SPARSE_ENTRY_SIZE + 12, 12, entries[i].size);
    }
    // The flag is the byte value 1, not the digit '1'.
    block[tar::GNU_EXTENSION_IS_EXTENDED.offset] = extended ? 1 : 0;
    return block;
}

std::string pax_record(std::string_view key, std::string_view value)
{
    // The part of the record after its length: the space, the key, the equals sign, the value and
    // the newline.
    size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t length = body + 1;
    // The length at the front counts its own digits, so it is raised until both sides agree. For
    // "GNU.sparse.size" with "10" the body is 20 bytes; 21 does not fit, as two digits make 22,
    // and the record becomes "22 GNU.sparse.size=10".
    while (std::to_string(length).size() + body != length)
        length++;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// An extended header, then a regular member of the given stored data.
std::string pax_sparse_member(const std::string &records, std::string_view name, std::string_view data)
{
    // The records are the data of a member of their own, which must come directly before the
    // member they describe.
    return tar_member(ustar_header("PaxHeaders/f", tar::PAX_EXTENDED, records.size()), records) +
           tar_member(ustar_header(name, tar::REGULAR, data.size()), data);
}

// A 1.0 member: the map text padded to whole blocks, then the data parts.
std::string pax_1_0_member(std::string_view real_size, const std::string &map_text, std::string_view data,
                           std::string_view name = "GNUSparseFile.1/f")
{
    // The name record differs from the name in the member's header, so a test can tell which of
    // the two the reader took.
    std::string records = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                          pax_record("GNU.sparse.name", "real-name") + pax_record("GNU.sparse.realsize", real_size);
    // The size in the member's header covers the padded map as well as the parts. The reader has
    // to take the map off again: for the parts "ab" the case expects a stored size of 2.
    return pax_sparse_member(records, name, tar_data(map_text) + std::string(data));
}

// A regular member behind the sparse one shows that the reader consumed the map and the data
// exactly; a block too many or too few would lose this header.
std::string after_member()
{
    return tar_member(ustar_header("after", tar::REGULAR, 5), "after") + tar_end();
}

TEST(SparseMember, MapsOfEveryEncoding)
{
    // 26 parts: the header's four, a full extension block of 21, one more.
    std::vector<entry_text> first_four, next_21, last_one;
    parts_list twenty_six;
    // Indexes 0 to 3 go to the header, 4 to 24 to the full extension block and 25 to the last one.
    // The final part covers byte 2500, inside the real size of 2600.
    for (int64_t i = 0; i < 26; i++) {
        entry_text e = entry(static_cast<uint64_t>(i) * 100, 1);
        (i < 4 ? first_four : i < 25 ? next_21 : last_one).push_back(e);
        twenty_six.push_back({i * 100, 1});
    }
    // A 1.0 map whose numbers run across the block boundary: the count, then
    // pairs until one number is cut by the end of the first block.
    std::string long_map = "60\n";
    parts_list sixty;
    // Each pair takes ten bytes, eight for the offset line and two for the size line, so the text
    // is 3 + 60 * 10 = 603 bytes. Byte 512 falls in the pair with index 50, between its size digit
    // and the newline that ends it, so the reader must carry its state into the second block.
    for (int64_t i = 0; i < 60; i++) {
        long_map += std::to_string(1000000 + i * 10) + "\n1\n";
        sixty.push_back({1000000 + i * 10, 1});
    }
    // If the text fitted into one block, the case for longer maps would still pass but prove
    // nothing.
    ASSERT_GT(long_map.size(), 512u);

    struct map_case {
        const char *what;
        std::string archive;
        std::string name;
        int64_t stored, real_size;
        parts_list parts;
        std::string data;
    };
    // A closing part of size zero is kept in the expected list, as in {1000, 0}. In the
    // empty-entry case only the offset field is blank while the size says 7; that alone ends the
    // map, and the {9, 9} behind it must not show up.
    const map_case cases[] = {
        {"old GNU, map in the header", old_gnu_header("s", 3, number12(1000), {entry(10, 2), entry(500, 1), entry(1000, 0)}, false) +
                                           tar_data("abc") + after_member(),
         "s", 3, 1000, {{10, 2}, {500, 1}, {1000, 0}}, "abc"},
        {"old GNU, continued in two extension blocks",
         old_gnu_header("s", 26, number12(2600), first_four, true) + extension_block(next_21, true) +
             extension_block(last_one, false) + tar_data(std::string(26, 'x')) + after_member(),
         "s", 26, 2600, twenty_six, std::string(26, 'x')},
        {"old GNU, an empty entry ends the map",
         old_gnu_header("s", 1, number12(50), {entry(0, 1), {std::string(12, '\0'), number12(7)}, entry(9, 9)}, false) +
             tar_data("z") + after_member(),
         "s", 1, 50, {{0, 1}}, "z"},
        {"old GNU, a file that is one hole", old_gnu_header("h", 0, number12(1 << 20), {entry(1 << 20, 0)}, false) + after_member(),
         "h", 0, 1 << 20, {{1 << 20, 0}}, ""},
        {"pax 0.0, offset and numbytes pairs",
         pax_sparse_member(pax_record("GNU.sparse.size", "4096") + pax_record("GNU.sparse.numblocks", "2") +
                               pax_record("GNU.sparse.offset", "0") + pax_record("GNU.sparse.numbytes", "2") +
                               pax_record("GNU.sparse.offset", "4095") + pax_record("GNU.sparse.numbytes", "1"),
                           "zero", "abc") +
             after_member(),
         "zero", 3, 4096, {{0, 2}, {4095, 1}}, "abc"},
        {"pax 0.1, the map as a list, the real name from GNU.sparse.name",
         pax_sparse_member(pax_record("GNU.sparse.size", "300") + pax_record("GNU.sparse.name", "real/one") +
                               pax_record("GNU.sparse.map", "5,1,100,2,300,0"),
                           "GNUSparseFile.7/one", "xyz") +
             after_member(),
         "real/one", 3, 300, {{5, 1}, {100, 2}, {300, 0}}, "xyz"},
        {"pax 1.0, the map at the start of the data",
         pax_1_0_member("9000", "2\n0\n1\n8999\n1\n", "ab") + after_member(), "real-name", 2, 9000, {{0, 1}, {8999, 1}},
         "ab"},
        {"pax 1.0, a map of more than one block", pax_1_0_member("2000000", long_map, std::string(60, 'm')) + after_member(),
         "real-name", 60, 2000000, sixty, std::string(60, 'm')},
    };
    for (const map_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A pipe cannot seek, so the second pass has to get past maps and data by reading alone.
        for (bool as_pipe : {false, true}) {
            std::vector<recorded_member> members = read_members(c.archive, as_pipe);
            // Fatal, because the checks below index both members.
            ASSERT_EQ(members.size(), 2u);
            EXPECT_EQ(members[0].name, c.name);
            EXPECT_EQ(members[0].mode, static_cast<uint32_t>(S_IFREG | 0644));
            // The size is that of the stored data, without holes and without a 1.0 map; the length
            // of the expanded file is in real_size.
            EXPECT_EQ(members[0].size, c.stored);
            EXPECT_EQ(members[0].real_size, c.real_size);
            EXPECT_EQ(members[0].parts, c.parts);
            EXPECT_EQ(members[0].data, c.data);
            EXPECT_EQ(members[1].name, "after");
            EXPECT_EQ(members[1].data, "after");
            // -1 marks a member that is not sparse. It also shows that the real size of the member
            // before was not carried over.
            EXPECT_EQ(members[1].real_size, -1);
        }
    }
}

TEST(SparseMember, HostileMapsEndTheRunBeforeAnythingIsCreated)
{
    // The largest signed 64-bit value. A part of 16 bytes at max - 8 would end at 2^63 + 7, so
    // adding offset and size without a check would overflow.
    const uint64_t max = INT64_MAX;
    const std::string max_text = std::to_string(max);
    struct hostile_case {
        const char *what;
        std::string archive;
        bool input_ends = false; // else a good member and the end blocks follow
    };
    // Apart from the point named, the cases mostly agree with themselves, so that the refusal
    // comes from that point. The overlapping parts, for instance, add up to the 20 bytes stored,
    // and the twenty-digit number is just 1 with zeros in front, refused for its length and not
    // its value.
    const hostile_case cases[] = {
        {"old GNU, parts not sorted",
         old_gnu_header("s", 2, number12(100), {entry(50, 1), entry(10, 1)}, false) + tar_data("ab")},
        {"old GNU, parts overlapping", old_gnu_header("s", 20, number12(100), {entry(0, 10), entry(5, 10)}, false) +
                                           tar_data(std::string(20, 'o'))},
        {"old GNU, a part past the real size", old_gnu_header("s", 10, number12(100), {entry(95, 10)}, false) +
                                                   tar_data(std::string(10, 'p'))},
        {"old GNU, offset plus size beyond 2^63",
         old_gnu_header("s", 16, number12(max), {entry(max - 8, 16)}, false) + tar_data(std::string(16, 'w'))},
        {"old GNU, an offset that is no number",
         old_gnu_header("s", 1, number12(100), {{"0000000012x", number12(1)}}, false) + tar_data("a")},
        {"old GNU, a negative size",
         old_gnu_header("s", 0, number12(100), {{number12(0), std::string(12, '\xff')}}, false)},
        {"old GNU, a negative real size", old_gnu_header("s", 0, std::string(12, '\xff'), {}, false)},
        {"old GNU, a real size that is no number", old_gnu_header("s", 0, "abc", {}, false)},
        {"old GNU, more data than the map", old_gnu_header("s", 20, number12(100), {entry(0, 10)}, false) +
                                                tar_data(std::string(20, 'd'))},
        {"old GNU, less data than the map", old_gnu_header("s", 5, number12(100), {entry(0, 10)}, false) +
                                                tar_data(std::string(5, 'd'))},
        {"old GNU, the extension chain cut short",
         old_gnu_header("s", 4, number12(400), {entry(0, 1), entry(100, 1), entry(200, 1), entry(300, 1)}, true), true},
        {"old GNU, an extension block cut in the middle",
         old_gnu_header("s", 0, number12(400), {}, true) + extension_block({}, true).substr(0, 100), true},
        {"pax 0.0, numbytes without an offset",
         pax_sparse_member(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.numbytes", "1"), "f", "a")},
        {"pax 0.0, an offset without numbytes",
         pax_sparse_member(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.offset", "1"), "f", "")},
        {"pax 0.0, two offsets in a row",
         pax_sparse_member(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.offset", "1") +
                               pax_record("GNU.sparse.offset", "2") + pax_record("GNU.sparse.numbytes", "1"),
                           "f", "a")},
        {"pax 0.0, numbytes that is no number",
         pax_sparse_member(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.offset", "1") +
                               pax_record("GNU.sparse.numbytes", "0x1"),
                           "f", "a")},
        {"pax 0.0, a real size beyond 2^63-1",
         pax_sparse_member(pax_record("GNU.sparse.size", "9223372036854775808") + pax_record("GNU.sparse.offset", "0") +
                               pax_record("GNU.sparse.numbytes", "1"),
                           "f", "a")},
        {"pax 0.0, no real size", pax_sparse_member(pax_record("GNU.sparse.offset", "0") + pax_record("GNU.sparse.numbytes", "1"), "f", "a")},
        {"pax 0.1, an odd list",
         pax_sparse_member(pax_record("GNU.sparse.size", "30") + pax_record("GNU.sparse.map", "0,10,20"), "f", std::string(10, 'q'))},
        {"pax 0.1, an empty number", pax_sparse_member(pax_record("GNU.sparse.size", "30") + pax_record("GNU.sparse.map", "0,,10,1"), "f", "a")},
        {"pax 0.1, letters", pax_sparse_member(pax_record("GNU.sparse.size", "30") + pax_record("GNU.sparse.map", "0,1a"), "f", "a")},
        {"pax 0.1, parts out of order",
         pax_sparse_member(pax_record("GNU.sparse.size", "30") + pax_record("GNU.sparse.map", "20,1,0,1"), "f", "ab")},
        {"pax 0.1, a part at 2^63-1 of one byte",
         pax_sparse_member(pax_record("GNU.sparse.size", max_text) + pax_record("GNU.sparse.map", max_text + ",1"), "f", "a")},
        {"pax 1.0, a letter in the map", pax_1_0_member("100", "1\n0\nx\n", "a")},
        {"pax 1.0, a space for a newline", pax_1_0_member("100", "1\n0 1\n", "a")},
        {"pax 1.0, an empty line", pax_1_0_member("100", "1\n\n0\n1\n", "a")},
        {"pax 1.0, a number of twenty digits", pax_1_0_member("100", "1\n00000000000000000001\n1\n", "a")},
        {"pax 1.0, a count beyond the data", pax_1_0_member("100", "1000\n0\n1\n", "a")},
        {"pax 1.0, a map of NULs", pax_1_0_member("100", std::string(10, '\0'), "")},
        {"pax 1.0, no real size",
         pax_sparse_member(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0"), "f",
                           tar_data("1\n0\n1\n") + "a")},
        {"pax 1.0, a version 2.0",
         pax_sparse_member(pax_record("GNU.sparse.major", "2") + pax_record("GNU.sparse.minor", "0") +
                               pax_record("GNU.sparse.realsize", "10"),
                           "f", tar_data("1\n0\n1\n") + "a")},
        {"pax 1.0 with a 0.1 map besides",
         pax_sparse_member(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                               pax_record("GNU.sparse.realsize", "10") + pax_record("GNU.sparse.map", "0,1"),
                           "f", tar_data("1\n0\n1\n") + "a")},
        {"pax 1.0, the data not matching the map", pax_1_0_member("100", "1\n0\n10\n", "abc")},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases cut short must be the end of the input: with a member behind them, its header
        // block would be taken for the extension block still expected.
        std::string archive = c.input_ends ? c.archive : c.archive + after_member();
        for (bool as_pipe : {false, true}) {
            // Reading ends the process, so it runs in a child. The pattern is anchored at both
            // ends, so no other message may come before or after this one.
            EXPECT_EXIT(read_members(archive, as_pipe), testing::ExitedWithCode(1),
                        "^strovek: corrupted sparse header\n$");
        }
        // A new directory for each case, so that a file left by one cannot be counted in the next.
        temp_dir dir;
        // The same archive through real extraction, also in a child, as the failure would end the
        // test program too.
        child_outcome outcome = extract_in_child(archive, dir.path(), EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "strovek: corrupted sparse header\n");
        DIR *d = opendir(dir.path().c_str());
        ASSERT_NE(d, nullptr);
        size_t entries = 0;
        // Names that start with a dot are left out, which covers "." and ".."; no member in these
        // archives has such a name at the top level.
        while (struct dirent *e = readdir(d))
            entries += e->d_name[0] != '.';
        closedir(d);
        // This covers the good member as well: the run ends before "after" is reached.
        EXPECT_EQ(entries, 0u);
    }
}

// Calls the validator and the text reader directly, since through an archive all refusals give the
// same message and the reason cannot be told apart.
TEST(SparseMember, EveryRefusalHasItsReason)
{
    struct map_case {
        const char *what;
        parts_list parts;
        int64_t real_size, stored;
        sparse_status status;
    };
    const int64_t max = INT64_MAX;
    // The limits are met exactly or missed by one. Parts may touch, and an empty part may lie at
    // the real size, but {101, 0} is past 100 even without bytes. {0, max} ends at 2^63 - 1 and is
    // valid; {max - 1, 2} ends at 2^63 and is not. The stored size must equal the sum of the
    // parts: 10 + 5 + 0 = 15 in the first row.
    const map_case cases[] = {
        {"parts in order, touching", {{0, 10}, {10, 5}, {20, 0}}, 20, 15, sparse_status::valid},
        {"no parts, all hole", {}, 100, 0, sparse_status::valid},
        {"a part of 2^63-1 bytes", {{0, max}}, max, max, sparse_status::valid},
        {"no real size", {{0, 1}}, -1, 1, sparse_status::no_real_size},
        {"before the end of the part before", {{10, 10}, {15, 1}}, 100, 11, sparse_status::out_of_order},
        {"offset past the real size", {{101, 0}}, 100, 0, sparse_status::past_real_size},
        {"offset plus size past 2^63-1", {{max - 1, 2}}, max, 2, sparse_status::past_real_size},
        {"a negative offset", {{-1, 1}}, 100, 1, sparse_status::bad_number},
        {"parts beyond the stored data", {{0, 10}}, 100, 9, sparse_status::data_size_mismatch},
        {"stored data beyond the parts", {{0, 10}}, 100, 11, sparse_status::data_size_mismatch},
    };
    for (const map_case &c : cases) {
        SCOPED_TRACE(c.what);
        sparse_map *map = sparse_map_new();
        // Set by hand, as no header is read here; -1 stands for a real size that was never given.
        map->real_size = c.real_size;
        for (const auto &[offset, size] : c.parts)
            sparse_map_add(map, offset, size);
        EXPECT_EQ(sparse_validate(map, c.stored), c.status);
        sparse_map_release(map);
    }

    struct text_case {
        const char *what;
        std::string text;
        sparse_status status;
        bool done;
    };
    // The status only says that nothing wrong was met so far; whether the map is complete is told
    // by done. A text cut after "1\n0\n" is therefore valid but not done. In "xyz" after a full
    // map, the letters would be a bad number if they were read.
    const text_case texts[] = {
        {"count and pairs", "2\n0\n1\n5\n2\n", sparse_status::valid, true},
        {"no parts", "0\n", sparse_status::valid, true},
        {"cut before the last number", "1\n0\n", sparse_status::valid, false},
        {"bytes after the map are not read", "1\n0\n1\nxyz", sparse_status::valid, true},
        {"a letter", "1\n0x\n", sparse_status::bad_number, false},
        {"2^63", "1\n9223372036854775808\n1\n", sparse_status::bad_number, false},
        {"an empty line", "\n", sparse_status::bad_number, false},
    };
    for (const text_case &c : texts) {
        SCOPED_TRACE(c.what);
        sparse_map *map = sparse_map_new();
        // Each text needs a zeroed reader and a map of its own, since the reader keeps its
        // position in the text between calls.
        sparse_text_reader reader{};
        EXPECT_EQ(sparse_text_feed(&reader, c.text.data(), c.text.size(), map), c.status);
        EXPECT_EQ(reader.done, c.done);
        sparse_map_release(map);
    }
    // One byte at a time gives the same map as one piece.
    sparse_map *map = sparse_map_new();
    sparse_text_reader reader{};
    // Each call gets a single byte, so count, offsets and sizes of several digits are put together
    // across calls from the state in the reader. A status other than valid at any byte stops the
    // test.
    for (char c : std::string("2\n10\n1\n500\n2\n"))
        ASSERT_EQ(sparse_text_feed(&reader, &c, 1, map), sparse_status::valid);
    EXPECT_TRUE(reader.done);
    // Checked before the chunks are indexed. The second part is the one compared, because its
    // offset of 500 arrives in three separate pieces.
    ASSERT_EQ(map->count, 2u);
    EXPECT_EQ(map->chunks[1].offset, 500);
    EXPECT_EQ(map->chunks[1].size, 2);
    sparse_map_release(map);
}

} // namespace
