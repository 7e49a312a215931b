// The gzip member writer and the deflate encoder behind it: exact bytes where
// the format fixes them, round trips through our decoder and the peers', the
// stored blocks of incompressible data, independence of members and of how
// the input arrives, and a byte-wise reference matcher that the fast one must
// agree with.
#include <gtest/gtest.h>

#include "deflate.h"
#include "deflate_test_streams.h"
#include "files.h"
#include "gzip_reader.h"
#include "gzip_writer.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int memfd_with(const std::string &data)
{
    int fd = memfd_create("data", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents_of(int fd)
{
    lseek(fd, 0, SEEK_SET);
    std::string out = read_all(fd);
    close(fd);
    return out;
}

// Runs step with in_fd on descriptor 0 and a new memory file on descriptor 1;
// returns what step wrote there.
template <typename Step>
std::string with_fds(int in_fd, Step step, int *result = nullptr)
{
    int out_fd = memfd_create("out", 0);
    int saved_in = dup(0), saved_out = dup(1);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    close(in_fd);
    int r = step();
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    if (result)
        *result = r;
    return contents_of(out_fd);
}

// level: 1 to 9, or 0 for none asked.
std::string pack(const std::string &data, int *result = nullptr, int level = 0)
{
    alloc_compressor_state(level);
    return with_fds(memfd_with(data), [] {
        source_info info{};
        int r = gzip_pack(&info);
        EXPECT_EQ(info.mtime, 0u);
        return r;
    }, result);
}

// The same through a pipe that a child fills in writes of `chunk` bytes, so
// that reads return pieces of every size.
std::string pack_from_pipe(const std::string &data, size_t chunk, int level = 0)
{
    alloc_compressor_state(level);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (size_t at = 0; at < data.size(); at += chunk) {
            size_t n = std::min(chunk, data.size() - at);
            if (write(fds[1], data.data() + at, n) != static_cast<ssize_t>(n))
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string gz = with_fds(fds[0], [] {
        source_info info{};
        return gzip_pack(&info);
    });
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    return gz;
}

// Our own decoder, after the signature.
std::string unpack(const std::string &gz, int *result)
{
    int in = memfd_with(gz.substr(2));
    std::string out = with_fds(in, [] { return unpack_gz_stream_with_info(0, 1, nullptr); }, result);
    return out;
}

std::string random_bytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data;
    for (size_t i = 0; i < size; i++)
        data.push_back(static_cast<char>(random()));
    return data;
}

// Bytes of this test program: real machine code and data tables.
std::string binary_sample(size_t size)
{
    std::string exe = read_file("/proc/self/exe");
    while (exe.size() < size)
        exe += exe;
    return exe.substr(0, size);
}

struct sample {
    const char *what;
    std::string data;
};

std::vector<sample> samples()
{
    std::string far_three = "-abc" + random_bytes(5000, 3) + "abc";
    std::string far_four = "-abcd" + random_bytes(5000, 4) + "abcd";
    std::string repeats;
    for (int i = 0; i < 3000; i++)
        repeats += "xyz";
    return {
        {"empty", ""},
        {"one byte", "a"},
        {"two bytes", "ab"},
        {"three bytes", "abc"},
        {"a long run of one byte", std::string(300000, 'a')},
        {"3-byte repeats beyond 4096 bytes", repeats},
        {"a 3-byte repeat 5000 bytes back", far_three},
        {"a 4-byte repeat 5000 bytes back", far_four},
        {"incompressible", random_bytes(200000, 1)},
        {"text beyond two windows", sample_data(300000, 5)},
        {"binary beyond two windows", binary_sample(400000)},
        {"exactly two windows", sample_data(65536, 6)},
        {"a window and a lookahead", sample_data(65536 - 262, 7)},
        {"a block repeated 32768 bytes later", [] {
             std::string block = random_bytes(32768, 8);
             return block + block + block;
         }()},
        {"a block repeated 32506 and 32507 bytes later", [] {
             std::string block = random_bytes(32506, 9);
             return block + block + "x" + block.substr(0, 5000) + random_bytes(300, 10) + block.substr(0, 5000);
         }()},
        // Each length's code and extra bits, at distances of every code,
        // copied byte by byte so that the short distances overlap.
        {"matches of every length at distances of every code", [] {
             std::string data = random_bytes(40000, 28);
             std::mt19937 random(29);
             for (unsigned length = 4; length <= DEFLATE_MAX_MATCH; length++) {
                 const size_t distance = std::min<size_t>((size_t{1} << (length % 16)) + random() % 7, DEFLATE_MAX_DIST);
                 for (unsigned i = 0; i < length; i++)
                     data.push_back(data[data.size() - distance]);
                 data.push_back(static_cast<char>(random()));
             }
             return data;
         }()},
        // Level 1's buckets keep positions modulo 65536 through the slides:
        // entries of the first copy then stand for the bytes 0 and 100 back.
        {"a block repeated 65536 and 65636 bytes later", [] {
             std::string block = random_bytes(20000, 25);
             return block + random_bytes(65536 - 20000, 26) + block + random_bytes(65636 - 20000, 27) + block;
         }()},
    };
}

TEST(GzipWriter, EmptyInputIsTwentyBytes)
{
    std::string gz = pack("");
    struct stat st;
    ASSERT_EQ(fstat(0, &st), 0);
    // The MTIME of whatever descriptor 0 was: a memory file made just now.
    ASSERT_EQ(gz.size(), 20u);
    EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));                  // ID1 ID2 CM FLG
    EXPECT_EQ(gz.substr(8), std::string("\x02\x03\x03\x00\0\0\0\0\0\0\0\0", 12));  // XFL OS, 03 00, CRC32 ISIZE
}

// The body writer and the fixed-code choice of every level: an empty
// member's one block holds only the end-of-block code, and short inputs with
// or without repeats are cheaper in the fixed codes than with a tree
// description.
TEST(GzipWriter, ShortInputsAreFixedCodeBlocksAtEveryLevel)
{
    const std::string inputs[] = {"", "x", "abcabcabcabc", "hello, hello, hello world\n",
                                  std::string(300, 'z') + "tail"};
    for (const std::string &data : inputs) {
        for (int level = 0; level <= 9; level++) {
            SCOPED_TRACE("\"" + data + "\", level " + std::to_string(level));
            const std::string gz = pack(data, nullptr, level);
            ASSERT_GT(gz.size(), 10u + 8u);
            EXPECT_EQ(gz[10] & 7, 3) << "BFINAL 1, BTYPE 01";
            if (data.empty()) {
                EXPECT_EQ(gz.substr(10, gz.size() - 18), std::string("\x03\x00", 2));
            }
            int unpacked = -1;
            EXPECT_EQ(unpack(gz, &unpacked), data);
            EXPECT_EQ(unpacked, 0);
        }
    }
}

TEST(GzipWriter, HeaderCarriesTheInputTime)
{
    temp_dir dir;
    write_file(dir / "f", "some data");
    struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    alloc_compressor_state();
    std::string gz = with_fds(open((dir / "f").c_str(), O_RDONLY), [] {
        source_info info{};
        return gzip_pack(&info);
    });
    EXPECT_EQ(gz.substr(4, 4), le32(1234567890));
    EXPECT_EQ(gz.substr(8, 2), std::string("\x02\x03", 2));
    EXPECT_EQ(gz[3], 0) << "no name or other field is stored";
}

// A stored name follows the fixed header with FNAME set, its bytes as they
// are; the header's length is told, and the member stays whole however long
// the name (one longer than the output buffer is flushed in order): our
// reader and Python's skip it.
TEST(GzipWriter, StoredNameFollowsTheFixedHeader)
{
    const std::string data = "named data named data named data\n";
    const std::string names[] = {"", "f", std::string("a\xff\n\x01 b", 6), std::string(300, 'n'),
                                 std::string(DEFLATE_OUT_BUFFER + 5, 'x')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        alloc_compressor_state(9);
        source_info info{};
        int packed = -1, unpacked = -1;
        std::string gz = with_fds(memfd_with(data), [&] { return gzip_pack_member(&info, 1234567890, name.c_str()); },
                                  &packed);
        EXPECT_EQ(packed, 0);
        EXPECT_EQ(info.first_header_bytes, 10 + name.size() + 1);
        EXPECT_EQ(info.mtime, 0u);
        ASSERT_GT(gz.size(), 10 + name.size() + 1);
        // ID1 ID2 CM, FLG = FNAME, MTIME, XFL 2 (-9), OS 3, the name and its NUL.
        EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4));
        EXPECT_EQ(gz.substr(4, 4), le32(1234567890));
        EXPECT_EQ(gz.substr(8, 2), std::string("\x02\x03", 2));
        EXPECT_TRUE(gz.substr(10, name.size() + 1) == name + std::string(1, '\0'));
        EXPECT_TRUE(unpack(gz, &unpacked) == data);
        EXPECT_EQ(unpacked, 0);
        run_result python = run_program(
            {"python3", "-c", "import gzip, sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))"},
            {.input = gz});
        EXPECT_EQ(python.status, 0) << python.err;
        EXPECT_EQ(python.out, data);
    }
    // Without a name the header is the fixed ten bytes.
    alloc_compressor_state();
    source_info info{};
    std::string gz = with_fds(memfd_with(data), [&] { return gzip_pack_member(&info, 0, nullptr); });
    EXPECT_EQ(info.first_header_bytes, 10u);
    EXPECT_EQ(gz.substr(3, 5), std::string(5, '\0'));
}

// Every level, and none: the header's XFL is gzip's for the level (2 for
// the strongest and for none, 4 for the fastest).
TEST(GzipWriter, RoundTripsThroughOurDecoderAtEveryLevel)
{
    for (const auto &s : samples()) {
        for (int level = 0; level <= 9; level++) {
            SCOPED_TRACE(std::string(s.what) + ", level " + std::to_string(level));
            int packed = -1, unpacked = -1;
            std::string gz = pack(s.data, &packed, level);
            EXPECT_EQ(packed, 0);
            EXPECT_EQ(gz[8], level == 1 ? 4 : level == 0 || level == 9 ? 2 : 0);
            EXPECT_EQ(gz.substr(gz.size() - 8),
                      le32(reference_crc32(s.data)) + le32(static_cast<uint32_t>(s.data.size())));
            EXPECT_TRUE(unpack(gz, &unpacked) == s.data);
            EXPECT_EQ(unpacked, 0);
        }
    }
}

TEST(GzipWriter, PeersDecodeEveryMember)
{
    temp_dir dir;
    std::vector<sample> all = samples();
    std::string list;
    for (size_t i = 0; i < all.size(); i++) {
        write_file(dir / std::to_string(i), all[i].data);
        for (int level = 1; level <= 9; level++) {
            const std::string gz = dir / (std::to_string(i) + "-" + std::to_string(level) + ".gz");
            write_file(gz, pack(all[i].data, nullptr, level));
            run_result r = run_program({"gzip", "-dc", gz});
            EXPECT_EQ(r.status, 0) << all[i].what << ", level " << level << r.err;
            EXPECT_TRUE(r.out == all[i].data) << all[i].what << ", level " << level;
        }
    }
    const char *script = R"(
import gzip, sys
d = sys.argv[1]
for i in range(int(sys.argv[2])):
    for level in range(1, 10):
        if gzip.decompress(open('%s/%d-%d.gz' % (d, i, level), 'rb').read()) != open('%s/%d' % (d, i), 'rb').read():
            print('differs', i, level)
)";
    run_result r = run_program({"python3", "-c", script, dir.path(), std::to_string(all.size())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// Walks the blocks of a deflate stream made only of stored blocks: 8191
// symbols fill a block without a level, 16383 at a level (here the fastest
// and the strongest).
TEST(GzipWriter, IncompressibleDataIsStoredInBlocksOfTheSymbolLimit)
{
    std::string data = random_bytes(100000, 11);
    for (auto [level, symbols] : {std::pair{0, 8191u}, {1, 16383u}, {9, 16383u}}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string gz = pack(data, nullptr, level);
        std::string body = gz.substr(10, gz.size() - 18);
        size_t at = 0, total = 0;
        bool final_seen = false;
        std::vector<unsigned> lengths;
        while (!final_seen) {
            ASSERT_LT(at + 5, body.size());
            unsigned header = static_cast<unsigned char>(body[at]);
            ASSERT_EQ(header & 6, 0u) << "BTYPE 00 at byte " << at;
            ASSERT_EQ(header >> 3, 0u) << "zero padding to the byte boundary";
            final_seen = header & 1;
            unsigned len = static_cast<unsigned char>(body[at + 1]) | static_cast<unsigned char>(body[at + 2]) << 8;
            unsigned nlen = static_cast<unsigned char>(body[at + 3]) | static_cast<unsigned char>(body[at + 4]) << 8;
            ASSERT_EQ(len ^ nlen, 0xffffu);
            ASSERT_LE(len, DEFLATE_MAX_STORED);
            ASSERT_EQ(body.compare(at + 5, len, data, total, len), 0);
            lengths.push_back(len);
            total += len;
            at += 5 + len;
        }
        EXPECT_EQ(at, body.size());
        EXPECT_EQ(total, data.size());
        // A literal per byte but for the odd short match that random data has.
        for (size_t i = 0; i + 1 < lengths.size(); i++) {
            EXPECT_GE(lengths[i], symbols) << "block " << i;
            EXPECT_LE(lengths[i], symbols + 64) << "block " << i;
        }
    }
}

TEST(GzipWriter, LongRunCostsAboutOneBitPerMatch)
{
    // Two literals, then matches of 258 at distance 1: a few bits each.
    std::string gz = pack(std::string(1000000, 'z'));
    EXPECT_LT(gz.size(), 1200u);
}

// The bytes after the input in the window (an earlier member's, or older
// input) must not choose between two equally long matches at the end, nor
// can what an earlier member left in the chains or buckets.
TEST(GzipWriter, MembersAreIndependent)
{
    const std::string last = "-abcdQabcdRabcd";
    for (int level : {0, 1, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string after_q = pack(std::string(100000, 'Q'), nullptr, level), gz_q = pack(last, nullptr, level);
        std::string after_r = pack(std::string(100000, 'R'), nullptr, level), gz_r = pack(last, nullptr, level);
        std::string after_random = pack(random_bytes(70000, 12), nullptr, level);
        std::string gz_random = pack(last, nullptr, level);
        // MTIME aside: each member's memory file has its own.
        EXPECT_EQ(gz_q.substr(8), gz_r.substr(8));
        EXPECT_EQ(gz_q.substr(8), gz_random.substr(8));
        int result;
        EXPECT_EQ(unpack(gz_q, &result), last);
        EXPECT_EQ(unpack(after_r, &result), std::string(100000, 'R'));
    }
}

// Slides and block ends fall where they would with the whole input at once,
// at the search of no level, at level 1's loop and at a lazy level.
TEST(GzipWriter, OutputDoesNotDependOnHowTheInputArrives)
{
    std::vector<sample> all = samples();
    for (int level : {0, 1, 6}) {
        for (const auto &s : all) {
            std::string whole = pack(s.data, nullptr, level);
            for (size_t chunk : {size_t{1000}, size_t{65536 - 261}, size_t{100003}}) {
                if (s.data.size() < 1000 && chunk > 1000)
                    continue;
                // MTIME aside: a pipe has its own.
                EXPECT_TRUE(pack_from_pipe(s.data, chunk, level).substr(8) == whole.substr(8))
                    << s.what << " in writes of " << chunk << ", level " << level;
            }
        }
    }
}

TEST(GzipWriter, ReadFailureFailsTheMember)
{
    temp_dir dir;
    alloc_compressor_state();
    int result = 0;
    // A directory opens but cannot be read.
    with_fds(open(dir.path().c_str(), O_RDONLY), [] {
        source_info info{};
        return gzip_pack(&info);
    }, &result);
    EXPECT_EQ(result, -1);
    // The next member is whole again.
    std::string gz = pack("again", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(unpack(gz, &result), "again");
}

std::string from_hex(const char *hex)
{
    std::string out;
    for (; hex[0] && hex[1]; hex += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16)));
    return out;
}

// Small inputs whose one block is decided by a tie or a near tie of the cost
// estimates, or whose Huffman code is decided by the depth rule of the heap
// (among equal frequencies the shallower subtree first). Each was found by
// trying many such inputs, and Debian's gzip -9 -n gives the same deflate
// bytes, which are held here. BTYPE is named too, for the tie rows.
TEST(GzipWriter, BlockChoicesAndCodesMatchGzipNine)
{
    struct row {
        const char *what;
        std::string data;
        const char *deflate_hex;
        int btype;          // -1: not checked
    };
    const row rows[] = {
        {"fixed and dynamic cost the same bytes: fixed (3 header bits fewer counted for the code-length codes "
         "would make dynamic smaller)",
         "`b]bc`]\\b^a_]ca]a]_a^^a]", "4b488a4d4a4e888d498a4b8c8f4d4e8c4d8c8d4f8c8b4b8c0500", 1},
        {"dynamic smaller than fixed by fewer than 3 bits' worth of rounding (3 more header bits counted would "
         "make them equal)",
         "`\\^\\\\]]Z`[a^```]_a\\]Z`_]\\Za[\\", "0dc7410100000802b19e7a28f42fa1fbcd0c48e5ced8d686cf8a4a73", 2},
        {"stored costs the same as fixed: stored", from_hex("e7a4c7e1c2f6ecfed1bfd5c8d0b294ff93becbb8c0"),
         "011500eaffe7a4c7e1c2f6ecfed1bfd5c8d0b294ff93becbb8c0", 0},
        {"stored costs the same as dynamic: stored",
         from_hex("b9b0b3b6b8acbfaebdb0b0b3b8b4b3b6b5b8baadafb1b0bdb7b8b5b8b4bbb6b6b4"),
         "012100deffb9b0b3b6b8acbfaebdb0b0b3b8b4b3b6b5b8baadafb1b0bdb7b8b5b8b4bbb6b6b4", 0},
        {"the depth rule decides the literal code",
         "cqmjaslqsqsjqksscdgtknjljjmmspsrtpdstsmqgrmicrtcqjdjqsbnbqjstltjcnagjndbsjtsjllnnlntlkqgjtllajmannbnlpjpq"
         "abptgknjjjjnjjqamqjgqggkpc",
         "0dcc410e04310803c1b7264442eb00c263feaf4d1fead8c6c452501478253b3eb71040a65adff4d128e95ffeec1b230ea85d9bd0"
         "c4c06a39ea6c618488aaa8894bc7442ce4aada158de6da3dfeceaf0757124ef7dbf607",
         -1},
    };
    for (const row &r : rows) {
        std::string gz = pack(r.data);
        ASSERT_GT(gz.size(), 18u) << r.what;
        std::string deflate = gz.substr(10, gz.size() - 18);
        if (r.btype >= 0) {
            EXPECT_EQ((static_cast<unsigned char>(deflate[0]) >> 1) & 3, r.btype) << r.what;
        }
        EXPECT_EQ(deflate, from_hex(r.deflate_hex)) << r.what;
    }
}

// The farthest match reaches 32506 bytes back, before the window first
// slides and after: a string repeated exactly that far back is matched, one
// byte farther it is not. Random data around it, so that nothing else
// matches; the repeat then saves most of its length.
TEST(GzipWriter, MatchesReachExactlyTheFarthestDistance)
{
    const size_t repeat = 3000;
    for (int level : {0, 1}) {
        for (size_t lead : {size_t{1}, size_t{40000}}) {
            for (size_t distance : {size_t{DEFLATE_MAX_DIST}, size_t{DEFLATE_MAX_DIST + 1}}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", lead " + std::to_string(lead));
                std::string data = random_bytes(lead, 21);
                std::string block = random_bytes(repeat, 22);
                data += block + random_bytes(distance - repeat, 23) + block + random_bytes(3000, 24);
                ASSERT_EQ(data.compare(lead + distance, repeat, block), 0);
                std::string gz = pack(data, nullptr, level);
                int result;
                ASSERT_TRUE(unpack(gz, &result) == data);
                if (distance == DEFLATE_MAX_DIST) {
                    EXPECT_LT(gz.size(), data.size() - repeat + 1000);
                } else {
                    EXPECT_GT(gz.size(), data.size());
                }
            }
        }
    }
}

// A matcher written byte by byte, straight from the matching rules, driving
// the same window refill and block coder: the fast match finder must give the
// same bytes. Its chains hold positions in the whole input, kept in full.
namespace reference {

std::vector<int64_t> prev4, head4, last3;
int64_t base;  // input position of window byte 0

uint32_t word_at(const compressor_state &s, unsigned pos)
{
    const unsigned char *b = s.window_bytes + pos;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

unsigned hash4(uint32_t w) { return (w * 2654435761u) >> 17; }
unsigned hash3(uint32_t w) { return ((w << 8) * 2654435761u) >> 19; }

// The previous input positions with the same four-byte and three-byte
// hashes as pos, or -1; pos becomes the last of both.
std::pair<int64_t, int64_t> insert(compressor_state &s, unsigned pos)
{
    int64_t at = base + pos;
    uint32_t w = word_at(s, pos);
    std::pair<int64_t, int64_t> before{head4[hash4(w)], last3[hash3(w)]};
    prev4[at] = before.first;
    head4[hash4(w)] = at;
    last3[hash3(w)] = at;
    return before;
}

void refill(compressor_state &s)
{
    unsigned before = s.scan_pos;
    refill_window(s);
    if (s.scan_pos != before)
        base += before - s.scan_pos;
}

unsigned equal_bytes(const compressor_state &s, int64_t from, unsigned max_length)
{
    const unsigned char *scan = s.window_bytes + s.scan_pos;
    const unsigned char *match = s.window_bytes + (from - base);
    unsigned length = 0;
    while (length < max_length && match[length] == scan[length])
        length++;
    return length;
}

// The row of the level packed; without a level 1024 candidates, a quarter
// as many after a match of 8, 16 and 32 bytes, up to 258 bytes, 3-byte
// matches within 4096 bytes, one step lazy, distances unweighed.
deflate_level row;

int floor_log2(int64_t v)
{
    int n = -1;
    for (; v != 0; v >>= 1)
        n++;
    return n;
}

// At the levels that weigh distances: a byte of length is worth four bits,
// a doubling of the distance one, and the longer match must win by more
// than two bits.
bool longer_pays(unsigned new_length, int64_t new_distance, unsigned old_length, int64_t old_distance)
{
    return 4 * (static_cast<int>(new_length) - static_cast<int>(old_length)) >
           floor_log2(new_distance) - floor_log2(old_distance) + 2;
}

// Input position 0 is never a candidate; nothing farther back than 32506
// bytes is; the chain gives matches of 4 bytes and more, the last position
// of the same three-byte hash a 3-byte match when the chain has none. The
// search two positions ahead (quarter) has a quarter of the candidates. At
// the levels that weigh distances, a match one byte longer than the one
// found is passed over when more than five doublings farther back.
unsigned search(compressor_state &s, std::pair<int64_t, int64_t> candidates, bool quarter = false)
{
    const int64_t at = base + s.scan_pos;
    const unsigned prior = s.prior_length;
    // Bytes past the input read so far never count.
    const unsigned max_length = std::min(258u, s.bytes_ahead);
    if (prior >= max_length)
        return prior;
    const unsigned nice = std::min<unsigned>(row.nice_length, max_length);
    unsigned best = std::max(prior, 3u);
    unsigned budget = row.chain_budget;
    for (unsigned length = row.good_length; length <= 4u * row.good_length; length *= 2)
        if (prior >= length)
            budget /= 4;
    if (quarter)
        budget = std::max(budget, 1u) / 4;
    budget = std::max(budget, 1u);
    int64_t found_distance = 0;
    for (int64_t c = candidates.first; max_length >= 4 && c >= 1 && at - c <= 32506; c = prev4[c]) {
        unsigned length = equal_bytes(s, c, max_length);
        if (length > best && !(row.weigh_distances && length == best + 1 && found_distance != 0 &&
                               floor_log2(at - c) > floor_log2(found_distance) + 5)) {
            best = length;
            found_distance = at - c;
            s.match_pos = static_cast<unsigned>(c - base);
        }
        if (best >= nice || --budget == 0)
            break;
    }
    if (best > 3)
        return best;
    int64_t c = candidates.second;
    if (prior < 3 && c >= 1 && at - c <= row.far_three && equal_bytes(s, c, 3) == 3) {
        s.match_pos = static_cast<unsigned>(c - base);
        return 3;
    }
    return prior;
}

void close_now(compressor_state &s, int last)
{
    close_block(s, s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr,
                s.scan_pos - static_cast<uint32_t>(s.block_origin), last);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}

// The literal at scan_pos - 1.
void literal(compressor_state &s)
{
    if (record_symbol(s, 0, s.window_bytes[s.scan_pos - 1]))
        close_now(s, 0);
}

void compress(compressor_state &s)
{
    bool pending = false;
    unsigned cur_length = 2, prev_match_pos = 0;
    while (s.bytes_ahead > 0) {
        auto candidates = insert(s, s.scan_pos);
        const unsigned prior = cur_length;
        s.prior_length = prior;
        prev_match_pos = s.match_pos;
        cur_length = 2;
        if (prior < row.lazy_length)
            cur_length = search(s, candidates);
        // The match at scan_pos - 1 is kept when the one at scan_pos is no
        // longer, or (weighing distances) not longer by enough.
        if (prior >= 3 &&
            (cur_length <= prior ||
             (row.weigh_distances &&
              !longer_pays(cur_length, s.scan_pos - s.match_pos, prior, s.scan_pos - 1 - prev_match_pos)))) {
            unsigned entered = 0;
            if (row.two_ahead && prior < row.lazy_length && prior + 1 < s.bytes_ahead) {
                // Two positions on: a match longer by two that pays for two
                // literals, as against one longer by one.
                s.scan_pos++;
                s.bytes_ahead--;
                auto ahead = insert(s, s.scan_pos);
                s.prior_length = prior + 1;
                const unsigned length = search(s, ahead, true);
                if (length > prior + 1 &&
                    longer_pays(length, s.scan_pos - s.match_pos, prior + 1, s.scan_pos - 2 - prev_match_pos)) {
                    s.scan_pos--;
                    literal(s);
                    s.scan_pos++;
                    literal(s);
                    s.scan_pos++;
                    s.bytes_ahead--;
                    cur_length = length;
                    pending = true;
                    while (s.bytes_ahead < 262 && !s.input_done)
                        refill(s);
                    continue;
                }
                s.prior_length = prior;
                s.scan_pos--;
                s.bytes_ahead++;
                entered = 1;
            }
            int close = record_symbol(s, s.scan_pos - 1 - prev_match_pos, prior - 3);
            s.bytes_ahead -= prior - 1;
            s.scan_pos += entered;
            for (unsigned n = entered; n < prior - 2; n++)
                insert(s, ++s.scan_pos);
            s.scan_pos++;
            pending = false;
            cur_length = 2;
            if (close)
                close_now(s, 0);
        } else if (pending) {
            literal(s);
            s.scan_pos++;
            s.bytes_ahead--;
        } else {
            pending = true;
            s.scan_pos++;
            s.bytes_ahead--;
        }
        while (s.bytes_ahead < 262 && !s.input_done)
            refill(s);
    }
    if (pending)
        record_symbol(s, 0, s.window_bytes[s.scan_pos - 1]);
    close_now(s, 1);
}

std::string pack(const std::string &data, int level = 0)
{
    alloc_compressor_state(level);
    row = deflate_levels[level];
    prev4.assign(data.size() + 4, -1);
    head4.assign(1 << 15, -1);
    last3.assign(1 << 13, -1);
    base = 0;
    return with_fds(memfd_with(data), [] {
        compressor_state &s = *ptr_to_globals;
        s.out_len = 0;
        s.input_size = 0;
        memset(&s.sym_count, 0, reinterpret_cast<char *>(&s.bit_acc) - reinterpret_cast<char *>(&s.sym_count));
        struct stat st;
        put_le32(s, 0x00088b1f);
        put_le32(s, fstat(0, &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0);
        s.input_crc = 0xffffffff;
        s.bit_acc = 0;
        s.bit_fill = 0;
        prepare_code_tables(s);
        start_match_finder(s);
        put_byte(s, s.header_xfl);
        put_byte(s, 3);
        compress(s);
        put_le32(s, s.input_crc ^ 0xffffffff);
        put_le32(s, s.input_size);
        flush_output(s);
        return 0;
    });
}

}  // namespace reference

// The samples of the matcher's tests: those of the round trips and inputs
// made for the matcher's edges.
std::vector<sample> matcher_samples()
{
    std::vector<sample> all = samples();
    std::string tar_like;
    for (int i = 0; i < 40; i++)
        tar_like += std::string(512 - i * 7, '\0') + sample_data(900 + i * 37, 20 + i);
    all.push_back({"text and zero runs", tar_like});
    // The first 2 MiB: an instrumented build of it is tens of megabytes.
    all.push_back({"this test program", binary_sample(2 << 20)});
    // More different four-byte strings of one four-byte hash than the chain
    // budget, then a string of that hash that occurred before them: the
    // chain is crowded by strings that do not match. The hash multiplies by
    // an odd number, so the words of one hash are its inverse times the
    // products of that hash.
    std::string crowded = "-";
    std::mt19937 random(13);
    const unsigned char repeated[4] = {'q', 'u', 'a', 'd'};
    const uint32_t repeated_word = load_le32(repeated);
    const unsigned bucket = quad_hash(repeated_word);
    uint32_t inverse = 2654435761u;
    for (int i = 0; i < 5; i++)
        inverse *= 2 - 2654435761u * inverse;
    crowded.append(reinterpret_cast<const char *>(repeated), 4);
    for (int found = 0; found < 1100;) {
        uint32_t w = ((bucket << (32 - DEFLATE_HASH_BITS)) | (random() >> DEFLATE_HASH_BITS)) * inverse;
        EXPECT_EQ(quad_hash(w), bucket);
        if (w != repeated_word) {
            unsigned char bytes[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                      static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
            crowded.append(reinterpret_cast<const char *>(bytes), 4);
            found++;
        }
    }
    // A nearer string with the same first three bytes matches only three.
    crowded += "quaZ";
    crowded.append(reinterpret_cast<const char *>(repeated), 4);
    crowded += "rangle";
    // Compressible data after them, so that the block is not stored.
    crowded += sample_data(60000, 15);
    all.push_back({"a crowded four-byte chain", crowded});
    // At s, the nearest position of the same four-byte hash is exactly as
    // far back as a match may reach, while s - 1 has a 3-byte match close by.
    const size_t s = 1 + 32506 + 500;
    auto hash4 = [](const std::string &d, size_t p) {
        return quad_hash(load_le32(d.data() + p));
    };
    std::string farthest;
    for (unsigned seed = 14;; seed++) {
        farthest = "-" + random_bytes(34000, seed);
        const std::string far_text = farthest.substr(s - 32506, 24);
        farthest.replace(s, 24, far_text);
        farthest[s - 1] = 'x';
        farthest.replace(s - 100, 3, "x" + far_text.substr(0, 2));
        size_t p = s - 32506 + 1;
        while (p < s && hash4(farthest, p) != hash4(farthest, s))
            p++;
        if (p == s)
            break;
    }
    farthest += sample_data(60000, 16);
    // The one long match stands just within and just past the budget of
    // candidates of its chain: 1023 or 1024 nearer positions start with the
    // same four bytes only.
    auto budget_sample = [](int nearer) {
        std::string data = "-abcdefghij";
        for (int i = 0; i < nearer; i++)
            data += "abcdZ";
        return data + "\x01\x02" "abcdefghij" + sample_data(20000, 17);
    };
    // Sixteen letters (coded, never stored) with 3-byte matches planted
    // exactly as far back as one is kept and one byte farther.
    std::string three_far;
    std::mt19937 letters(18);
    for (int i = 0; i < 30000; i++)
        three_far += static_cast<char>('a' + letters() % 16);
    three_far.replace(5000, 4, "XYZ1");
    three_far.replace(5000 + DEFLATE_FAR_THREE, 4, "XYZ2");
    three_far.replace(15000, 4, "UVW1");
    three_far.replace(15000 + DEFLATE_FAR_THREE + 1, 4, "UVW2");
    all.push_back({"3-byte matches at the farthest distance kept and one past it", three_far});
    all.push_back({"the farthest reach after a 3-byte match", farthest});
    all.push_back({"a match just within the chain budget", budget_sample(DEFLATE_CHAIN_BUDGET - 1)});
    all.push_back({"a match just past the chain budget", budget_sample(DEFLATE_CHAIN_BUDGET)});
    // A large real input can be added by hand, for example a tar of the
    // system's headers: STROVEK_MATCHER_SAMPLE=/path/to/file.
    if (const char *extra = getenv("STROVEK_MATCHER_SAMPLE"))
        all.push_back({extra, read_file(extra)});
    return all;
}

TEST(GzipWriter, AgreesWithByteWiseMatcher)
{
    // MTIME aside (the two memory files may be made in different seconds).
    for (const auto &s : matcher_samples())
        EXPECT_TRUE(pack(s.data).substr(8) == reference::pack(s.data).substr(8)) << s.what;
}

// The lazy levels with their own rows: the budgets after each prior length,
// the nice lengths, the farthest 3-byte matches, distances weighed in the
// search and in the lazy choice, and at 8 and 9 the step two positions
// ahead (whose two literals may each end a block).
TEST(GzipWriter, AgreesWithByteWiseMatcherAtTheLazyLevels)
{
    const std::vector<sample> all = matcher_samples();
    for (int level = 5; level <= 9; level++)
        for (const auto &s : all)
            EXPECT_TRUE(pack(s.data, nullptr, level).substr(8) == reference::pack(s.data, level).substr(8))
                << s.what << ", level " << level;
}

}  // namespace
