// Gzip streams made by real encoders, decoded byte for byte: Debian's gzip
// at every level, Python's zlib with every strategy and window size, and
// pigz and libdeflate at their strongest settings.
#include <gtest/gtest.h>

#include <stdio.h>

#include "deflate_test_streams.h"
#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <random>

namespace {

// Data with long literal runs, long and short matches, runs of one byte
// (distance 1), a block repeated exactly 32768 bytes later, and enough of it
// for the window to wrap several times.
std::string test_data()
{
    std::mt19937 random(7);
    std::string data = sample_data(70000, 3);
    for (int i = 0; i < 20000; i++)
        data.push_back(static_cast<char>(random()));
    data += std::string(1000, 'a') + "b" + std::string(300, 'c');
    std::string block;
    for (int i = 0; i < 32768; i++)
        block.push_back(static_cast<char>(random() % 64));
    data += block + block + sample_data(40000, 9);
    return data;
}

struct encoded {
    std::string name;
    std::string gz;
};

TEST(GzipPeerStreams, DecodeByteForByte)
{
    temp_dir dir;
    std::string data = test_data();
    write_file(dir / "data", data);
    std::vector<encoded> streams;
    size_t peer_streams = 0;

    for (int level = 1; level <= 9; level++) {
        std::string option = std::to_string(-level);
        run_result r = run_program({"gzip", option, "-c", dir / "data"});
        ASSERT_EQ(r.status, 0) << r.err;
        streams.push_back({"gzip " + option, r.out});
    }
    for (auto args : {std::vector<std::string>{"pigz", "-11", "-c"}, {"libdeflate-gzip", "-12", "-c"},
                      {"libdeflate-gzip", "-1", "-c"}}) {
        std::string name = args[0] + " " + args[1];
        // Debian's pigz and libdeflate-tools; CI installs them, a bare machine may not have them.
        if (run_shell("command -v " + args[0]).status != 0) {
            printf("skipping streams of %s: not installed\n", args[0].c_str());
            continue;
        }
        args.push_back(dir / "data");
        run_result r = run_program(args);
        ASSERT_EQ(r.status, 0) << name << r.err;
        streams.push_back({name, r.out});
        peer_streams++;
    }

    // One Python run writes every zlib variant, each as a name line, a
    // length line and the stream.
    const char *script = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
for sname in ['DEFAULT_STRATEGY', 'FILTERED', 'HUFFMAN_ONLY', 'RLE', 'FIXED']:
    for wbits in range(9, 16):
        for level in (1, 6, 9):
            c = zlib.compressobj(level, zlib.DEFLATED, 16 + wbits, 8, getattr(zlib, 'Z_' + sname))
            gz = c.compress(data) + c.flush()
            out.write(b'%s wbits %d level %d\n%d\n' % (sname.encode(), wbits, level, len(gz)))
            out.write(gz)
)";
    run_result py = run_program({"python3", "-c", script, dir / "data", dir / "zlib.out"});
    ASSERT_EQ(py.status, 0) << py.err;
    std::string all = read_file(dir / "zlib.out");
    for (size_t at = 0; at < all.size();) {
        size_t name_end = all.find('\n', at);
        size_t length_end = all.find('\n', name_end + 1);
        size_t length = std::stoul(all.substr(name_end + 1, length_end - name_end - 1));
        std::string name = "zlib ";
        name.append(all, at, name_end - at);
        streams.push_back({name, all.substr(length_end + 1, length)});
        at = length_end + 1 + length;
    }
    ASSERT_EQ(streams.size(), 9u + peer_streams + 5 * 7 * 3);

    for (const encoded &e : streams) {
        ASSERT_GE(e.gz.size(), 18u) << e.name;
        gunzip_run r = run_gunzip(e.gz);
        EXPECT_EQ(r.result, 0) << e.name;
        EXPECT_EQ(r.err, "") << e.name;
        EXPECT_TRUE(r.out == data) << e.name << ": " << r.out.size() << " bytes";
    }
}

} // namespace
