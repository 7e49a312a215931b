// The raw deflate decoder on hand-built streams: block kinds, code
// transmission, invalid codes, window hand-out, end of input and the input
// position after the stream.
#include <gtest/gtest.h>

#include "deflate_test_streams.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <random>
#include <stdio.h>
#include <unistd.h>

namespace {

const std::string corrupted = "strovek: corrupted data\n";
const std::string unexpected_end = "strovek: unexpected end of file\n";
// Bytes placed after every stream: the decoder must leave its position on
// the first of them.
const std::string trailer = "TRAILER!";

std::vector<uint8_t> lengths_of(std::initializer_list<std::pair<unsigned, uint8_t>> codes, size_t n)
{
    std::vector<uint8_t> lengths(n);
    for (auto [symbol, length] : codes)
        lengths[symbol] = length;
    return lengths;
}

// The fixed code, for writing symbols by hand.
const std::vector<uint32_t> fixed_codes = canonical_codes(fixed_lit_lengths());

struct stream_case {
    const char *what;
    std::function<void(bit_writer &)> write;
    std::string expected_out;
};

TEST(Inflate, HandBuiltStreams)
{
    const stream_case cases[] = {
        {"stored block of length 0, then a fixed block",
         [](bit_writer &w) {
             write_stored_block(w, false, "");
             write_fixed_block(w, true, literals("ok"));
         },
         "ok"},
        {"no distance codes at all, in a block of literals",
         [](bit_writer &w) {
             write_dynamic_block(w, true, lengths_of({{'a', 1}, {256, 1}}, 257), {0, 0}, literals("aaa"));
         },
         "aaa"},
        {"single one-bit distance code",
         [](bit_writer &w) {
             write_dynamic_block(w, true, lengths_of({{'a', 2}, {256, 2}, {257, 1}}, 258), {1},
                                 {lit('a'), match(3, 1)});
         },
         "aaaa"},
        {"code-length repeat from the literal/length into the distance lengths",
         [](bit_writer &w) {
             // 'a', 'b', end, length 3: 2 bits each; distances 1 to 4: 2 bits
             // each. The last five twos are one repeat (symbol 16, 3 + 2).
             write_dynamic_header(w, true, 258, 4, lengths_of({{2, 1}, {16, 2}, {18, 2}}, 19), 19,
                                  {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {16, 2}});
             write_coded_steps(w, lengths_of({{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}, 258), {2, 2, 2, 2},
                               {lit('a'), lit('b'), match(3, 1)});
         },
         "abbbb"},
        {"code-length repeat ending exactly on the last length",
         [](bit_writer &w) {
             // 257 + 3 lengths: 256 zeros, end of block with one bit, and
             // three distance lengths of zero in one repeat. Code-length
             // code: 1 with one bit, 17 and 18 with two.
             write_dynamic_header(w, true, 257, 3, lengths_of({{1, 1}, {17, 2}, {18, 2}}, 19), 19,
                                  {{18, 127}, {18, 107},   // 256 zeros
                                   {1, 0},                 // end of block
                                   {17, 0}});              // 3 zeros, the last lengths
             w.code(0, 1);                    // end of block
         },
         ""},
        {"code-length sequence starting with a repeat of length 0",
         [](bit_writer &w) {
             write_dynamic_header(w, true, 257, 1, lengths_of({{0, 2}, {1, 2}, {16, 2}, {18, 2}}, 19), 19,
                                  {{16, 0}, {18, 83}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {1, 0}});
             write_coded_steps(w, lengths_of({{'a', 1}, {256, 1}}, 257), {1}, literals("aa"));
         },
         "aa"},
        {"distance reaching the first byte exactly",
         [](bit_writer &w) { write_fixed_block(w, true, {lit('a'), lit('b'), match(4, 2)}); }, "ababab"},
        {"match of 258 at distance 1",
         [](bit_writer &w) { write_fixed_block(w, true, {lit('x'), match(258, 1)}); }, std::string(259, 'x')},
        {"blocks of every kind back to back, matches reaching into earlier blocks",
         [](bit_writer &w) {
             write_stored_block(w, false, "stored;");
             write_fixed_block(w, false, {lit('f'), match(6, 8), lit(';')});
             write_dynamic_block_for(w, true, {match(10, 14), lit('!'), match(3, 1)});
         },
         "stored;fstored;tored;fsto!!!!"},
        {"empty final fixed block",
         [](bit_writer &w) { write_fixed_block(w, true, {}); }, ""},
    };
    for (const stream_case &c : cases) {
        bit_writer w;
        c.write(w);
        inflate_run r = run_inflate(w.str(), trailer);
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.error, inflate_error::none) << c.what;
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.out, c.expected_out) << c.what;
        EXPECT_EQ(r.rest, trailer) << c.what;
        EXPECT_EQ(r.crc, reference_crc32(c.expected_out)) << c.what;
        EXPECT_EQ(r.total_out, c.expected_out.size()) << c.what;
    }
}

struct rejection_case {
    const char *what;
    std::function<void(bit_writer &)> write;
    inflate_error reason;
};

// Forty literals, so that a match can reach one byte too far back from the
// middle of a block.
const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// Every check that rejects a stream, each with its own reason behind the one
// message the user sees. Each stream is decoded twice: ending right after the
// fault, where the careful loop meets it, and followed by enough further
// input for the fast loop to be the one that meets it.
TEST(Inflate, EveryRejectionHasItsReason)
{
    const rejection_case cases[] = {
        {"block type 3",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(3, 2);                    // BTYPE 3, reserved
         },
         inflate_error::bad_block_type},
        {"stored block whose NLEN is not the complement of LEN",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(0, 2);                    // BTYPE stored
             w.align();
             w.bits(5, 16);                   // LEN 5
             w.bits(0xfffb, 16);              // NLEN 0xfffb, one more than ~5
             w.bytes("hello");
         },
         inflate_error::stored_length_mismatch},
        {"more than 286 literal/length codes",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(2, 2);                    // BTYPE dynamic
             w.bits(30, 5);                   // HLIT: 287 codes
             w.bits(0, 5);                    // HDIST: 1 code
             w.bits(15, 4);                   // HCLEN: 19
             for (unsigned i = 0; i < 19; i++)
                 w.bits(0, 3);                // code-length code lengths, all zero
         },
         inflate_error::too_many_literal_codes},
        {"more than 30 distance codes",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(2, 2);                    // BTYPE dynamic
             w.bits(0, 5);                    // HLIT: 257 codes
             w.bits(31, 5);                   // HDIST: 32 codes
             w.bits(15, 4);                   // HCLEN: 19
             for (unsigned i = 0; i < 19; i++)
                 w.bits(0, 3);                // code-length code lengths, all zero
         },
         inflate_error::too_many_distance_codes},
        {"over-subscribed code-length code",
         [](bit_writer &w) {
             // Code-length symbols 16, 17 and 18 with one bit each.
             write_dynamic_header(w, true, 257, 1, lengths_of({{16, 1}, {17, 1}, {18, 1}}, 19), 4, {});
         },
         inflate_error::code_length_code_unusable},
        {"code-length code with every length zero",
         [](bit_writer &w) { write_dynamic_header(w, true, 257, 1, std::vector<uint8_t>(19), 4, {}); },
         inflate_error::code_length_code_unusable},
        {"incomplete code-length code",
         [](bit_writer &w) {
             // Three of the four 2-bit codes.
             write_dynamic_header(w, true, 257, 1, lengths_of({{0, 2}, {1, 2}, {18, 2}}, 19), 19, {{18, 127}});
         },
         inflate_error::code_length_code_incomplete},
        {"spare pattern of a one-code code-length code",
         [](bit_writer &w) {
             // Only code-length symbol 1 has a code (the bit 0).
             write_dynamic_header(w, true, 257, 1, lengths_of({{1, 1}}, 19), 19, {});
             w.bits(1, 1);                    // the pattern no code has
         },
         inflate_error::bad_code_length_symbol},
        {"code-length repeat one past the last length",
         [](bit_writer &w) {
             // 258 lengths to send: runs of 138 and 121 zeros are 259.
             write_dynamic_header(w, true, 257, 1, lengths_of({{1, 1}, {18, 1}}, 19), 19, {{18, 127}, {18, 110}});
         },
         inflate_error::code_length_repeat_overflow},
        {"literal/length code with every length zero",
         [](bit_writer &w) {
             // 257 + 1 lengths, all zero: runs of 138 and 120 zeros.
             write_dynamic_header(w, true, 257, 1, lengths_of({{0, 1}, {18, 1}}, 19), 19, {{18, 127}, {18, 109}});
         },
         inflate_error::missing_end_of_block},
        {"complete literal/length code without an end-of-block code",
         [](bit_writer &w) {
             // 'a' and 'b' with one bit each, no code for 256; distance 1
             // with one bit. Code-length code: 0, 1, 17, 18 with 2 bits each.
             write_dynamic_header(w, true, 257, 1, lengths_of({{0, 2}, {1, 2}, {17, 2}, {18, 2}}, 19), 19,
                                  {{18, 86},             // 97 zeros, up to 'a'
                                   {1, 0}, {1, 0},       // 'a', 'b'
                                   {18, 127}, {18, 9},   // 158 zeros, up to 256 inclusive
                                   {1, 0}});             // distance 1
             w.code(0, 1);                    // 'a'
         },
         inflate_error::missing_end_of_block},
        {"over-subscribed literal/length code",
         [](bit_writer &w) {
             // Three 1-bit codes.
             write_dynamic_block(w, true, lengths_of({{'a', 1}, {'b', 1}, {256, 1}}, 257), {1}, literals("a"));
         },
         inflate_error::literal_code_oversubscribed},
        {"incomplete literal/length code",
         [](bit_writer &w) {
             // 'a' and end of block, two of the four 2-bit codes.
             write_dynamic_block(w, true, lengths_of({{'a', 2}, {256, 2}}, 257), {1}, literals("a"));
         },
         inflate_error::literal_code_incomplete},
        {"over-subscribed distance code",
         [](bit_writer &w) {
             // Distances 1, 2 and 3 with one bit each.
             write_dynamic_block(w, true, lengths_of({{'a', 1}, {256, 2}, {257, 2}}, 258), {1, 1, 1},
                                 literals("a"));
         },
         inflate_error::distance_code_oversubscribed},
        {"incomplete distance code",
         [](bit_writer &w) {
             // Distances 1 and 2 with two of the four 2-bit codes.
             write_dynamic_block(w, true, lengths_of({{'a', 1}, {256, 2}, {257, 2}}, 258), {2, 2},
                                 {lit('a'), match(3, 1)});
         },
         inflate_error::distance_code_incomplete},
        {"fixed code symbol 286",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             for (char ch : forty)
                 w.code(fixed_codes[static_cast<unsigned char>(ch)], 8);   // literals
             w.code(fixed_codes[286], 8);     // a length code that does not exist
         },
         inflate_error::bad_literal_length_symbol},
        {"fixed code symbol 287",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             w.code(fixed_codes[287], 8);     // a length code that does not exist
         },
         inflate_error::bad_literal_length_symbol},
        {"spare pattern of a one-code literal/length code",
         [](bit_writer &w) {
             // Only end of block has a code (the bit 0); distance 1 with one
             // bit. Code-length code: 0 with one bit, 1 and 18 with two.
             write_dynamic_header(w, true, 257, 1, lengths_of({{0, 1}, {1, 2}, {18, 2}}, 19), 19,
                                  {{18, 127}, {18, 107},   // 256 zeros
                                   {1, 0},                 // end of block
                                   {1, 0}});               // distance 1
             w.bits(1, 1);                    // the pattern no code has
         },
         inflate_error::bad_literal_length_symbol},
        {"fixed distance code 30",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             w.code(fixed_codes['a'], 8);     // literal a
             w.code(fixed_codes[257], 7);     // length 3
             w.code(30, 5);                   // distance code 30, which does not exist
         },
         inflate_error::bad_distance_symbol},
        {"fixed distance code 31 after forty literals",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             for (char ch : forty)
                 w.code(fixed_codes[static_cast<unsigned char>(ch)], 8);   // literals
             w.code(fixed_codes[258], 7);     // length 4
             w.code(31, 5);                   // distance code 31, which does not exist
         },
         inflate_error::bad_distance_symbol},
        {"spare pattern of a one-code distance code",
         [](bit_writer &w) {
             // Length 3 is 0, 'a' 10, end 11; distance 1 is 0 and the
             // pattern 1 is no code. Code-length code: 0, 1, 2, 18 with
             // two bits each.
             write_dynamic_header(w, true, 258, 1, lengths_of({{0, 2}, {1, 2}, {2, 2}, {18, 2}}, 19), 19,
                                  {{18, 86},             // 97 zeros, up to 'a'
                                   {2, 0},               // 'a'
                                   {18, 127}, {18, 9},   // 158 zeros, up to 255
                                   {2, 0}, {1, 0},       // end of block, length 3
                                   {1, 0}});             // distance 1
             w.code(2, 2);                    // literal a
             w.code(0, 1);                    // length 3
             w.code(1, 1);                    // the distance pattern no code has
         },
         inflate_error::bad_distance_symbol},
        {"match in a block without distance codes",
         [](bit_writer &w) {
             // The same literal/length code, and one distance length of zero.
             write_dynamic_header(w, true, 258, 1, lengths_of({{0, 2}, {1, 2}, {2, 2}, {18, 2}}, 19), 19,
                                  {{18, 86},             // 97 zeros, up to 'a'
                                   {2, 0},               // 'a'
                                   {18, 127}, {18, 9},   // 158 zeros, up to 255
                                   {2, 0}, {1, 0},       // end of block, length 3
                                   {0, 0}});             // no distance code
             w.code(2, 2);                    // literal a
             w.code(0, 1);                    // length 3, with no distance code to follow
         },
         inflate_error::bad_distance_symbol},
        {"distance reaching before the first byte",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             w.code(fixed_codes['a'], 8);     // literal a
             w.code(fixed_codes[257], 7);     // length 3
             w.code(1, 5);                    // distance 2, one byte too far
         },
         inflate_error::distance_too_far},
        {"distance one byte too far after forty literals",
         [](bit_writer &w) {
             w.bits(1, 1);                    // BFINAL
             w.bits(1, 2);                    // BTYPE fixed
             for (char ch : forty)
                 w.code(fixed_codes[static_cast<unsigned char>(ch)], 8);   // literals
             w.code(fixed_codes[265], 7);     // lengths 11-12
             w.bits(1, 1);                    //   extra bit: 12
             w.code(10, 5);                   // distances 33-48
             w.bits(8, 4);                    //   extra bits: 41
         },
         inflate_error::distance_too_far},
    };
    // Zero bits: in a fixed block the end-of-block code, elsewhere whatever
    // the codes make of them; a decoder that missed the fault goes on into
    // them and ends some other way.
    const std::string more_input(128, '\0');
    for (const rejection_case &c : cases) {
        for (const std::string &after : {trailer, more_input + trailer}) {
            bit_writer w;
            c.write(w);
            inflate_run r = run_inflate(w.str(), after);
            const char *where = after == trailer ? " (at the end)" : " (with more input)";
            EXPECT_EQ(r.error, c.reason) << c.what << where;
            EXPECT_EQ(r.err, corrupted) << c.what << where;
            EXPECT_EQ(r.result, -1) << c.what << where;
            EXPECT_EQ(r.out, "") << c.what << where;
        }
    }
}

// A match reaching before the stream's first byte, one to four bytes too
// far, right before the end of the first 32 KiB, where the fast loop hands
// a match that would reach the end of a 32 KiB window to the chunked copy:
// the check must hold there as anywhere (32,762 literals, then a distance of
// 32,766, would otherwise copy window bytes this stream never wrote).
TEST(Inflate, DistanceTooFarNearTheEndOfTheFirstWindow)
{
    for (unsigned produced : {32758u, 32762u, 32764u, 32765u, 32767u}) {
        std::vector<lz_step> before;
        for (unsigned i = 0; i < produced; i++)
            before.push_back(lit(static_cast<unsigned char>('a' + i % 7)));
        for (unsigned too_far = 1; too_far <= 4 && produced + too_far <= 32768; too_far++) {
            for (unsigned length : {3u, 4u, 5u, 258u}) {
                std::vector<lz_step> steps = before;
                steps.push_back(match(length, produced + too_far));
                bit_writer w;
                write_fixed_block(w, true, steps);
                for (const std::string &after : {trailer, std::string(128, '\0') + trailer}) {
                    inflate_run r = run_inflate(w.str(), after);
                    const std::string where = std::to_string(produced) + " literals, distance " +
                                              std::to_string(produced + too_far) + ", length " +
                                              std::to_string(length) + (after == trailer ? "" : ", more input");
                    EXPECT_EQ(r.error, inflate_error::distance_too_far) << where;
                    EXPECT_EQ(r.result, -1) << where;
                    EXPECT_EQ(r.out, "") << where;
                }
            }
        }
    }
}

// Length and distance codes of 15 bits after literal codes of 1 to 13 bits
// in a random order: every code starts at every offset from the last refill
// of the bit buffer, so some distance code is read when only 14 (or fewer)
// of its bits are buffered. The longest codes are the ones of all one bits,
// so a bit the decoder has not yet loaded reads wrong.
TEST(Inflate, LongCodesAtEveryOffsetFromARefill)
{
    // Literals 'a' to 'm' of 1 to 13 bits, end of block 14 bits, lengths 3
    // and 4 (symbols 257, 258) 15 bits: a complete code.
    std::vector<uint8_t> lit_lengths(259);
    for (unsigned s = 0; s < 13; s++)
        lit_lengths['a' + s] = static_cast<uint8_t>(s + 1);
    lit_lengths[256] = 14;
    lit_lengths[257] = lit_lengths[258] = 15;
    // Distance codes 0 to 13 of 1 to 14 bits, 14 and 15 (distances 129 to
    // 256) of 15 bits.
    std::vector<uint8_t> dist_lengths(16);
    for (unsigned s = 0; s < 14; s++)
        dist_lengths[s] = static_cast<uint8_t>(s + 1);
    dist_lengths[14] = dist_lengths[15] = 15;
    std::mt19937 random(26);
    std::vector<lz_step> steps;
    for (unsigned i = 0; i < 256; i++)
        steps.push_back(lit(static_cast<unsigned char>('a' + random() % 13)));
    for (unsigned i = 0; i < 6000; i++) {
        if (random() % 3 == 0)
            steps.push_back(match(3 + random() % 2, 129 + random() % 128));
        else
            steps.push_back(lit(static_cast<unsigned char>('a' + random() % 13)));
    }
    bit_writer w;
    write_dynamic_block(w, true, lit_lengths, dist_lengths, steps);
    for (const std::string &after : {trailer, std::string(200, '\0') + trailer}) {
        inflate_run r = run_inflate(w.str(), after);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == lz_expand(steps));
        EXPECT_EQ(r.rest, after);
    }
}

// A failing read ends the stream like the end of the input does.
TEST(Inflate, ReadErrorEndsLikeEndOfInput)
{
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    FILE *out = tmpfile();
    inflate_context c{};
    std::vector<unsigned char> buffer(INFLATE_IN_BUF_SIZE);
    c.in_buf = buffer.data();
    testing::internal::CaptureStderr();
    int result = inflate_to_fd(&c, directory, fileno(out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), unexpected_end);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(c.error, inflate_error::read_failed);
    close(directory);
    fclose(out);
}

// A final block that fills the window exactly: one full window, then an
// empty last one, and the position after the stream is still exact.
TEST(Inflate, FinalBlockEndsOnFullWindow)
{
    std::string data(INFLATE_WINDOW_SIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7 + i / 251);
    struct {
        const char *what;
        std::function<void(bit_writer &)> write;
    } cases[] = {
        // In two blocks: a stored block holds at most 65535 bytes.
        {"stored",
         [&](bit_writer &w) {
             write_stored_block(w, false, data.substr(0, data.size() / 2));
             write_stored_block(w, true, data.substr(data.size() / 2));
         }},
        {"coded, ending in a match",
         [&](bit_writer &w) {
             // 'z', matches of 258 at distance 1 and a last literal, to end
             // exactly at the end of the window.
             std::vector<lz_step> steps{lit('z')};
             unsigned produced = 1;
             while (produced < INFLATE_WINDOW_SIZE) {
                 unsigned n = INFLATE_WINDOW_SIZE - produced < 258 ? INFLATE_WINDOW_SIZE - produced : 258;
                 if (n < 3) {
                     steps.push_back(lit('z'));
                     n = 1;
                 } else {
                     steps.push_back(match(n, 1));
                 }
                 produced += n;
             }
             write_fixed_block(w, true, steps);
         }},
    };
    for (auto &c : cases) {
        bit_writer w;
        c.write(w);
        inflate_run r = run_inflate(w.str(), trailer);
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.out.size(), INFLATE_WINDOW_SIZE) << c.what;
        EXPECT_EQ(r.total_out, INFLATE_WINDOW_SIZE) << c.what;
        EXPECT_EQ(r.rest, trailer) << c.what;
    }
    bit_writer w;
    cases[0].write(w);
    EXPECT_EQ(run_inflate(w.str()).out, data);
}

// Long random LZ77 streams through the fixed code and through Huffman codes
// made for them: literals, long and overlapping matches, distances 1 to
// 32768, matches whose source or destination crosses the end of the window,
// compared with a reference expansion.
TEST(Inflate, RandomMatchesAcrossWindowWraps)
{
    std::mt19937 random(12345);
    for (int variant = 0; variant < 4; variant++) {
        std::vector<lz_step> steps;
        size_t produced = 0;
        while (produced < 200000) {
            unsigned kind = random() % 8;
            if (produced < 3 || kind < 3) {
                steps.push_back(lit(static_cast<unsigned char>(random() % (variant & 1 ? 256 : 20))));
                produced++;
                continue;
            }
            unsigned max_distance = produced < 32768 ? static_cast<unsigned>(produced) : 32768;
            unsigned distance;
            switch (kind) {
            case 3: distance = 1 + random() % 8; break;
            case 4: distance = max_distance; break;
            case 5: distance = max_distance - random() % (max_distance < 300 ? max_distance : 300); break;
            default: distance = 1 + random() % max_distance; break;
            }
            unsigned length = kind == 6 ? 258 : 3 + random() % 256;
            steps.push_back(match(length, distance));
            produced += length;
        }
        // Cut into blocks of a few thousand steps so the matches reach back
        // across block boundaries too.
        bit_writer w;
        for (size_t start = 0; start < steps.size(); start += 3000) {
            std::vector<lz_step> part(steps.begin() + start, steps.begin() + std::min(steps.size(), start + 3000));
            bool final = start + 3000 >= steps.size();
            if (variant < 2)
                write_fixed_block(w, final, part);
            else
                write_dynamic_block_for(w, final, part);
        }
        std::string expected = lz_expand(steps);
        inflate_run r = run_inflate(w.str(), trailer);
        ASSERT_EQ(r.err, "") << variant;
        size_t first_difference = std::mismatch(r.out.begin(), r.out.begin() + std::min(r.out.size(), expected.size()),
                                                expected.begin()).first - r.out.begin();
        EXPECT_EQ(first_difference, expected.size()) << variant << " sizes " << r.out.size() << " " << expected.size();
        EXPECT_EQ(r.crc, reference_crc32(expected)) << variant;
        EXPECT_EQ(r.rest, trailer) << variant;
    }
}

// Matches of every short distance and of lengths around the word sizes the
// copies work in, in the middle of a block (the fast loop) and at its end
// (the careful loop), and matches that end exactly at, or run past, the end
// of the first window.
TEST(Inflate, MatchCopiesOfEveryShape)
{
    const std::string pattern = "0123456789abcdef";
    std::vector<lz_step> steps = literals(pattern);
    for (unsigned distance = 1; distance <= 17; distance++)
        for (unsigned length : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 64u, 257u, 258u}) {
            steps.push_back(match(length, distance));
            steps.push_back(lit(static_cast<unsigned char>('A' + distance)));   // a new byte to repeat
        }
    for (bool dynamic : {false, true}) {
        bit_writer w;
        if (dynamic)
            write_dynamic_block_for(w, true, steps);
        else
            write_fixed_block(w, true, steps);
        for (const std::string &after : {trailer, std::string(200, '\0') + trailer}) {
            inflate_run r = run_inflate(w.str(), after);
            EXPECT_EQ(r.err, "") << dynamic;
            EXPECT_EQ(r.out, lz_expand(steps)) << dynamic;
        }
    }
    // Up to a few bytes before the end of the first window, then a match
    // that ends exactly at it or runs past it.
    for (unsigned before : {INFLATE_WINDOW_SIZE - 258, INFLATE_WINDOW_SIZE - 259, INFLATE_WINDOW_SIZE - 200,
                            INFLATE_WINDOW_SIZE - 4, INFLATE_WINDOW_SIZE - 3, INFLATE_WINDOW_SIZE - 1}) {
        std::vector<lz_step> fill{lit('x'), lit('y')};
        unsigned produced = 2;
        while (produced < before) {
            unsigned n = before - produced < 258 ? before - produced : 258;
            if (n < 3) {
                fill.push_back(lit('z'));
                n = 1;
            } else {
                fill.push_back(match(n, 2));
            }
            produced += n;
        }
        fill.push_back(match(258, 3));
        fill.push_back(lit('q'));
        fill.push_back(match(100, 32768 - 1000));
        fill.push_back(match(16, 32768));   // source and destination 16 bytes apart
        bit_writer w;
        write_fixed_block(w, true, fill);
        inflate_run r = run_inflate(w.str(), std::string(64, '\0') + trailer);
        EXPECT_EQ(r.err, "") << before;
        EXPECT_EQ(r.out, lz_expand(fill)) << before;
    }
}

// A match whose source starts a few bytes before the end of the window and
// wraps to its start, its last one to three bytes then copied from the
// start: nothing past the match may be written, since a match of distance
// 32768 right after it reads the byte that follows. Random bytes, so that a
// wrong byte shows.
TEST(Inflate, WrappedMatchWritesNothingPastItsEnd)
{
    std::mt19937 random(7);
    for (unsigned pos : {2u, 5u, 98u}) {
        for (unsigned tail = 1; tail <= 3; tail++) {
            for (unsigned length : {tail + 2, tail + 3, tail + 7}) {
                if (length < 3)
                    continue;
                std::vector<lz_step> steps;
                for (unsigned i = 0; i < INFLATE_WINDOW_SIZE + pos; i++)
                    steps.push_back(lit(static_cast<unsigned char>(random())));
                // length - tail bytes from before the window's end, tail
                // from its start.
                steps.push_back(match(length, pos + length - tail));
                steps.push_back(match(3, 32768));
                steps.push_back(lit('e'));
                bit_writer w;
                write_fixed_block(w, true, steps);
                inflate_run r = run_inflate(w.str(), std::string(64, '\0') + trailer);
                EXPECT_EQ(r.err, "") << pos << " " << tail << " " << length;
                EXPECT_TRUE(r.out == lz_expand(steps)) << pos << " " << tail << " " << length;
            }
        }
    }
}

// Matches early in a later window whose whole source lies in the previous
// window's bytes at the end of the buffer, a few bytes ahead of the
// destination: the source is read forward while the destination catches up
// on it, at gaps below, at and above a word, for lengths past the short-copy
// path.
TEST(Inflate, MatchFromThePreviousWindowAtEveryGap)
{
    std::mt19937 random(11);
    for (unsigned gap : {0u, 1u, 3u, 7u, 8u, 9u, 16u, 100u}) {
        for (unsigned length : {17u, 40u, 258u}) {
            std::vector<lz_step> steps;
            for (unsigned i = 0; i < INFLATE_WINDOW_SIZE + 50; i++)
                steps.push_back(lit(static_cast<unsigned char>(random())));
            // The source stands gap bytes after the destination in the buffer.
            steps.push_back(match(length, 32768 - gap));
            steps.push_back(match(3, 32768));
            steps.push_back(lit('e'));
            bit_writer w;
            write_fixed_block(w, true, steps);
            inflate_run r = run_inflate(w.str(), std::string(64, '\0') + trailer);
            EXPECT_EQ(r.err, "") << gap << " " << length;
            EXPECT_TRUE(r.out == lz_expand(steps)) << gap << " " << length;
        }
    }
}

// The end-of-block code read through a subtable: a long end code (15 bits)
// after literal codes of every length from 1 to 14, at every bit alignment.
// The decoder may have taken several bytes beyond the code; they must all be
// given back.
TEST(Inflate, PositionAfterLongEndCode)
{
    std::vector<uint8_t> lit_lengths(257);
    for (unsigned s = 0; s < 14; s++)
        lit_lengths['a' + s] = static_cast<uint8_t>(s + 1);
    lit_lengths['o'] = 15;
    lit_lengths[256] = 15;
    for (unsigned shift = 0; shift < 16; shift++) {
        std::vector<lz_step> steps;
        for (unsigned i = 0; i < shift; i++)
            steps.push_back(lit(static_cast<unsigned char>('a' + i % 3)));
        bit_writer w;
        write_dynamic_block(w, true, lit_lengths, {1}, steps);
        inflate_run r = run_inflate(w.str(), trailer);
        EXPECT_EQ(r.err, "") << shift;
        EXPECT_EQ(r.out, lz_expand(steps)) << shift;
        EXPECT_EQ(r.rest, trailer) << shift;
    }
}

// The last code of the stream straddles a refill of the input buffer: bytes
// taken before the refill go back into the buffer's free space in front.
TEST(Inflate, PositionWhenStreamEndsAcrossRefill)
{
    for (unsigned len = 16330; len < 16400; len++) {
        bit_writer w;
        write_stored_block(w, false, std::string(len, 's'));
        write_fixed_block(w, true, literals("xy"));
        inflate_run r = run_inflate(w.str(), trailer);
        EXPECT_EQ(r.err, "") << len;
        EXPECT_EQ(r.out.size(), len + 2u) << len;
        EXPECT_EQ(r.rest, trailer) << len;
    }
}

// Input that ends anywhere before the end of the deflate data: every prefix
// of a stream with blocks of every kind ends with "unexpected end of file".
TEST(Inflate, EveryTruncatedPrefixEndsCleanly)
{
    bit_writer w;
    write_stored_block(w, false, "a stored block");
    write_fixed_block(w, false, {lit('x'), match(20, 15), lit('y')});
    std::vector<lz_step> steps = literals("dynamic block, dynamic codes");
    steps.push_back(match(40, 29));
    write_dynamic_block_for(w, true, steps);
    std::string stream = w.str();
    ASSERT_EQ(run_inflate(stream).err, "");
    for (size_t n = 0; n < stream.size(); n++) {
        inflate_run r = run_inflate(stream.substr(0, n));
        EXPECT_EQ(r.result, -1) << n;
        EXPECT_EQ(r.err, unexpected_end) << n;
        EXPECT_EQ(r.error, inflate_error::input_ended) << n;
        EXPECT_EQ(r.out, "") << n;   // no window was full yet
    }
}

} // namespace
