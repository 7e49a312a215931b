// tar with compressors run as programs (xz, zstd, bzip2, -I), chosen by
// option or by the archive's suffix, against Debian's tar and the programs.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

bool have(const char *program)
{
    return run_shell(std::string("command -v ") + program + " >/dev/null").status == 0;
}

void make_tree(const temp_dir &dir)
{
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(200000, 7));
    write_file(dir / "d/small", "small\n");
    // Fixed times: the listings of two trees are compared.
    ASSERT_EQ(run_shell("touch -d @1000000000 d/big d/small d", {.cwd = dir.path()}).status, 0);
}

// The first bytes of each kind of archive, as the programs write them.
const std::string XZ = "\xfd" "7zXZ", ZSTD = "\x28\xb5\x2f\xfd", BZIP2 = "BZh", GZIP = "\x1f\x8b";

// Each command line with our tar and Debian's: the archive is of the same
// kind, and Debian's tar lists both alike; our tar reads each back with the
// same option, and Debian's tar reads ours.
TEST(TarCompressor, CreatesWhatDebiansTarCreates)
{
    if (!have("xz") || !have("zstd"))
        GTEST_SKIP() << "xz or zstd is not installed";
    struct row {
        strings options; // before "-f ARCHIVE d"
        const char *archive;
        std::string signature;
        strings read_options; // for reading back with our tar
    };
    const row rows[] = {
        {{"-cJ"}, "a.tar.xz", XZ, {"-tJ"}},
        {{"--xz", "-c"}, "a", XZ, {"-t", "--xz"}},
        {{"--zstd", "-c"}, "a.tar.zst", ZSTD, {"-t", "--zstd"}},
        {{"-cj"}, "a.tbz2", BZIP2, {"-tj"}},
        {{"-c", "--bzip2"}, "b", BZIP2, {"-t"}},
        {{"-ca"}, "a.txz", XZ, {"-t"}},
        {{"-c", "--auto-compress"}, "a.tar.zst", ZSTD, {"-t"}},
        {{"-ca"}, "a.tzst", ZSTD, {"-t"}},
        {{"-ca"}, "a.tar.bz2", BZIP2, {"-t"}},
        {{"-ca"}, "a.tgz", GZIP, {"-t"}},
        {{"-ca"}, "a.tar.gz", GZIP, {"-t"}},
        {{"-ca"}, "a.tar", "d/", {"-t"}},     // no compression suffix
        {{"-c", "-I", "zstd"}, "i", ZSTD, {"-t", "-I", "zstd"}},
        {{"-c", "--use-compress-program=xz"}, "u", XZ, {"-t", "--use-compress-program", "xz"}},
        // The program's words: its name and its arguments.
        {{"-c", "-I", "xz -9e  --threads=1"}, "w", XZ, {"-t", "-I", "xz -q"}},
        {{"-c", "--use-compress-program=zstd -19"}, "v", ZSTD, {"-t", "--use-compress-program=zstd -q"}},
        {{"-cz", "-a"}, "a.tar.xz", XZ, {"-t"}}, // the suffix wins over a named compression
        {{"-cJ", "-a"}, "a.tar", XZ, {"-t"}},    // and a named one stays without a suffix
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.options[0] + " " + r.archive);
        std::string listings[2];
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            make_tree(dir);
            strings args = r.options;
            args.insert(args.end(), {"-f", r.archive, "d"});
            strings argv = {"tar"};
            argv.insert(argv.end(), args.begin(), args.end());
            run_result made = ours ? run_applet("tar", args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
            ASSERT_EQ(made.status, 0) << made.err;
            EXPECT_EQ(read_file(dir / r.archive).substr(0, r.signature.size()), r.signature);
            listings[ours] = run_program({"tar", "-tvf", dir / r.archive}, {.env = {"TZ=UTC"}}).out;
            if (ours) {
                strings back = r.read_options;
                back.insert(back.end(), {"-vf", r.archive});
                run_result read = run_applet("tar", back, {.env = {"TZ=UTC"}, .cwd = dir.path()});
                EXPECT_EQ(read.status, 0) << read.err;
                EXPECT_NE(read.out.find("d/big\n"), std::string::npos) << read.out;
            }
        }
        EXPECT_EQ(listings[1], listings[0]);
        EXPECT_NE(listings[1].find("d/small\n"), std::string::npos);
    }
}

// Archives Debian's tar compressed come back whole through our tar with the
// option, to a tree equal to the original.
TEST(TarCompressor, ExtractsDebiansArchives)
{
    if (!have("xz") || !have("zstd"))
        GTEST_SKIP() << "xz or zstd is not installed";
    temp_dir dir;
    make_tree(dir);
    ASSERT_EQ(run_shell("tar -cJf a.tar.xz d && tar --zstd -cf a.tar.zst d && mkdir x1 x2 x3",
                        {.cwd = dir.path()}).status, 0);
    struct row {
        strings args;
        const char *into;
    };
    const row rows[] = {
        {{"-xJf", "../a.tar.xz"}, "x1"},
        {{"--zstd", "-xf", "../a.tar.zst"}, "x2"},
        {{"-x", "-I", "xz", "-f", "../a.tar.xz"}, "x3"},
    };
    for (const row &r : rows) {
        run_result result = run_applet("tar", r.args, {.cwd = dir / r.into});
        EXPECT_EQ(result.status, 0) << r.into << ": " << result.err;
        EXPECT_EQ(read_file(dir / (std::string(r.into) + "/d/big")), read_file(dir / "d/big")) << r.into;
        EXPECT_EQ(read_file(dir / (std::string(r.into) + "/d/small")), "small\n") << r.into;
    }
}

// A compressor that cannot be run, or that fails, fails the run with status
// 1 (Debian's tar: 2) and leaves no archive that looks complete: an empty
// file, as Debian's leaves it.
TEST(TarCompressor, MissingOrFailingProgram)
{
    struct row {
        strings args;
        std::string err;
    };
    const row rows[] = {
        {{"-cf", "out", "-I", "strovek-no-such-program", "d"}, "tar: strovek-no-such-program: not found\n"},
        {{"-cf", "out", "--lzip", "d"}, "tar: lzip: not found\n"},
        {{"-cf", "out", "--use-compress-program=false", "d"}, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[2]);
        temp_dir dir;
        make_tree(dir);
        write_file(dir / "out", "old contents");
        run_result result = run_applet("tar", r.args, {.env = {"PATH=/usr/bin:/bin"}, .cwd = dir.path()});
        EXPECT_EQ(result.status, 1);
        if (!r.err.empty()) {
            EXPECT_EQ(result.err, r.err);
        }
        EXPECT_EQ(read_file(dir / "out"), "");
    }
    // Reading with a missing program extracts nothing.
    temp_dir dir;
    make_tree(dir);
    ASSERT_EQ(run_shell("tar -cf a.tar d && mkdir x", {.cwd = dir.path()}).status, 0);
    run_result result = run_applet("tar", {"-x", "--lzip", "-f", "../a.tar"}, {.env = {"PATH=/usr/bin:/bin"}, .cwd = dir / "x"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("lzip: not found"), std::string::npos) << result.err;
    EXPECT_EQ(run_shell("ls -A x", {.cwd = dir.path()}).out, "");
}

} // namespace
