// tar -z reading: the decoder child in front of the archive descriptor.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <signal.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// dir/a.tar of a small tree, dir/a.tar.gz of the same, and dir/two.tar.gz:
// the archive compressed as two concatenated gzip members.
void make_archives(const temp_dir &dir)
{
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(300000, 3));
    write_file(dir / "d/small", "small\n");
    ASSERT_EQ(run_shell("tar --format=gnu --sort=name -cf a.tar d && gzip -9c a.tar > a.tar.gz && "
                        "head -c 100000 a.tar | gzip -1 > two.tar.gz && tail -c +100001 a.tar | gzip -6 >> two.tar.gz",
                        {.cwd = dir.path()})
                  .status,
              0);
}

TEST(TarGzip, ListsAndExtractsLikeThePlainArchive)
{
    temp_dir dir;
    make_archives(dir);
    run_result plain = run_applet("tar", {"-tvf", "a.tar"}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char *archive : {"a.tar.gz", "two.tar.gz"}) {
        run_result listed = run_applet("tar", {"-tvzf", archive}, {.env = {"TZ=UTC"}, .cwd = dir.path()});
        EXPECT_EQ(listed.status, 0) << archive << ": " << listed.err;
        EXPECT_EQ(listed.out, plain.out) << archive;
        // Data to standard output skips the other members on the pipe.
        run_result data = run_applet("tar", {"-xzOf", archive, "d/small"}, {.cwd = dir.path()});
        EXPECT_EQ(data.status, 0) << archive << ": " << data.err;
        EXPECT_EQ(data.out, "small\n") << archive;
    }
}

TEST(TarGzip, BadInput)
{
    temp_dir dir;
    make_archives(dir);
    std::string gz = read_file(dir / "a.tar.gz");
    write_file(dir / "cut.tar.gz", gz.substr(0, gz.size() / 2));
    write_file(dir / "one-byte", "\x1f");
    struct row {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"plain archive with -z", {"-tzf", "a.tar"}, 1, "tar: invalid gzip magic\n"},
        {"shorter than the signature", {"-tzf", "one-byte"}, 1, "tar: short read\n"},
        {"cut in the middle", {"-tzf", "cut.tar.gz"}, 1, "tar: unexpected end of file\ntar: short read\n"},
    };
    for (const row &r : rows) {
        run_result result = run_applet("tar", r.args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, r.status) << r.what << ": " << result.err;
        EXPECT_EQ(result.err, r.err) << r.what;
        EXPECT_EQ(result.signal, 0) << r.what;
    }
}

// Bytes after the last member: zeros are padding, anything else fails the
// run through the decoder child's status, after the listing it could make.
TEST(TarGzip, WhatFollowsTheLastMember)
{
    temp_dir dir;
    make_archives(dir);
    std::string gz = read_file(dir / "a.tar.gz"), two = read_file(dir / "two.tar.gz");
    std::string names = run_applet("tar", {"-tzf", "a.tar.gz"}, {.cwd = dir.path()}).out;
    ASSERT_EQ(names, "d/\nd/big\nd/small\n");
    // two.tar.gz with its second member's signature damaged.
    std::string damaged = two;
    size_t second = two.find("\x1f\x8b\x08", 1);
    ASSERT_NE(second, std::string::npos);
    damaged[second + 1] = '\x8c';
    struct row {
        const char *what;
        std::string archive;
        int status;
        std::string err;
    };
    const row rows[] = {
        {"zero padding", gz + std::string(10240, '\0'), 0, ""},
        {"one byte", gz + "x", 1, "tar: trailing garbage ignored\n"},
        {"a byte after zeros", gz + std::string(20000, '\0') + "\x01", 1, "tar: trailing garbage ignored\n"},
        // The tar stream ends inside the first member's data.
        {"a damaged second member", damaged, 1, "tar: trailing garbage ignored\ntar: short read\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir / "t.tar.gz", r.archive);
        for (bool from_pipe : {false, true}) {
            run_result listed = from_pipe ? run_applet("tar", {"-tzf", "-"}, {.input = r.archive})
                                          : run_applet("tar", {"-tzf", "t.tar.gz"}, {.cwd = dir.path()});
            EXPECT_EQ(listed.status, r.status) << from_pipe;
            EXPECT_EQ(listed.err, r.err) << from_pipe;
            // Before the damage, the members are listed.
            if (r.archive != damaged) {
                EXPECT_EQ(listed.out, names) << from_pipe;
            }
        }
    }
}

// tar -cz runs the executable's own compressor in a child: neither an empty
// PATH nor a different gzip on it changes the archive.
TEST(TarGzip, CreationUsesTheBuiltInCompressor)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(300000, 3));
    write_file(dir / "d/small", "small\n");
    ASSERT_EQ(mkdir((dir / "empty-path").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "fake-path").c_str(), 0755), 0);
    write_file(dir / "fake-path/gzip", "#!/bin/sh\necho not a gzip stream\n", 0755);
    ASSERT_EQ(run_applet("tar", {"-cf", "plain.tar", "d"}, {.cwd = dir.path()}).status, 0);
    std::string plain = read_file(dir / "plain.tar");
    std::string names = run_applet("tar", {"-tf", "plain.tar"}, {.cwd = dir.path()}).out;
    ASSERT_EQ(names.size(), std::string("d/\nd/big\nd/small\n").size());

    for (const std::string &path : {dir / "empty-path", dir / "fake-path"}) {
        SCOPED_TRACE(path);
        run_result created = run_applet("tar", {"-czvf", "packed.tar.gz", "d"},
                                        {.env = {"PATH=" + path}, .cwd = dir.path()});
        ASSERT_EQ(created.status, 0) << created.err;
        // The listing is written once: the child leaves the parent's buffers alone.
        EXPECT_EQ(created.out, names);
        run_result unpacked = run_program({"gzip", "-dc", dir / "packed.tar.gz"});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_TRUE(unpacked.out == plain);

        // To standard output, the names on standard error.
        run_result to_stdout = run_applet("tar", {"-czvf", "-", "d"}, {.env = {"PATH=" + path}, .cwd = dir.path()});
        ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_EQ(to_stdout.err, names);
        run_result unpacked_stdout = run_program({"gzip", "-dc"}, {.input = to_stdout.out});
        EXPECT_TRUE(unpacked_stdout.out == plain);
    }

    // Started with SIGCHLD ignored, which would have the compressor reaped
    // unseen: its status is still waited for.
    run_result ignoring = run_applet("tar", {"-czf", "ignoring.tar.gz", "d"},
                                     {.cwd = dir.path(), .ignored_signals = {SIGCHLD}});
    EXPECT_EQ(ignoring.status, 0);
    EXPECT_EQ(ignoring.err, "");
    EXPECT_TRUE(run_program({"gzip", "-dc", dir / "ignoring.tar.gz"}).out == plain);
}

// The compressor reads a pipe, which has no time of its own: MTIME is 0, so
// the same tree gives the same archive whenever it is packed.
TEST(TarGzip, SameTreeSameArchive)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(100000, 3));
    write_file(dir / "d/small", "small\n");
    ASSERT_EQ(run_shell("touch -d @1000000000 d/big d/small d", {.cwd = dir.path()}).status, 0);
    run_result first = run_applet("tar", {"-czf", "-", "d"}, {.cwd = dir.path()});
    ASSERT_EQ(first.status, 0) << first.err;
    sleep(1);
    run_result second = run_applet("tar", {"-czf", "second.tar.gz", "d"}, {.cwd = dir.path()});
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_GE(first.out.size(), 8u);
    EXPECT_EQ(first.out.substr(4, 4), std::string(4, '\0'));
    EXPECT_TRUE(first.out == read_file(dir / "second.tar.gz"));
}

TEST(TarGzip, CompressorThatCannotWrite)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "d/big", sample_data(300000, 3));
    write_file(dir / "small", "small\n");
    struct row {
        const char *what;
        std::vector<std::string> args;
    } rows[] = {
        {"a full device as the archive", {"-czf", "/dev/full", "d"}},
        {"standard output on a full device", {"-czf", "-", "d"}},
        // The whole archive fits in the pipe, so only the child's status
        // tells tar that the compressed archive was not written.
        {"a small archive", {"-czf", "/dev/full", "small"}},
    };
    for (const row &r : rows) {
        // Also from a tar started with SIGCHLD ignored, which would have the
        // compressor reaped unseen.
        for (bool sigchld_ignored : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (sigchld_ignored ? ", SIGCHLD ignored" : ""));
            run_options options{.cwd = dir.path()};
            options.stdout_path = "/dev/full";
            if (sigchld_ignored)
                options.ignored_signals = {SIGCHLD};
            run_result result = run_applet("tar", r.args, options);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("tar: short write\n"), std::string::npos) << result.err;
        }
    }
}

// Damage the decoder finds only after the whole tar stream has been decoded:
// the members are listed or extracted, the decoder's message is printed, and
// the run fails, whether the archive comes from a file or from a pipe.
TEST(TarGzip, DecoderFailureAfterTheTarStreamFailsTheRun)
{
    temp_dir dir;
    make_archives(dir);
    std::string gz = read_file(dir / "a.tar.gz");
    struct row {
        const char *what;
        std::string archive;
        std::string err;
    };
    std::vector<row> rows;
    std::string crc = gz;
    crc[gz.size() - 6] ^= 0x55; // inside the CRC-32 of the trailer
    rows.push_back({"wrong CRC", crc, "tar: crc error\n"});
    std::string length = gz;
    length[gz.size() - 3] ^= 0x01; // inside ISIZE
    rows.push_back({"wrong length", length, "tar: incorrect length\n"});
    // A second member whose deflate data starts with the reserved block type 3.
    rows.push_back({"corrupted deflate data", gz + std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\0\0\0", 14),
                    "tar: corrupted data\n"});
    const std::string names = "d/\nd/big\nd/small\n";
    for (const row &r : rows) {
        write_file(dir / "bad.tar.gz", r.archive);
        run_result from_file = run_applet("tar", {"-tzf", "bad.tar.gz"}, {.cwd = dir.path()});
        EXPECT_EQ(from_file.status, 1) << r.what;
        EXPECT_EQ(from_file.err, r.err) << r.what;
        EXPECT_EQ(from_file.out, names) << r.what;

        ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
        run_result from_pipe = run_applet("tar", {"-xzf", "-"}, {.input = r.archive, .cwd = dir / "x"});
        EXPECT_EQ(from_pipe.status, 1) << r.what;
        EXPECT_EQ(from_pipe.err, r.err) << r.what;
        EXPECT_EQ(read_file(dir / "x/d/small"), "small\n") << r.what;
        ASSERT_EQ(run_shell("rm -rf x", {.cwd = dir.path()}).status, 0);
    }
    // A decoder that fails is seen even by a tar started with SIGCHLD
    // ignored, where children would be reaped unseen.
    run_result unseen = run_applet("tar", {"-tzf", "-"}, {.input = rows[0].archive, .ignored_signals = {SIGCHLD}});
    EXPECT_EQ(unseen.status, 1);
    EXPECT_EQ(unseen.err, rows[0].err);
    // The undamaged archive read the same ways succeeds.
    for (bool sigchld_ignored : {false, true}) {
        run_options options{.input = gz, .cwd = dir.path()};
        if (sigchld_ignored)
            options.ignored_signals = {SIGCHLD};
        run_result good = run_applet("tar", {"-tzf", "-"}, options);
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_EQ(good.err, "");
        EXPECT_EQ(good.out, names);
    }
}

} // namespace
