// The bzip2 decoder against Debian's bzip2 and on hand-built bad streams, in
// memory and from a descriptor (a file of several streams).
#include <gtest/gtest.h>

#include "archive_harness.h"
#include "bunzip.h"
#include "bzip2_writer.h"
#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Debian's bzip2 at block-size digit `digit`, without the "BZ" signature.
// The input goes through a file: bzip2 writes output before it has read all
// of a pipe.
std::string bzip2_stream(const std::string &data, int digit)
{
    temp_dir dir;
    write_file(dir / "in", data);
    run_result r = run_program({"bzip2", "-" + std::to_string(digit), "-c", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 2, "BZ"), 0);
    return r.out.substr(2);
}

struct decoded {
    int start = 0;       // start_bunzip's result
    int result = 0;      // the first negative read_bunzip result
    bool crc_ok = false; // expected_crc == stream_crc after it
    bool sticky = false; // a further call returned the same result
    std::string out;
};

// Decodes the input that `fd` (or -1 for none) holds after `size` bytes at
// `data`, in pieces of `piece` bytes until a negative result.
decoded decode_from(int fd, const char *data, size_t size, int piece)
{
    decoded d;
    bunzip_state *state = nullptr;
    d.start = start_bunzip(&state, fd, reinterpret_cast<const unsigned char *>(data), static_cast<int>(size));
    if (d.start == 0) {
        std::vector<char> buffer(piece);
        for (;;) {
            int r = read_bunzip(state, buffer.data(), piece);
            if (r < 0) {
                d.result = r;
                break;
            }
            EXPECT_LE(r, piece);
            d.out.append(buffer.data(), piece - r);
        }
        d.crc_ok = state->expected_crc == state->stream_crc;
        d.sticky = read_bunzip(state, buffer.data(), piece) == d.result;
    }
    dealloc_bunzip(state);
    return d;
}

// Decodes a stream held in memory.
decoded decode(const std::string &stream, int piece)
{
    return decode_from(-1, stream.data(), stream.size(), piece);
}

std::string all_byte_values()
{
    std::string data;
    unsigned x = 7;
    for (int i = 0; i < 256 * 40; i++) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(i % 4 ? (x >> 16) : i / 4);
    }
    return data;
}

// Runs of every length from 1 to 300, so every count of the final run-length
// coding (four bytes, then 0 to 255 further copies) and its splits appear.
std::string runs_of_every_length()
{
    std::string data;
    for (int length = 1; length <= 300; length++)
        data.append(length, static_cast<char>(length * 7));
    return data;
}

TEST(Bunzip, MatchesDebianBzip2)
{
    struct row {
        const char *what;
        std::string data;
        int digit;
    };
    const std::string text = sample_data(130000, 3);
    std::vector<row> rows = {
        {"empty stream", "", 9},
        {"one byte", "x", 1},
        {"all 256 byte values", all_byte_values(), 2},
        {"runs of every length", runs_of_every_length(), 3},
        {"one long run", std::string(700000, 'q'), 1},
        {"multi-block, 1.2 MB at digit 9", sample_data(1200000, 5), 9},
        {"multi-block at digit 1", sample_data(450000, 6), 1},
    };
    for (int digit = 1; digit <= 9; digit++)
        rows.push_back({"text", text, digit});

    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.what) + ", digit " + std::to_string(r.digit));
        std::string stream = bzip2_stream(r.data, r.digit);
        for (int piece : {1, 4093, static_cast<int>(r.data.size()) + 1}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            decoded d = decode(stream, piece);
            EXPECT_EQ(d.start, 0);
            EXPECT_EQ(d.result, BUNZIP_DONE);
            EXPECT_TRUE(d.crc_ok);
            EXPECT_TRUE(d.sticky);
            EXPECT_TRUE(d.out == r.data) << "got " << d.out.size() << " bytes of " << r.data.size();
        }
    }
}

TEST(Bunzip, EndOfStreamLeavesTheRestOfTheBufferUnwritten)
{
    std::string stream = bzip2_stream("abc", 1);
    struct row {
        int out_len;
        int first, second;
    } rows[] = {
        {4, 1, BUNZIP_DONE}, // one byte of four unwritten, then the sticky end
        {3, 0, BUNZIP_DONE}, // filled exactly: the end is passed in the same call
        {2, 0, 1},           // a full piece, then the last byte and one unwritten
        {0, 0, 0},           // nothing asked, nothing lost
    };
    for (const row &r : rows) {
        bunzip_state *state;
        ASSERT_EQ(start_bunzip(&state, -1, reinterpret_cast<const unsigned char *>(stream.data()),
                               static_cast<int>(stream.size())),
                  0);
        char buffer[8];
        EXPECT_EQ(read_bunzip(state, buffer, r.out_len), r.first) << r.out_len;
        EXPECT_EQ(read_bunzip(state, buffer, r.out_len), r.second) << r.out_len;
        dealloc_bunzip(state);
    }
}

TEST(Bunzip, EveryTruncationIsAnEarlyEnd)
{
    std::string stream = bzip2_stream(sample_data(3000, 9) + std::string(50, 'z'), 1);
    for (size_t length = 0; length < stream.size(); length++) {
        decoded d = decode(stream.substr(0, length), 1 << 16);
        int result = d.start ? d.start : d.result;
        ASSERT_EQ(result, BUNZIP_INPUT_END) << "cut at " << length;
    }
}

TEST(Bunzip, CorruptedBytesAreRejectedWithoutHarm)
{
    std::string good = bzip2_stream(sample_data(5000, 11) + runs_of_every_length(), 1);
    for (size_t at = 0; at < good.size(); at++) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0xff);
        for (int piece : {1, 1 << 20}) {
            decoded d = decode(bad, piece);
            int result = d.start ? d.start : d.result;
            bool crc_failure = result == BUNZIP_DONE && !d.crc_ok;
            EXPECT_TRUE(crc_failure || result == BUNZIP_NOT_BZIP || result == BUNZIP_INPUT_END ||
                        result == BUNZIP_DATA_ERROR)
                << "byte " << at << ": result " << result;
            if (d.start == 0) {
                EXPECT_TRUE(d.sticky) << "byte " << at;
            }
        }
    }
}

// Hand-built streams ----------------------------------------------------

// Symbols as their 2-bit codes: every code length below is 2, so the
// canonical code of symbol s is s. With one byte value in use the symbols are
// RUNA, RUNB and the end of block (3 is no code); with two, RUNA, RUNB,
// move-to-front position 1 and the end of block.
constexpr int RUNA = 0, RUNB = 1, MTF1 = 2;

// The zero-run digits of a run of n: bijective base 2, least significant first.
std::vector<int> run_of(int n)
{
    std::vector<int> digits;
    while (n > 0) {
        digits.push_back(n % 2 ? RUNA : RUNB);
        n = (n - 1) / 2;
    }
    return digits;
}

// One block and the end marker; every field can be changed by a row.
struct hand_block {
    std::string header = "h1";           // stream header: "h", block-size digit
    uint64_t magic = 0x314159265359;     // 48-bit block magic
    std::optional<uint32_t> crc;         // stored block CRC; unset: the CRC of `output`
    int randomised = 0;                  // 1 bit
    uint32_t origin = 0;                 // 24-bit origin pointer
    std::string used = "a";              // byte values in the symbol map
    int groups = 2;                      // 3 bits
    int selectors = 1;                   // 15 bits
    std::string selector_bits = "0";     // unary code of every selector
    int start_len = 2;                   // 5 bits, every group
    std::string length_bits;             // after start_len, every group; unset: "0" per symbol
    std::vector<int> symbols = {RUNA, 2}; // Huffman data: one 'a', end of block
    uint64_t end_magic = 0x177245385090; // 48-bit end-of-stream magic
    std::optional<std::string> output = std::string("a"); // unset: not known
};

std::string build(const hand_block &b)
{
    bit_writer w;
    for (char c : b.header)
        w.put(8, static_cast<unsigned char>(c));
    uint32_t crc = b.crc ? *b.crc : bzip2_crc(b.output.value_or(""));
    w.put(48, b.magic);
    w.put(32, crc);
    w.put(1, b.randomised);
    w.put(24, b.origin);
    // Symbol map: a bit per range of 16 byte values, then 16 bits per range used.
    unsigned ranges = 0, values[16] = {};
    for (unsigned char c : b.used) {
        ranges |= 0x8000u >> (c / 16);
        values[c / 16] |= 0x8000u >> (c % 16);
    }
    w.put(16, ranges);
    for (int r = 0; r < 16; r++) {
        if (ranges & (0x8000u >> r))
            w.put(16, values[r]);
    }
    w.put(3, b.groups);
    w.put(15, b.selectors);
    for (int i = 0; i < b.selectors; i++)
        w.put_bits(b.selector_bits);
    int symbol_count = static_cast<int>(b.used.size()) + 2;
    for (int g = 0; g < b.groups; g++) {
        w.put(5, b.start_len);
        w.put_bits(b.length_bits.empty() ? std::string(symbol_count, '0') : b.length_bits);
    }
    for (int symbol : b.symbols)
        w.put(2, symbol);
    w.put(48, b.end_magic);
    w.put(32, crc); // one block: the stream CRC is the block CRC
    return w.finish();
}

TEST(Bunzip, HandBuiltBaselineIsValidForDebianBzip2)
{
    run_options options;
    options.input = "BZ" + build(hand_block{});
    run_result r = run_program({"bzip2", "-d", "-c"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a");
}

TEST(Bunzip, HandBuiltStreams)
{
    struct row {
        const char *what;
        void (*change)(hand_block &);
        int start, result; // expected results of start_bunzip and read_bunzip
        bool crc_ok = true;
    };
    const row rows[] = {
        {"baseline", [](hand_block &) {}, 0, BUNZIP_DONE},
        {"signature kept", [](hand_block &b) { b.header = "BZh1"; }, BUNZIP_NOT_BZIP, 0},
        {"block-size digit 0", [](hand_block &b) { b.header = "h0"; }, BUNZIP_NOT_BZIP, 0},
        {"block-size digit ':'", [](hand_block &b) { b.header = "h:"; }, BUNZIP_NOT_BZIP, 0},
        {"wrong block magic", [](hand_block &b) { b.magic = 0x314159265358; }, 0, BUNZIP_NOT_BZIP},
        {"end magic, other second half", [](hand_block &b) { b.end_magic = 0x177245385091; }, 0,
         BUNZIP_NOT_BZIP},
        {"wrong block CRC", [](hand_block &b) { b.crc = bzip2_crc("b"); }, 0, BUNZIP_DONE, false},
        {"randomised block shorter than the first flip", [](hand_block &b) { b.randomised = 1; }, 0, BUNZIP_DONE},
        {"origin beyond the block size", [](hand_block &b) { b.origin = 100001; }, 0, BUNZIP_DATA_ERROR},
        {"origin at the block size", [](hand_block &b) { b.origin = 100000; }, 0, BUNZIP_DATA_ERROR},
        {"origin beyond the entries", [](hand_block &b) { b.origin = 1; }, 0, BUNZIP_DATA_ERROR},
        {"one group", [](hand_block &b) { b.groups = 1; }, 0, BUNZIP_DATA_ERROR},
        {"seven groups", [](hand_block &b) { b.groups = 7; }, 0, BUNZIP_DATA_ERROR},
        {"six groups", [](hand_block &b) { b.groups = 6; }, 0, BUNZIP_DONE},
        {"no selectors", [](hand_block &b) { b.selectors = 0; }, 0, BUNZIP_DATA_ERROR},
        {"selector of the last group", [](hand_block &b) { b.selector_bits = "10"; }, 0, BUNZIP_DONE},
        {"selector as many 1 bits as groups", [](hand_block &b) { b.selector_bits = "11"; }, 0,
         BUNZIP_DATA_ERROR},
        {"lengthened code lengths", [](hand_block &b) { b.start_len = 1; b.length_bits = "10000"; }, 0,
         BUNZIP_DONE},
        {"shortened code lengths", [](hand_block &b) { b.start_len = 3; b.length_bits = "11000"; }, 0,
         BUNZIP_DONE},
        {"code length 0", [](hand_block &b) { b.start_len = 0; }, 0, BUNZIP_DATA_ERROR},
        {"code length 21", [](hand_block &b) { b.start_len = 21; }, 0, BUNZIP_DATA_ERROR},
        {"code length grown past 20", [](hand_block &b) { b.start_len = 20; b.length_bits = "10000"; }, 0,
         BUNZIP_DATA_ERROR},
        {"code length shrunk to 0", [](hand_block &b) { b.start_len = 1; b.length_bits = "11000"; }, 0,
         BUNZIP_DATA_ERROR},
        {"unused Huffman code", [](hand_block &b) { b.symbols = {3}; }, 0, BUNZIP_DATA_ERROR},
        {"51 symbols, one selector",
         [](hand_block &b) {
             b.used = "ab";
             b.symbols.assign(50, MTF1);
             b.symbols.push_back(3);
             b.output.reset();
         },
         0, BUNZIP_DATA_ERROR},
        {"51 symbols, two selectors",
         [](hand_block &b) {
             b.used = "ab";
             b.selectors = 2;
             b.symbols.assign(50, MTF1);
             b.symbols.push_back(3);
             b.output.reset();
         },
         0, BUNZIP_DONE, false},
        {"run one short of the block size",
         [](hand_block &b) {
             // 99999 entries of 'a', each following itself: groups of four
             // 'a' and a count byte 'a' (97 further copies), 19999 * 101 + 4.
             b.symbols = run_of(99999);
             b.symbols.push_back(2);
             b.output = std::string(19999 * 101 + 4, 'a');
         },
         0, BUNZIP_DONE},
        {"run of 1200 zero-run digits",
         [](hand_block &b) {
             // Digit weights stop growing at 2^20, so the run passes 2^31.
             b.header = "h9";
             b.selectors = 25;
             b.symbols.assign(1200, RUNB);
             b.symbols.push_back(2);
         },
         0, BUNZIP_DATA_ERROR},
        {"run of the block size",
         [](hand_block &b) {
             b.symbols = run_of(100000);
             b.symbols.push_back(2);
         },
         0, BUNZIP_DATA_ERROR},
        {"single byte fills the block",
         [](hand_block &b) {
             // 99999 'a' then one 'b': every entry follows itself, so the
             // output is 100000 entries of 'a' at origin 0.
             b.used = "ab";
             b.symbols = run_of(99999);
             b.symbols.push_back(MTF1);
             b.symbols.push_back(3);
             b.output = std::string(20000 * 101, 'a');
         },
         0, BUNZIP_DONE},
        {"single byte past the block size",
         [](hand_block &b) {
             b.used = "ab";
             b.symbols = run_of(99999);
             b.symbols.push_back(MTF1);
             b.symbols.push_back(MTF1);
             b.symbols.push_back(3);
         },
         0, BUNZIP_DATA_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        hand_block b;
        r.change(b);
        std::string stream = build(b);
        for (int piece : {1, 1 << 22}) {
            decoded d = decode(stream, piece);
            EXPECT_EQ(d.start, r.start);
            if (r.start != 0)
                continue;
            EXPECT_EQ(d.result, r.result);
            EXPECT_TRUE(d.sticky);
            if (r.result == BUNZIP_DONE) {
                EXPECT_EQ(d.crc_ok, r.crc_ok);
                if (r.crc_ok) {
                    EXPECT_TRUE(d.out == *b.output) << d.out.size() << " bytes";
                }
            }
        }
    }
}

// Randomised blocks ------------------------------------------------------

// The writer's randomised streams are first read by Debian's bzip2, which
// proves the writer (and so the distances it shares with the decoder) right.
TEST(Bunzip, RandomisedBlocksReadAsDebianBzip2ReadsThem)
{
    // Bytes without runs, so that a flip lands on the byte of its position.
    std::string no_runs;
    for (size_t i = 0; no_runs.size() < 700; i++)
        no_runs += static_cast<char>('a' + i * 7 % 23);
    struct row {
        const char *what;
        std::vector<bzip2_block> blocks;
    };
    const std::vector<row> rows = {
        // 300 kB: all 512 distances and the first ones again.
        {"every distance, and around again", {{sample_data(300000, 4), true}}},
        {"ending just before the first flip", {{no_runs.substr(0, 617), true}}},
        {"ending on the first flip", {{no_runs.substr(0, 618), true}}},
        {"runs of every length", {{runs_of_every_length(), true}}},
        // The count restarts with each block.
        {"plain, randomised, randomised",
         {{sample_data(5000, 1), false}, {sample_data(5000, 2), true}, {sample_data(7000, 3), true}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string file = write_bzip2(r.blocks);
        std::string expected;
        for (const bzip2_block &b : r.blocks)
            expected += b.data;
        run_options options;
        options.input = file;
        run_result peer = run_program({"bzip2", "-d", "-c"}, options);
        EXPECT_EQ(peer.status, 0) << peer.err;
        EXPECT_TRUE(peer.out == expected) << "bzip2 -d: " << peer.out.size() << " bytes";
        for (int piece : {1, 1 << 20}) {
            decoded d = decode(file.substr(2), piece);
            EXPECT_EQ(d.result, BUNZIP_DONE);
            EXPECT_TRUE(d.crc_ok);
            EXPECT_TRUE(d.out == expected) << "pieces of " << piece << ": " << d.out.size() << " bytes";
        }
    }
}

// Files: input from a descriptor -------------------------------------------

// Decodes a .bz2 file as tar's decoder child does: its "BZ" taken already,
// `prefix` more bytes handed over in memory, the rest read from a file or a
// pipe.
decoded decode_file(const std::string &file, bool as_pipe, size_t prefix, int piece)
{
    EXPECT_EQ(file.compare(0, 2, "BZ"), 0);
    std::string rest = file.substr(2);
    prefix = std::min(prefix, rest.size());
    int fd = archive_source(rest.substr(prefix), as_pipe);
    decoded d = decode_from(fd, rest.data(), prefix, piece);
    close(fd);
    return d;
}

std::string bz2_file(const std::string &data, int digit)
{
    return "BZ" + bzip2_stream(data, digit);
}

TEST(Bunzip, FilesOfSeveralStreams)
{
    const std::string a = sample_data(250000, 21), b = sample_data(120000, 22), c = "third\n";
    const std::string a1 = bz2_file(a, 1), b9 = bz2_file(b, 9), c2 = bz2_file(c, 2), empty = bz2_file("", 5);
    // The stored stream CRC (the 32 bits after the end magic) of b9, changed.
    std::string b9_bad_stream_crc = b9;
    b9_bad_stream_crc[b9.size() - 3] = static_cast<char>(b9_bad_stream_crc[b9.size() - 3] ^ 0x10);
    std::string b9_bad_block = b9;
    b9_bad_block[12] = static_cast<char>(b9_bad_block[12] ^ 0x01); // the first block's stored CRC
    struct row {
        const char *what;
        std::string file;
        int start, result; // results of start_bunzip and read_bunzip
        bool crc_ok;
        std::string out;   // expected output, when crc_ok
    };
    const std::vector<row> rows = {
        {"one stream", a1, 0, BUNZIP_DONE, true, a},
        {"block sizes 1, 9, 2 in turn", a1 + b9 + c2, 0, BUNZIP_DONE, true, a + b + c},
        {"an empty stream between", a1 + empty + c2, 0, BUNZIP_DONE, true, a + c},
        {"only an empty stream", empty, 0, BUNZIP_DONE, true, ""},
        // As bzip2 -d reads them: what is not a stream header is left, the
        // start of one cut short is an early end.
        {"other bytes after the last stream are left", a1 + "trailing bytes", 0, BUNZIP_DONE, true, a},
        {"a zero byte after the last stream", c2 + std::string(1, '\0'), 0, BUNZIP_DONE, true, c},
        {"header digit 0 after the last stream", c2 + "BZh0", 0, BUNZIP_DONE, true, c},
        {"\"BZip\" after the last stream", c2 + "BZip", 0, BUNZIP_DONE, true, c},
        {"one byte of a header", c2 + "B", 0, BUNZIP_INPUT_END, false, ""},
        {"a whole header and nothing more", c2 + "BZh4", 0, BUNZIP_INPUT_END, false, ""},
        {"a header, then no block", c2 + "BZh4" + std::string(20, 'x'), 0, BUNZIP_NOT_BZIP, false, ""},
        {"a second stream cut short", c2 + a1.substr(0, a1.size() / 2), 0, BUNZIP_INPUT_END, false, ""},
        // A wrong stream CRC ends the input there: the stream after it is not read.
        {"wrong stream CRC", b9_bad_stream_crc + c2, 0, BUNZIP_DONE, false, ""},
        {"wrong block CRC in the second stream", c2 + b9_bad_block + c2, 0, BUNZIP_DONE, false, ""},
        {"header digit 0", "BZh0", BUNZIP_NOT_BZIP, 0, false, ""},
        {"nothing after the signature", "BZ", BUNZIP_INPUT_END, 0, false, ""},
    };
    for (const row &r : rows) {
        for (bool as_pipe : {false, true}) {
            for (size_t prefix : {0, 2, 5000}) {
                for (int piece : {1, 65536}) {
                    SCOPED_TRACE(testing::Message() << r.what << (as_pipe ? ", pipe" : ", file") << ", prefix "
                                                    << prefix << ", pieces of " << piece);
                    decoded d = decode_file(r.file, as_pipe, prefix, piece);
                    ASSERT_EQ(d.start, r.start);
                    if (r.start)
                        continue;
                    EXPECT_EQ(d.result, r.result);
                    EXPECT_TRUE(d.sticky);
                    if (r.result == BUNZIP_DONE) {
                        EXPECT_EQ(d.crc_ok, r.crc_ok);
                    }
                    if (r.crc_ok) {
                        EXPECT_TRUE(d.out == r.out) << d.out.size() << " bytes of " << r.out.size();
                    }
                }
            }
        }
    }
}

TEST(Bunzip, FileThatCannotBeRead)
{
    // A directory: every read fails (EISDIR).
    temp_dir dir;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    bunzip_state *state;
    EXPECT_EQ(start_bunzip(&state, fd, nullptr, 0), BUNZIP_READ_ERROR);
    dealloc_bunzip(state);
    // After a whole stream held in memory: the stream's bytes come out
    // first, and only the look for a next stream meets the failure.
    std::string c2 = bzip2_stream("abc", 2);
    ASSERT_EQ(start_bunzip(&state, fd, reinterpret_cast<const unsigned char *>(c2.data()),
                           static_cast<int>(c2.size())),
              0);
    char out[8];
    EXPECT_EQ(read_bunzip(state, out, sizeof out), 5);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(read_bunzip(state, out, sizeof out), BUNZIP_READ_ERROR);
    dealloc_bunzip(state);
    close(fd);
}

} // namespace
