// tar -j, and compressed archives read without -z or -j: archives that
// Debian's tar, bzip2 and gzip write, listed and extracted from a file and
// from a pipe, and damaged ones that must fail the run.
#include <gtest/gtest.h>

#include "bzip2_writer.h"
#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// dir/d: a tree whose d/big (1.1 MB, compressible but not much) takes
// several bzip2 blocks at every level; dir/a.tar of it from Debian's tar.
// The archive's bytes are the same in every run (one time for every member), so
// the damage tests below hit the same bits of the compressed data each time.
void make_tree_and_archive(const temp_dir &dir)
{
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d/sub").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(1100000, 3));
    write_file(dir / "d/small", "small\n");
    write_file(dir / "d/sub/empty", "");
    ASSERT_EQ(run_shell("tar --format=gnu --sort=name --mtime=@1000000000 -cf a.tar d", {.cwd = dir.path()}).status, 0);
}

run_result tar_in(const temp_dir &dir, const std::vector<std::string> &args, const std::string &input = "",
                  const std::string &cwd = "")
{
    return run_applet("tar", args, {.input = input, .env = {"TZ=UTC"}, .cwd = cwd.empty() ? dir.path() : cwd});
}

// Every level of Debian's bzip2, with -j and without, from a file and from a
// pipe: the listing of the plain archive, and the tree itself on extraction.
TEST(TarBzip2, EveryDebianLevel)
{
    temp_dir dir;
    make_tree_and_archive(dir);
    const run_result plain = tar_in(dir, {"-tvf", "a.tar"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto tree = files_below(dir / "d");
    for (int level = 1; level <= 9; level++) {
        SCOPED_TRACE("bzip2 -" + std::to_string(level));
        ASSERT_EQ(run_shell("bzip2 -" + std::to_string(level) + " -c a.tar > a.tar.bz2", {.cwd = dir.path()}).status, 0);
        const std::string packed = read_file(dir / "a.tar.bz2");
        struct row {
            std::vector<std::string> args;
            bool from_pipe;
        };
        std::vector<row> rows = {{{"-tvjf", "a.tar.bz2"}, false}};
        // The other ways at the two ends of the scale only: the decoder is the same.
        if (level == 1 || level == 9)
            rows.insert(rows.end(), {{{"-tvf", "a.tar.bz2"}, false}, {{"-tvjf", "-"}, true}, {{"-tvf", "-"}, true}});
        for (const row &r : rows) {
            run_result listed = tar_in(dir, r.args, r.from_pipe ? packed : "");
            EXPECT_EQ(listed.status, 0) << r.args[0] << " " << r.args[1] << ": " << listed.err;
            EXPECT_EQ(listed.err, "");
            EXPECT_EQ(listed.out, plain.out) << r.args[0] << " " << r.args[1];
        }
        if (level != 1 && level != 9)
            continue;
        for (const row &r : std::vector<row>{{{"-xjf", "../a.tar.bz2"}, false}, {{"-xf", "-"}, true}}) {
            ASSERT_EQ(run_shell("rm -rf x && mkdir x", {.cwd = dir.path()}).status, 0);
            run_result extracted = tar_in(dir, r.args, r.from_pipe ? packed : "", dir / "x");
            EXPECT_EQ(extracted.status, 0) << r.args[0] << ": " << extracted.err;
            expect_same_files(tree, files_below(dir / "x/d"));
        }
    }
}

// Streams one after another: a file that bzip2 -d reads as one.
TEST(TarBzip2, ConcatenatedStreams)
{
    temp_dir dir;
    make_tree_and_archive(dir);
    const run_result plain = tar_in(dir, {"-tvf", "a.tar"});
    ASSERT_EQ(run_shell("head -c 300000 a.tar | bzip2 -1 > two.tar.bz2 && tail -c +300001 a.tar | bzip2 -9 >> two.tar.bz2 && "
                        "(head -c 5000 a.tar | bzip2 -2; bzip2 -5 < /dev/null; tail -c +5001 a.tar | bzip2 -3) > empty-between.tar.bz2 && "
                        "(bzip2 -4 < a.tar; printf 'trailing bytes') > trailing.tar.bz2",
                        {.cwd = dir.path()})
                  .status,
              0);
    for (const char *name : {"two.tar.bz2", "empty-between.tar.bz2", "trailing.tar.bz2"}) {
        SCOPED_TRACE(name);
        // Debian's tar reads each of them.
        EXPECT_EQ(run_shell(std::string("tar -tjf ") + name, {.cwd = dir.path()}).status, 0);
        for (bool from_pipe : {false, true}) {
            run_result listed = from_pipe ? tar_in(dir, {"-tvjf", "-"}, read_file(dir / name))
                                          : tar_in(dir, {"-tvf", name});
            EXPECT_EQ(listed.status, 0) << listed.err;
            EXPECT_EQ(listed.err, "");
            EXPECT_EQ(listed.out, plain.out);
        }
    }
}

// Randomised blocks, written here (Debian's bzip2 only reads them).
TEST(TarBzip2, RandomisedBlocks)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/text", sample_data(40000, 8));
    write_file(dir / "d/small", "small\n");
    ASSERT_EQ(run_shell("tar --format=gnu --sort=name -cf a.tar d", {.cwd = dir.path()}).status, 0);
    const std::string archive = read_file(dir / "a.tar");
    write_file(dir / "r.tar.bz2",
               write_bzip2({{archive.substr(0, 12000), true}, {archive.substr(12000, 9000), false},
                            {archive.substr(21000), true}}));
    const run_result gnu = run_shell("tar -tvjf r.tar.bz2", {.env = {"TZ=UTC"}, .cwd = dir.path()});
    ASSERT_EQ(gnu.status, 0) << gnu.err;
    run_result listed = tar_in(dir, {"-tvjf", "r.tar.bz2"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, tar_in(dir, {"-tvf", "a.tar"}).out);
    ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
    run_result extracted = tar_in(dir, {"-xf", "-"}, read_file(dir / "r.tar.bz2"), dir / "x");
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    expect_same_files(files_below(dir / "d"), files_below(dir / "x/d"));
}

// Damage anywhere fails the run with the decoder's message, with -j and
// found without it, from a file and from a pipe. The archive has several blocks (bzip2
// -1), so damage in the first one leaves the tar stream short.
TEST(TarBzip2, DamagedArchivesFail)
{
    temp_dir dir;
    make_tree_and_archive(dir);
    ASSERT_EQ(run_shell("bzip2 -1 -c a.tar > a.tar.bz2", {.cwd = dir.path()}).status, 0);
    const std::string good = read_file(dir / "a.tar.bz2");
    auto changed = [&](size_t at, unsigned char mask) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ mask);
        return bad;
    };
    struct row {
        const char *what;
        std::string archive;
        std::string err;
    };
    const row rows[] = {
        // "BZh1", the 48-bit block magic, then the block's CRC.
        {"first block's CRC", changed(11, 0x01), "tar: crc error\ntar: short read\n"},
        {"first block's magic", changed(5, 0x01), "tar: corrupted data\ntar: short read\n"},
        {"Huffman data of a middle block", changed(good.size() / 3, 0x40), "tar: crc error\ntar: short read\n"},
        {"cut in the middle", good.substr(0, good.size() / 2), "tar: unexpected end of file\ntar: short read\n"},
        // All of the tar stream is out when the stream's CRC is found wrong.
        {"stream CRC", changed(good.size() - 3, 0x10), "tar: crc error\n"},
        {"a second stream cut short", good + "BZh9", "tar: unexpected end of file\n"},
    };
    struct way {
        std::vector<std::string> args;
        bool from_pipe;
    };
    const way ways[] = {
        {{"-tjf", "../bad.tar.bz2"}, false}, {{"-tf", "../bad.tar.bz2"}, false}, {{"-xjf", "../bad.tar.bz2"}, false},
        {{"-tjf", "-"}, true},               {{"-xjf", "-"}, true},              {{"-xf", "-"}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir / "bad.tar.bz2", r.archive);
        for (const way &w : ways) {
            ASSERT_EQ(run_shell("rm -rf x && mkdir x", {.cwd = dir.path()}).status, 0);
            run_result result = tar_in(dir, w.args, w.from_pipe ? r.archive : "", dir / "x");
            EXPECT_EQ(result.status, 1) << w.args[0] << " " << w.args[1];
            EXPECT_EQ(result.err, r.err) << w.args[0] << " " << w.args[1];
            EXPECT_EQ(result.signal, 0);
        }
    }
}

// What -j cannot do, and archives that are not what the option says.
TEST(TarBzip2, RefusedCommandLines)
{
    temp_dir dir;
    make_tree_and_archive(dir);
    ASSERT_EQ(run_shell("bzip2 -k a.tar && gzip -k a.tar && printf B > one-byte && printf kept > old.tar",
                        {.cwd = dir.path()})
                  .status,
              0);
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string conflict = "tar: Conflicting compression options\n";
    const row rows[] = {
        {{"-czjf", "old.tar", "d"}, conflict},
        {{"-cjJvf", "-", "d"}, conflict},
        {{"-tjf", "a.tar"}, "tar: invalid bzip2 magic\n"},
        {{"-tjf", "a.tar.gz"}, "tar: invalid bzip2 magic\n"},
        {{"-tzf", "a.tar.bz2"}, "tar: invalid gzip magic\n"},
        {{"-tjf", "one-byte"}, "tar: short read\n"},
        {{"-tzjf", "a.tar.bz2"}, conflict},
    };
    for (const row &r : rows) {
        run_result result = tar_in(dir, r.args);
        EXPECT_EQ(result.status, 1) << r.args[0];
        EXPECT_EQ(result.err, r.err) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
    }
    // Nothing was written over the old archive.
    EXPECT_EQ(read_file(dir / "old.tar"), "kept");
}

// Without -z or -j the first bytes decide, from a file and from a pipe; a
// plain archive whose first name looks like a signature stays plain.
TEST(TarCompressionDetection, FirstBytesDecide)
{
    temp_dir dir;
    make_tree_and_archive(dir);
    ASSERT_EQ(mkdir((dir / "s").c_str(), 0755), 0);
    write_file(dir / "s/BZh91AY&SY", "bzip2-like name\n");
    write_file(dir / "s/\x1f\x8b\x08name", "gzip-like name\n");
    ASSERT_EQ(run_shell("gzip -9 -c a.tar > a.tar.gz && bzip2 -9 -c a.tar > a.tar.bz2 && "
                        "cd s && tar -cf ../bz-name.tar 'BZh91AY&SY' && tar -cf ../gz-name.tar \"$(printf '\\037\\213\\010name')\"",
                        {.cwd = dir.path()})
                  .status,
              0);
    const std::string plain = tar_in(dir, {"-tvf", "a.tar"}).out;
    struct row {
        const char *archive;
        std::string out; // the listing of -tf
    };
    const row rows[] = {
        {"a.tar.gz", tar_in(dir, {"-tf", "a.tar"}).out},
        {"a.tar.bz2", tar_in(dir, {"-tf", "a.tar"}).out},
        {"bz-name.tar", "BZh91AY&SY\n"},
        {"gz-name.tar", "\\037\\213\\bname\n"}, // listed with escapes
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.archive);
        for (bool from_pipe : {false, true}) {
            run_result listed = from_pipe ? tar_in(dir, {"-tf", "-"}, read_file(dir / r.archive))
                                          : tar_in(dir, {"-tf", r.archive});
            EXPECT_EQ(listed.status, 0) << listed.err;
            EXPECT_EQ(listed.out, r.out) << (from_pipe ? "pipe" : "file");
        }
    }
    // The member data of a detected archive, to standard output.
    for (const char *archive : {"a.tar.gz", "a.tar.bz2"}) {
        run_result data = tar_in(dir, {"-xOf", "-", "d/small"}, read_file(dir / archive));
        EXPECT_EQ(data.status, 0) << archive << ": " << data.err;
        EXPECT_EQ(data.out, "small\n") << archive;
    }
    // Too short to be anything: the plain reader's verdict, as before.
    write_file(dir / "short", "BZh");
    run_result short_input = tar_in(dir, {"-tf", "short"});
    EXPECT_EQ(short_input.status, 1);
    EXPECT_EQ(short_input.err, "tar: short: not a tar archive\n");
}

} // namespace
