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

std::string pack(const std::string &data, int *result = nullptr)
{
    alloc_compressor_state();
    return with_fds(memfd_with(data), [] {
        source_info info{};
        int r = gzip_pack(&info);
        EXPECT_EQ(info.mtime, 0u);
        return r;
    }, result);
}

// The same through a pipe that a child fills in writes of `chunk` bytes, so
// that reads return pieces of every size.
std::string pack_from_pipe(const std::string &data, size_t chunk)
{
    alloc_compressor_state();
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

TEST(GzipWriter, RoundTripsThroughOurDecoder)
{
    for (const auto &s : samples()) {
        int packed = -1, unpacked = -1;
        std::string gz = pack(s.data, &packed);
        EXPECT_EQ(packed, 0) << s.what;
        EXPECT_EQ(gz.substr(gz.size() - 8), le32(reference_crc32(s.data)) + le32(static_cast<uint32_t>(s.data.size())))
            << s.what;
        EXPECT_TRUE(unpack(gz, &unpacked) == s.data) << s.what;
        EXPECT_EQ(unpacked, 0) << s.what;
    }
}

TEST(GzipWriter, PeersDecodeEveryMember)
{
    temp_dir dir;
    std::vector<sample> all = samples();
    std::string list;
    for (size_t i = 0; i < all.size(); i++) {
        write_file(dir / std::to_string(i), all[i].data);
        write_file(dir / (std::to_string(i) + ".gz"), pack(all[i].data));
        run_result r = run_program({"gzip", "-dc", dir / (std::to_string(i) + ".gz")});
        EXPECT_EQ(r.status, 0) << all[i].what << r.err;
        EXPECT_TRUE(r.out == all[i].data) << all[i].what;
    }
    const char *script = R"(
import gzip, sys
d = sys.argv[1]
for i in range(int(sys.argv[2])):
    if gzip.decompress(open('%s/%d.gz' % (d, i), 'rb').read()) != open('%s/%d' % (d, i), 'rb').read():
        print('differs', i)
)";
    run_result r = run_program({"python3", "-c", script, dir.path(), std::to_string(all.size())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// Walks the blocks of a deflate stream made only of stored blocks.
TEST(GzipWriter, IncompressibleDataIsStoredInBlocksOfTheSymbolLimit)
{
    std::string data = random_bytes(100000, 11);
    std::string gz = pack(data);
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
    // 8191 symbols fill a block: a literal per byte but for the odd short
    // match that random data has.
    for (size_t i = 0; i + 1 < lengths.size(); i++) {
        EXPECT_GE(lengths[i], 8191u) << "block " << i;
        EXPECT_LE(lengths[i], 8191u + 64) << "block " << i;
    }
}

TEST(GzipWriter, LongRunCostsAboutOneBitPerMatch)
{
    // Two literals, then matches of 258 at distance 1: a few bits each.
    std::string gz = pack(std::string(1000000, 'z'));
    EXPECT_LT(gz.size(), 1200u);
}

// The bytes after the input in the window (an earlier member's, or older
// input) must not choose between two equally long matches at the end.
TEST(GzipWriter, MembersAreIndependent)
{
    const std::string last = "-abcdQabcdRabcd";
    std::string after_q = pack(std::string(100000, 'Q')), gz_q = pack(last);
    std::string after_r = pack(std::string(100000, 'R')), gz_r = pack(last);
    std::string after_random = pack(random_bytes(70000, 12)), gz_random = pack(last);
    // MTIME aside: each member's memory file has its own.
    EXPECT_EQ(gz_q.substr(8), gz_r.substr(8));
    EXPECT_EQ(gz_q.substr(8), gz_random.substr(8));
    int result;
    EXPECT_EQ(unpack(gz_q, &result), last);
    EXPECT_EQ(unpack(after_r, &result), std::string(100000, 'R'));
}

TEST(GzipWriter, OutputDoesNotDependOnHowTheInputArrives)
{
    std::vector<sample> all = samples();
    for (const auto &s : all) {
        std::string whole = pack(s.data);
        for (size_t chunk : {size_t{1000}, size_t{65536 - 261}, size_t{100003}}) {
            if (s.data.size() < 1000 && chunk > 1000)
                continue;
            // MTIME aside: a pipe has its own.
            EXPECT_TRUE(pack_from_pipe(s.data, chunk).substr(8) == whole.substr(8))
                << s.what << " in writes of " << chunk;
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

// A matcher written byte by byte, straight from the matching rules, driving
// the same block coder: the fast match finder must give the same bytes.
namespace reference {

// Its own chains and heads, slid beside the window.
uint16_t links[32768], heads[8192];

unsigned insert(compressor_state &s, unsigned pos)
{
    s.rolling_hash = ((s.rolling_hash << 5) ^ s.window_bytes[pos + 2]) & 0x1fff;
    unsigned candidate = heads[s.rolling_hash];
    links[pos & 0x7fff] = static_cast<uint16_t>(candidate);
    heads[s.rolling_hash] = static_cast<uint16_t>(pos);
    return candidate;
}

void refill(compressor_state &s)
{
    unsigned before = s.scan_pos;
    refill_window(s);
    if (s.scan_pos != before) {
        for (auto &h : links)
            h = h >= 32768 ? h - 32768 : 0;
        for (auto &h : heads)
            h = h >= 32768 ? h - 32768 : 0;
    }
}

unsigned search(compressor_state &s, unsigned candidate)
{
    const unsigned char *scan = s.window_bytes + s.scan_pos;
    unsigned best = s.prior_length;
    unsigned budget = best >= 32 ? 1024 : 4096;
    unsigned limit = s.scan_pos > 32506 ? s.scan_pos - 32506 : 0;
    // Bytes past the input read so far never count.
    unsigned max_length = std::min(258u, s.bytes_ahead);
    do {
        if (best >= max_length)
            break;
        const unsigned char *match = s.window_bytes + candidate;
        if (match[best] != scan[best] || match[best - 1] != scan[best - 1] || match[0] != scan[0] ||
            match[1] != scan[1])
            continue;
        unsigned length = 3;
        while (length < max_length && match[length] == scan[length])
            length++;
        if (length > best) {
            s.match_pos = candidate;
            best = length;
        }
    } while ((candidate = links[candidate & 0x7fff]) > limit && --budget != 0);
    return best;
}

void close_now(compressor_state &s, int last)
{
    close_block(s, s.block_origin >= 0 ? s.window_bytes + s.block_origin : nullptr,
                s.scan_pos - static_cast<uint32_t>(s.block_origin), last);
    s.block_origin = static_cast<int32_t>(s.scan_pos);
}

void compress(compressor_state &s)
{
    bool pending = false;
    unsigned cur_length = 2, prev_match_pos = 0;
    while (s.bytes_ahead > 0) {
        unsigned candidate = insert(s, s.scan_pos);
        s.prior_length = cur_length;
        prev_match_pos = s.match_pos;
        cur_length = 2;
        if (candidate != 0 && s.prior_length < 258 && s.scan_pos - candidate <= 32506) {
            cur_length = std::min(search(s, candidate), s.bytes_ahead);
            if (cur_length == 3 && s.scan_pos - s.match_pos > 4096)
                cur_length = 2;
        }
        if (s.prior_length >= 3 && cur_length <= s.prior_length) {
            int close = record_symbol(s, s.scan_pos - 1 - prev_match_pos, s.prior_length - 3);
            s.bytes_ahead -= s.prior_length - 1;
            for (unsigned n = 0; n < s.prior_length - 2; n++)
                insert(s, ++s.scan_pos);
            s.scan_pos++;
            pending = false;
            cur_length = 2;
            if (close)
                close_now(s, 0);
        } else if (pending) {
            if (record_symbol(s, 0, s.window_bytes[s.scan_pos - 1]))
                close_now(s, 0);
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

std::string pack(const std::string &data)
{
    alloc_compressor_state();
    return with_fds(memfd_with(data), [] {
        compressor_state &s = *ptr_to_globals;
        s.out_len = 0;
        s.input_size = 0;
        memset(&s.flag_bytes, 0, reinterpret_cast<char *>(&s.bit_acc) - reinterpret_cast<char *>(&s.flag_bytes));
        struct stat st;
        put_le32(s, 0x00088b1f);
        put_le32(s, fstat(0, &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0);
        s.input_crc = 0xffffffff;
        s.bit_acc = 0;
        s.bit_fill = 0;
        prepare_code_tables(s);
        memset(heads, 0, sizeof heads);
        start_match_finder(s);
        put_byte(s, 2);
        put_byte(s, 3);
        compress(s);
        put_le32(s, s.input_crc ^ 0xffffffff);
        put_le32(s, s.input_size);
        flush_output(s);
        return 0;
    });
}

}  // namespace reference

TEST(GzipWriter, AgreesWithByteWiseMatcher)
{
    std::vector<sample> all = samples();
    std::string tar_like;
    for (int i = 0; i < 40; i++)
        tar_like += std::string(512 - i * 7, '\0') + sample_data(900 + i * 37, 20 + i);
    all.push_back({"text and zero runs", tar_like});
    // The first 2 MiB: an instrumented build of it is tens of megabytes.
    all.push_back({"this test program", binary_sample(2 << 20)});
    // Thousands of different four-byte strings of one four-byte hash, then a
    // string of that hash that occurred before them: the four-byte chain is
    // crowded by strings that do not match.
    std::string crowded = "-";
    std::mt19937 random(13);
    const unsigned char repeated[4] = {'q', 'u', 'a', 'd'};
    const unsigned bucket = quad_hash(repeated);
    crowded.append(reinterpret_cast<const char *>(repeated), 4);
    for (int found = 0; found < 4200;) {
        uint32_t v = random();
        unsigned char bytes[4];
        memcpy(bytes, &v, 4);
        if (quad_hash(bytes) == bucket && memcmp(bytes, repeated, 4) != 0) {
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
    // At s, the nearest position of the same three-byte hash is exactly as
    // far back as a match may reach, while s - 1 has a 3-byte match close by.
    const size_t s = 1 + 32506 + 500;
    auto hash3 = [](const std::string &d, size_t p) {
        return ((static_cast<unsigned char>(d[p]) << 10) ^ (static_cast<unsigned char>(d[p + 1]) << 5) ^
                static_cast<unsigned char>(d[p + 2])) & 0x1fff;
    };
    std::string farthest;
    for (unsigned seed = 14;; seed++) {
        farthest = "-" + random_bytes(34000, seed);
        const std::string far_text = farthest.substr(s - 32506, 24);
        farthest.replace(s, 24, far_text);
        farthest[s - 1] = 'x';
        farthest.replace(s - 100, 3, "x" + far_text.substr(0, 2));
        size_t p = s - 32506 + 1;
        while (p < s && hash3(farthest, p) != hash3(farthest, s))
            p++;
        if (p == s)
            break;
    }
    farthest += sample_data(60000, 16);
    // The one long match stands just past the budget of 4096 candidates of
    // its chain: 4096 nearer positions start with the same three bytes only.
    std::string past_budget = "-abcdefghij";
    for (int i = 0; i < 4096; i++)
        past_budget += "abcZ";
    past_budget += "\x01\x02" "abcdefghij" + sample_data(20000, 17);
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
    all.push_back({"a match just past the chain budget", past_budget});
    // A large real input can be added by hand, for example a tar of the
    // system's headers: STROVEK_MATCHER_SAMPLE=/path/to/file.
    if (const char *extra = getenv("STROVEK_MATCHER_SAMPLE"))
        all.push_back({extra, read_file(extra)});
    // MTIME aside (the two memory files may be made in different seconds).
    for (const auto &s : all)
        EXPECT_TRUE(pack(s.data).substr(8) == reference::pack(s.data).substr(8)) << s.what;
}

}  // namespace
