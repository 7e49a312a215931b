// gzip on the built executable: what it writes is read back by the peers,
// and the file loop around it.
#include <gtest/gtest.h>

#include "files.h"
#include "help_texts.h"
#include "applets.h"
#include "pseudo_terminal.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <limits.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes that no match finder can shorten.
std::string random_bytes(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t state = seed | 1;
    for (char &c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

struct sample {
    const char *what;
    std::string data;
};

std::vector<sample> samples()
{
    std::string all_bytes;
    for (int round = 0; round < 40; round++) {
        for (int b = 0; b < 256; b++)
            all_bytes += static_cast<char>(b);
    }
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"two bytes", std::string("\0\xff", 2)},
        {"a long run", std::string(1 << 20, 'a')},
        {"text beyond 64 KiB", sample_data(300000, 11)},
        {"incompressible", random_bytes(200000, 3)},
        {"all byte values", all_bytes},
        {"text, noise and runs", sample_data(70000, 4) + random_bytes(40000, 9) + std::string(100000, '\n') +
                                     sample_data(33000, 4)},
    };
}

const char *const python_gunzip =
    "import gzip, sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))";

// Writes its file to standard output in reads of awkward sizes, with pauses,
// so that the reader of the pipe gets short reads.
const char *const odd_chunks_script = R"PY(
import sys, time
data = open(sys.argv[1], 'rb').read()
sizes = [1, 7, 4093, 3, 65537, 2, 32768, 5, 99991]
at = 0
for k in range(len(data)):
    if at >= len(data):
        break
    n = sizes[k % len(sizes)]
    sys.stdout.buffer.write(data[at:at + n])
    sys.stdout.buffer.flush()
    at += n
    time.sleep(0.002)
)PY";

TEST(Gzip, PeersReadWhatItWrites)
{
    temp_dir dir;
    std::string gzip_command = applet_command("gzip", dir.path());
    write_file(dir / "odd_chunks.py", odd_chunks_script);
    for (const sample &s : samples()) {
        SCOPED_TRACE(s.what);
        write_file(dir / "in", s.data);
        run_result packed = run_applet("gzip", {"-c", "in"}, {.cwd = dir.path()});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        run_result debian = run_program({"gzip", "-dc"}, {.input = packed.out});
        EXPECT_EQ(debian.status, 0) << debian.err;
        EXPECT_TRUE(debian.out == s.data) << debian.out.size() << " bytes back";
        run_result python = run_program({"python3", "-c", python_gunzip}, {.input = packed.out});
        EXPECT_EQ(python.status, 0) << python.err;
        EXPECT_TRUE(python.out == s.data) << python.out.size() << " bytes back";
        run_result ours = run_applet("zcat", {}, {.input = packed.out});
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_TRUE(ours.out == s.data);

        // The same member from a pipe that delivers short reads; only MTIME
        // (bytes 4 to 7) differs: a pipe has no time, so it is 0.
        run_result piped = run_shell("python3 odd_chunks.py in | " + gzip_command, {.cwd = dir.path()});
        ASSERT_EQ(piped.status, 0) << piped.err;
        ASSERT_EQ(piped.out.size(), packed.out.size());
        EXPECT_TRUE(piped.out.substr(0, 4) == packed.out.substr(0, 4));
        EXPECT_EQ(piped.out.substr(4, 4), std::string(4, '\0'));
        EXPECT_TRUE(piped.out.substr(8) == packed.out.substr(8));
    }
}

TEST(Gzip, EmptyInputIsTheTwentyByteMember)
{
    temp_dir dir;
    write_file(dir / "empty", "");
    ASSERT_EQ(run_shell("touch -d @1234567890 empty", {.cwd = dir.path()}).status, 0);
    run_result result = run_applet("gzip", {"empty"}, {.cwd = dir.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    // ID1 ID2 CM FLG, MTIME 1234567890 = 0x499602d2 little-endian, XFL 2, OS 3,
    // one empty final fixed block (03 00), CRC-32 0 and ISIZE 0.
    const std::string expected("\x1f\x8b\x08\x00"
                               "\xd2\x02\x96\x49"
                               "\x02\x03"
                               "\x03\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x00",
                               20);
    EXPECT_TRUE(read_file(dir / "empty.gz") == expected);
    EXPECT_FALSE(path_exists(dir / "empty"));
}

std::string gunzip_with_debian(const std::string &stream)
{
    run_result r = run_program({"gzip", "-dc"}, {.input = stream});
    return r.status == 0 ? r.out : "(gzip -d failed: " + r.err + ")";
}

// Every level on the encoder's fuzz corpus and on real files (this
// project's codec sources, the executable itself): Debian's gzip and Python's
// zlib read what it writes, and XFL is gzip's for the level.
TEST(Gzip, EveryLevelIsReadByThePeers)
{
    temp_dir dir;
    std::vector<std::string> inputs;
    for (const auto &[name, data] : files_below(std::string(STROVEK_SOURCE_DIR) + "/tests/fuzz/corpus/deflate"))
        inputs.push_back(data);
    std::string sources;
    for (const auto &[name, data] : files_below(std::string(STROVEK_SOURCE_DIR) + "/codecs"))
        sources += data;
    inputs.push_back(sources);
    inputs.push_back(read_file(strovek_path()));
    for (size_t i = 0; i < inputs.size(); i++)
        write_file(dir / std::to_string(i), inputs[i]);
    for (size_t i = 0; i < inputs.size(); i++) {
        const std::string name = std::to_string(i);
        for (int level = 1; level <= 9; level++) {
            const std::string option = "-" + std::to_string(level);
            run_result r = run_applet("gzip", {option, "-c", name}, {.cwd = dir.path()});
            ASSERT_EQ(r.status, 0) << option << ": " << r.err;
            write_file(dir / (name + option + ".gz"), r.out);
            EXPECT_TRUE(gunzip_with_debian(r.out) == inputs[i]) << name << " " << option;
            ASSERT_GT(r.out.size(), 8u);
            EXPECT_EQ(r.out[8], level == 1 ? 4 : level == 9 ? 2 : 0) << name << " " << option;
        }
    }
    const char *script = R"(
import sys, zlib
for i in range(int(sys.argv[1])):
    for level in range(1, 10):
        d = zlib.decompressobj(16 + 15)
        if d.decompress(open('%d-%d.gz' % (i, level), 'rb').read()) != open('%d' % i, 'rb').read() or not d.eof:
            print('differs', i, level)
)";
    run_result python = run_program({"python3", "-c", script, std::to_string(inputs.size())}, {.cwd = dir.path()});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "");
}

// A higher level never writes more than a lower one, but for a small margin
// (blocks end where the statistics say, not at the best place): on text, on
// machine code, and on both together as tar -cz would see them.
TEST(Gzip, HigherLevelsAreNeverMuchLarger)
{
    temp_dir dir;
    std::string text;
    for (const auto &[name, data] : files_below(std::string(STROVEK_SOURCE_DIR) + "/codecs"))
        text += data;
    const std::string code = read_file(strovek_path());
    const std::pair<const char *, std::string> inputs[] = {
        {"sources", text}, {"machine code", code}, {"both", text + code + sample_data(100000, 3)}};
    for (const auto &[what, data] : inputs) {
        write_file(dir / "in", data);
        size_t sizes[10] = {};
        for (int level = 1; level <= 9; level++) {
            run_result r = run_applet("gzip", {"-" + std::to_string(level), "-c", "in"}, {.cwd = dir.path()});
            ASSERT_EQ(r.status, 0) << r.err;
            sizes[level] = r.out.size();
            for (int lower = 1; lower < level; lower++)
                EXPECT_LE(sizes[level], sizes[lower] + sizes[lower] / 200)
                    << what << ": -" << level << " against -" << lower;
        }
        EXPECT_LT(sizes[9], sizes[1] - sizes[1] / 50) << what << ": -9 against -1";
    }
}


TEST(Gzip, FileLoop)
{
    const std::string a_data = "the a file\n", b_data = sample_data(9000, 2);
    auto prepare = [&](const temp_dir &dir) {
        write_file(dir / "a", a_data);
        write_file(dir / "b", b_data);
        write_file(dir / "x.gz", "already compressed\n");
        write_file(dir / "old.gz", "old\n");
        write_file(dir / "old", a_data);
        ASSERT_EQ(run_shell("mkdir d && cp a d/a && gzip -c b > b.keep.gz && echo stale > b.keep", {.cwd = dir.path()}).status,
                  0);
    };
    struct row {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
        // Files the run creates or replaces, with their data (decoded for
        // names ending in ".gz"), and the files it removes.
        std::map<std::string, std::string> created;
        std::vector<std::string> removed;
    };
    const row rows[] = {
        {"FILE becomes FILE.gz", {"a"}, 0, "", {{"a.gz", a_data}}, {"a"}},
        {"a path", {"d/a"}, 0, "", {{"d/a.gz", a_data}}, {"d/a"}},
        {"several files", {"a", "b", "d/a"}, 0, "", {{"a.gz", a_data}, {"b.gz", b_data}, {"d/a.gz", a_data}},
         {"a", "b", "d/a"}},
        {"a compressed file again", {"x.gz"}, 0, "", {{"x.gz.gz", "already compressed\n"}}, {"x.gz"}},
        {"the output exists", {"old"}, 1, "gzip: can't open 'old.gz': File exists\n", {}, {}},
        {"-f replaces it", {"-f", "old"}, 0, "", {{"old.gz", a_data}}, {"old"}},
        {"a missing file does not stop the next", {"missing", "a"}, 1, "gzip: missing: No such file or directory\n",
         {{"a.gz", a_data}}, {"a"}},
        {"levels, -v, -q and -n change nothing", {"-9", "-v", "-q", "-n", "-1", "a"}, 0, "", {{"a.gz", a_data}},
         {"a"}},
        {"-k keeps the inputs", {"-k", "a", "d/a"}, 0, "", {{"a.gz", a_data}, {"d/a.gz", a_data}}, {}},
        {"-k and a failure", {"-k", "old", "a"}, 1, "gzip: can't open 'old.gz': File exists\n", {{"a.gz", a_data}},
         {}},
        {"-dk", {"-dfk", "b.keep.gz"}, 0, "", {{"b.keep", b_data}}, {}},
        {"-d", {"-d", "b.keep.gz"}, 1, "gzip: can't open 'b.keep': File exists\n", {}, {}},
        {"-df", {"-df", "b.keep.gz"}, 0, "", {{"b.keep", b_data}}, {"b.keep.gz"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        prepare(dir);
        auto before = files_below(dir.path());
        run_result result = run_applet("gzip", r.args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
        auto after = files_below(dir.path());
        auto expected = before;
        for (const std::string &name : r.removed)
            expected.erase(name);
        for (const auto &[name, data] : r.created) {
            if (!after.count(name)) {
                ADD_FAILURE() << name << " was not created";
                continue;
            }
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
                EXPECT_TRUE(gunzip_with_debian(after[name]) == data) << name;
            else
                EXPECT_TRUE(after[name] == data) << name;
            expected[name] = after[name];
        }
        expect_same_files(expected, after);
    }
}

TEST(Gzip, StandardOutputTestAndUsage)
{
    temp_dir dir;
    write_file(dir / "a", "aaa\n");
    write_file(dir / "b", "bbb\n");
    run_result c = run_applet("gzip", {"-c", "a", "b"}, {.cwd = dir.path()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(gunzip_with_debian(c.out), "aaa\nbbb\n");
    EXPECT_TRUE(path_exists(dir / "a") && path_exists(dir / "b"));
    EXPECT_FALSE(path_exists(dir / "a.gz"));

    run_result piped = run_applet("gzip", {}, {.input = "from a pipe\n"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(gunzip_with_debian(piped.out), "from a pipe\n");

    write_file(dir / "good.gz", c.out);
    write_file(dir / "bad.gz", "not gzip");
    run_result tested = run_applet("gzip", {"-t", "good.gz", "bad.gz", "good.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(tested.status, 1);
    EXPECT_EQ(tested.out, "");
    EXPECT_EQ(tested.err, "gzip: invalid magic\n");
    EXPECT_TRUE(path_exists(dir / "good.gz") && path_exists(dir / "bad.gz"));

    // gunzip's letters do not include q or the levels: with -d they are a usage error.
    std::string usage = expected_usage(sv_banner, "gzip", help_texts_from_file()["gzip"]);
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-dq", "good.gz"},
                                                  std::vector<std::string>{"-t", "-9", "good.gz"}}) {
        run_result refused = run_applet("gzip", args, {.cwd = dir.path()});
        EXPECT_EQ(refused.status, 1) << args[0];
        ASSERT_GT(refused.err.size(), usage.size()) << args[0];
        EXPECT_EQ(refused.err.substr(refused.err.size() - usage.size()), usage) << args[0];
        EXPECT_TRUE(path_exists(dir / "good.gz"));
    }
}

// A FIFO or a directory is not replaced by a compressed file (nor a .gz
// one by its contents): it is named, stays, and the other operands go on.
TEST(Gzip, OnlyRegularFilesAreReplaced)
{
    struct row {
        const char *applet, *fifo, *directory, *regular, *made, *make_regular;
    } rows[] = {
        {"gzip", "p", "d", "a", "a.gz", "echo data > a"},
        {"gunzip", "p.gz", "d.gz", "a.gz", "a", "echo data > a && gzip a"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.applet);
        temp_dir dir;
        ASSERT_EQ(mkfifo((dir / r.fifo).c_str(), 0644), 0);
        ASSERT_EQ(mkdir((dir / r.directory).c_str(), 0755), 0);
        ASSERT_EQ(run_program({"sh", "-c", r.make_regular}, {.cwd = dir.path()}).status, 0);
        run_result result = run_applet(r.applet, {r.fifo, r.directory, r.regular}, {.cwd = dir.path()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(r.applet) + ": " + r.fifo + ": not a regular file - ignored\n" +
                                  r.applet + ": " + r.directory + ": not a regular file - ignored\n");
        struct stat st;
        EXPECT_TRUE(lstat((dir / r.fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_TRUE(lstat((dir / r.directory).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        EXPECT_TRUE(path_exists(dir / r.made));
        EXPECT_FALSE(path_exists(dir / r.regular));
        EXPECT_EQ(files_below(dir.path()).size(), 1u);
    }
}

TEST(Gzip, OutputTakesTheInputsModeAndRecordsItsTime)
{
    temp_dir dir;
    write_file(dir / "f", "data\n", 0666);
    write_file(dir / "x", "data\n", 0751);
    ASSERT_EQ(run_shell("touch -d @1000000000 f", {.cwd = dir.path()}).status, 0);
    mode_t old_umask = umask(027);
    run_result result = run_applet("gzip", {"f", "x"}, {.cwd = dir.path()});
    umask(old_umask);
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat f_st, x_st;
    ASSERT_EQ(stat((dir / "f.gz").c_str(), &f_st), 0);
    ASSERT_EQ(stat((dir / "x.gz").c_str(), &x_st), 0);
    EXPECT_EQ(f_st.st_mode & 07777, 0640u);
    EXPECT_EQ(x_st.st_mode & 07777, 0750u);
    // MTIME is the input's time, 1000000000 = 0x3b9aca00; the output itself
    // keeps the time it was made.
    EXPECT_EQ(read_file(dir / "f.gz").substr(4, 4), std::string("\x00\xca\x9a\x3b", 4));
    EXPECT_GT(f_st.st_mtime, 1000000000);
}

// MTIME holds the input's time only where there is one and it fits the
// field: 0 ("no time") for times before 1970 or from 2^32 seconds on, for
// input that is no regular file, and for every input under -n.
TEST(Gzip, HeaderTime)
{
    temp_dir dir;
    struct row {
        const char *what;
        const char *touch;          // the input's time, for touch -d
        std::vector<std::string> args;
        bool terminal;
        uint32_t mtime;
    };
    const row rows[] = {
        {"a file's time", "@1000000000", {"-c", "f"}, false, 1000000000u},
        {"the last time that fits", "@4294967295", {"-c", "f"}, false, 4294967295u},
        {"2^32 seconds", "@4294967296", {"-c", "f"}, false, 0},
        {"a later time", "@5000000000", {"-c", "f"}, false, 0},
        {"a second before 1970", "@-1", {"-c", "f"}, false, 0},
        {"long before 1970", "@-2147483649", {"-c", "f"}, false, 0},
        {"-n", "@1000000000", {"-nc", "f"}, false, 0},
        {"-n for standard input from the file", "@1000000000", {"-n"}, false, 0},
        {"standard input from the file", "@1000000000", {}, false, 1000000000u},
        {"a terminal", "@1000000000", {"-f"}, true, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(dir / "f", "data\n");
        ASSERT_EQ(run_program({"touch", "-d", r.touch, dir / "f"}).status, 0);
        std::string command = applet_command("gzip", dir.path());
        for (const std::string &arg : r.args)
            command += " " + arg;
        run_result packed = r.terminal ? run_applet("gzip", r.args, {.input = "data\n\x04", .stdin_terminal = true})
                                       : run_shell(command + " < f", {.cwd = dir.path()});
        ASSERT_EQ(packed.status, 0) << packed.err;
        ASSERT_GE(packed.out.size(), 8u);
        uint32_t mtime = 0;
        for (int i = 7; i >= 4; i--)
            mtime = mtime << 8 | static_cast<unsigned char>(packed.out[i]);
        EXPECT_EQ(mtime, r.mtime);
        EXPECT_EQ(gunzip_with_debian(packed.out), "data\n");
    }
}

// A new file takes the input's owner and group, and a set-ID bit only when
// they could both be given: root compressing or decompressing another user's
// set-user-ID file must not make a set-user-ID file of root, and a user who
// cannot give a file away gets none of its set-ID bits.
TEST(Gzip, OutputTakesTheInputsOwnerAndSetIdBitsOnlyWithIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    struct row {
        const char *applet;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool as_nobody;      // run as user and group 65534
        uid_t out_uid;
        gid_t out_gid;
        mode_t out_mode;
    };
    const row rows[] = {
        {"gzip", 65534, 65534, 04755, false, 65534, 65534, 04755},
        {"gzip", 4321, 8765, 02755, false, 4321, 8765, 02755},
        {"gzip", 65534, 65534, 06755, false, 65534, 65534, 06755},
        {"gzip", 0, 0, 06755, true, 65534, 65534, 0755},         // root's file, given to nobody
        {"gzip", 65534, 0, 06755, true, 65534, 65534, 0755},     // the owner kept, the group not
        {"gzip", 65534, 65534, 06711, true, 65534, 65534, 06711},
        {"gzip", 65534, 65534, 01644, false, 65534, 65534, 01644},
        {"gunzip", 65534, 65534, 04755, false, 65534, 65534, 04755},
        {"gunzip", 4321, 8765, 02755, false, 4321, 8765, 02755},
        {"gunzip", 65534, 65534, 06755, false, 65534, 65534, 06755},
        {"gunzip", 0, 0, 06755, true, 65534, 65534, 0755},
        {"gunzip", 65534, 0, 04755, true, 65534, 65534, 0755},
        {"gunzip", 65534, 65534, 06755, true, 65534, 65534, 06755},
    };
    mode_t old_umask = umask(022);
    for (const row &r : rows) {
        char what[80];
        snprintf(what, sizeof what, "%s on %u:%u %04o%s", r.applet, static_cast<unsigned>(r.uid),
                 static_cast<unsigned>(r.gid), static_cast<unsigned>(r.mode), r.as_nobody ? " as nobody" : "");
        SCOPED_TRACE(what);
        temp_dir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        bool packing = std::string(r.applet) == "gzip";
        const std::string in = packing ? "f" : "f.gz", out = packing ? "f.gz" : "f";
        write_file(dir / "f", "#!/bin/sh\necho hello\n");
        if (!packing) {
            ASSERT_EQ(run_shell("gzip f", {.cwd = dir.path()}).status, 0);
        }
        ASSERT_EQ(chown((dir / in).c_str(), r.uid, r.gid), 0);
        ASSERT_EQ(chmod((dir / in).c_str(), r.mode), 0);
        run_result result = run_applet(r.applet, {in}, {.cwd = dir.path(), .as_nobody = r.as_nobody});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        struct stat st;
        ASSERT_EQ(stat((dir / out).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, r.out_uid);
        EXPECT_EQ(st.st_gid, r.out_gid);
        EXPECT_EQ(st.st_mode & 07777, r.out_mode);
        EXPECT_FALSE(path_exists(dir / in));
        std::string data = read_file(dir / out);
        EXPECT_EQ(packing ? gunzip_with_debian(data) : data, "#!/bin/sh\necho hello\n");
    }
    umask(old_umask);
}

// Compressed data goes to a terminal only with -f; decompressed data goes
// there freely.
TEST(Gzip, CompressedDataIsNotWrittenToATerminal)
{
    temp_dir dir;
    write_file(dir / "f", "data\n");
    write_file(dir / "g", "data\n");
    ASSERT_EQ(run_shell("gzip -c f > f.gz", {.cwd = dir.path()}).status, 0);
    pseudo_terminal terminal;
    const std::string refusal = "gzip: compressed data not written to a terminal, use -f to force it\n";
    struct row {
        const char *applet;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string shown;   // what reaches the terminal; "gz" for a member
    };
    const row rows[] = {
        {"gzip", {"-c", "f"}, 1, refusal, ""},
        {"gzip", {"-c", "f", "f"}, 1, refusal, ""},
        {"gzip", {}, 1, refusal, ""},
        {"gzip", {"-"}, 1, refusal, ""},
        {"gzip", {"-cf", "f"}, 0, "", "gz"},
        {"gzip", {"-f"}, 0, "", "gz"},
        {"gzip", {"g"}, 0, "", ""},   // into g.gz
        {"gzip", {"-dc", "f.gz"}, 0, "", "data\r\n"},
        {"gunzip", {"-c", "f.gz"}, 0, "", "data\r\n"},
        {"zcat", {"f.gz"}, 0, "", "data\r\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.applet) + (r.args.empty() ? "" : " " + r.args[0]));
        run_result result =
            run_applet(r.applet, r.args, {.cwd = dir.path(), .no_stdin = true, .stdout_path = terminal.path()});
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.err, r.err);
        std::string shown = terminal.take_shown();
        EXPECT_EQ(r.shown == "gz" ? shown.substr(0, 3) : shown, r.shown == "gz" ? "\x1f\x8b\x08" : r.shown);
    }
    EXPECT_TRUE(path_exists(dir / "f"));
    EXPECT_EQ(gunzip_with_debian(read_file(dir / "g.gz")), "data\n");
}

// Files whose listing lines test GNU's arithmetic: members of every size
// class, stored blocks in front of the data so that ratios fall exactly on
// a half of the last digit (68.75, 6.25, -56.25, 86.25), empty data, several
// members, a .tgz, a name without a known suffix, and names of Debian's gzip.
const char *const listing_files_script = R"PY(
import struct, zlib, random
def member(data, empty_stored=0, name=b''):
    encoder = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = b'\x00\x00\x00\xff\xff' * empty_stored + encoder.compress(data) + encoder.flush()
    flags = 0x08 if name else 0
    header = b'\x1f\x8b\x08' + bytes([flags]) + b'\0\0\0\0\x00\x03' + (name + b'\0' if name else b'')
    return header + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
random.seed(7)
files = {
    'tie-up.gz': member(b'\0' * 16),                 # 68.75
    'tie-down.gz': member(b'\0' * 16, 2),            # 6.25
    'tie-negative.gz': member(b'\0' * 16, 4),        # -56.25
    'tie-big.gz': member(b'\0' * 80, 1),             # 86.25
    'empty-data.gz': member(b''),
    'named.gz': member(b'some text\n' * 30, 0, b'a-stored-name'),
    'three.tgz': member(b'x') + member(b'y' * 1000) + member(b'z' * 7),
    'no-suffix.bin': member(b'abc' * 100),
}
for i in range(12):
    data = bytes(random.randrange(random.choice([2, 16, 256])) for _ in range(random.choice([1, 3, 7, 50, 3000, 70000])))
    files['random-%02d.gz' % i] = member(data, random.randrange(3))
for name, stream in files.items():
    open(name, 'wb').write(stream)
)PY";

// -l against Debian's gzip -l on the same files: every line, byte for byte.
TEST(Gzip, ListingAsGnuPrintsIt)
{
    temp_dir dir;
    ASSERT_EQ(run_program({"python3", "-c", listing_files_script}, {.cwd = dir.path()}).status, 0);
    ASSERT_EQ(run_shell("printf 'hello\\n' > h && gzip -c h > h.gz && gzip -nc h > h-n.gz && : > e && gzip e && "
                        "head -c 200000 /dev/urandom > noise && gzip noise && printf 'plain' > plain.gz",
                        {.cwd = dir.path()})
                  .status,
              0);
    std::vector<std::string> singles = {"tie-up.gz", "tie-down.gz", "tie-negative.gz", "tie-big.gz", "empty-data.gz",
                                        "named.gz", "three.tgz", "no-suffix.bin", "h.gz", "h-n.gz", "e.gz",
                                        "noise.gz"};
    for (int i = 0; i < 12; i++)
        singles.push_back("random-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".gz");
    std::vector<std::vector<std::string>> command_lines;
    for (const std::string &name : singles)
        command_lines.push_back({name});
    command_lines.push_back(singles);
    command_lines.push_back({"h.gz", "three.tgz", "tie-up.gz"});   // the totals take the last one's header off
    command_lines.push_back({"tie-up.gz", "three.tgz"});           // ... none for several members
    command_lines.push_back({"h.gz", "missing.gz"});               // a missing operand leaves it
    command_lines.push_back({"h.gz", "plain.gz"});                 // an operand that fails sets it to 0
    command_lines.push_back({"plain.gz", "h.gz", "h-n.gz"});
    command_lines.push_back({"e.gz", "empty-data.gz"});            // nothing uncompressed: no totals
    command_lines.push_back({"-q", "h.gz", "h-n.gz"});             // no header, no totals
    command_lines.push_back({"-l"});                               // "-l -l": standard input, named "stdout"
    for (const std::vector<std::string> &args : command_lines) {
        std::string what;
        for (const std::string &arg : args)
            what += " " + arg;
        SCOPED_TRACE(what);
        std::vector<std::string> gnu_args = {"gzip", "-l"};
        gnu_args.insert(gnu_args.end(), args.begin(), args.end());
        run_options options{.input = read_file(dir / "h.gz"), .cwd = dir.path()};
        run_result gnu = run_program(gnu_args, options);
        for (const char *applet : {"gzip", "gunzip"}) {
            if (args[0] == "-q" && std::string(applet) == "gunzip")
                continue;
            std::vector<std::string> ours_args = {"-l"};
            ours_args.insert(ours_args.end(), args.begin(), args.end());
            run_result ours = run_applet(applet, ours_args, options);
            EXPECT_EQ(ours.out, gnu.out) << applet;
            EXPECT_EQ(ours.status != 0, gnu.status != 0) << applet << ": " << ours.err;
        }
    }
    // The listing creates and removes nothing, whatever else is asked.
    auto before = files_below(dir.path());
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-l", "-d", "h.gz"},
                                                  std::vector<std::string>{"-lk", "-9", "h.gz"},
                                                  std::vector<std::string>{"-lc", "h.gz"}}) {
        run_result listed = run_applet("gzip", args, {.cwd = dir.path()});
        EXPECT_EQ(listed.status, 0) << args[0] << ": " << listed.err;
        EXPECT_EQ(listed.out, "         compressed        uncompressed  ratio uncompressed_name\n"
                              "                 28                   6 -33.3% h\n");
    }
    expect_same_files(before, files_below(dir.path()));
}

TEST(Gzip, TerminalInputNeedsForce)
{
    run_result refused = run_applet("gzip", {}, {.input = "typed\n", .stdin_terminal = true});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "gzip: compressed data not read from terminal, use -f to force it\n");
    // Typed lines, then the end-of-file character.
    run_result forced = run_applet("gzip", {"-f"}, {.input = "typed line\n\x04", .stdin_terminal = true});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(gunzip_with_debian(forced.out), "typed line\n");
}

TEST(Gzip, OutputThatCannotBeWrittenWhole)
{
    temp_dir dir;
    std::string data = random_bytes(300000, 17);
    write_file(dir / "big", data);

    run_result full = run_applet("gzip", {"-c", "big"}, {.cwd = dir.path(), .stdout_path = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "gzip: short write\n");
    EXPECT_TRUE(read_file(dir / "big") == data);

    // A write past a file-size limit fails, whether SIGXFSZ came in at its
    // default or ignored: the partial big.gz goes.
    for (bool ignored : {false, true}) {
        run_options options{.cwd = dir.path(), .file_size_limit = 4096};
        if (ignored)
            options.ignored_signals = {SIGXFSZ};
        run_result limited = run_applet("gzip", {"big"}, options);
        EXPECT_EQ(limited.status, 1) << ignored;
        EXPECT_EQ(limited.err, "gzip: short write\n") << ignored;
        EXPECT_FALSE(path_exists(dir / "big.gz")) << ignored;
        EXPECT_TRUE(read_file(dir / "big") == data) << ignored;
    }
    // With -f over an existing big.gz the old file stays, and the new one
    // being written beside it goes.
    write_file(dir / "big.gz", "old");
    run_result forced = run_applet("gzip", {"-f", "big"}, {.cwd = dir.path(), .file_size_limit = 4096});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err, "gzip: short write\n");
    EXPECT_EQ(read_file(dir / "big.gz"), "old");
    EXPECT_EQ(files_below(dir.path()).size(), 2u);
    ASSERT_EQ(unlink((dir / "big.gz").c_str()), 0);

    // Input that cannot be read: the output made for it goes too.
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    run_result unreadable = run_applet("gzip", {"d"}, {.cwd = dir.path()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err, "");
    EXPECT_FALSE(path_exists(dir / "d.gz"));
}

// A member whose input fails leaves nothing of itself in the output of the
// next operand: with -c both go to the one standard output, which then holds
// the next operand's member alone.
TEST(Gzip, FailedOperandLeavesNothingInTheNextOne)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    write_file(dir / "a", sample_data(5000, 2));
    run_result alone = run_applet("gzip", {"-c", "a"}, {.cwd = dir.path()});
    ASSERT_EQ(alone.status, 0) << alone.err;
    run_result both = run_applet("gzip", {"-c", "d", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err, "gzip: read error: Is a directory\n");
    EXPECT_TRUE(both.out == alone.out);
}

// A close of the output that fails (as on a file system that reports a
// failed write only there) fails the operand: the output goes, the input
// stays.
TEST(Gzip, FailedCloseOfTheOutputFailsTheOperand)
{
    if (!takes_preloaded_library())
        GTEST_SKIP() << "the executable under test cannot take a preloaded library";
    struct row {
        const char *applet, *input, *output;
    };
    for (const row &r : {row{"gzip", "a", "a.gz"}, row{"gunzip", "b.gz", "b"}}) {
        SCOPED_TRACE(r.applet);
        temp_dir dir;
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
        std::string data = sample_data(3000, 5);
        write_file(dir / "a", data);
        write_file(dir / "b.gz", run_program({"gzip", "-c"}, {.input = data}).out);
        run_result result = run_applet(r.applet, {r.input},
                                       {.env = failing_close_env(std::string(real) + "/" + r.output), .cwd = dir.path()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(r.applet) + ": close failed: Input/output error\n");
        EXPECT_FALSE(path_exists(dir / r.output));
        EXPECT_TRUE(path_exists(dir / r.input));
    }
}

} // namespace
