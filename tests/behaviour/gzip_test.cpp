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
#include <ctype.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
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

// Each level is a search of its own (no two neighbours write the same
// stream), and of several levels given the last one counts, as GNU's gzip
// has it: in separate words, in clusters, as --fast and --best, and with
// -d (which accepts and ignores them).
TEST(Gzip, EachLevelIsItsOwnAndTheLastGivenCounts)
{
    temp_dir dir;
    std::string text;
    for (const auto &[name, data] : files_below(std::string(STROVEK_SOURCE_DIR) + "/codecs"))
        text += data;
    write_file(dir / "in", text);
    auto compressed = [&](const std::vector<std::string> &levels) {
        std::vector<std::string> args = levels;
        args.insert(args.end(), {"-c", "in"});
        run_result r = run_applet("gzip", args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    std::string by_level[10];
    by_level[0] = compressed({});
    for (int level = 1; level <= 9; level++) {
        by_level[level] = compressed({"-" + std::to_string(level)});
        // The deflate data after the ten header bytes, whose XFL differs too.
        EXPECT_NE(by_level[level].substr(10), by_level[level - 1].substr(10))
            << "-" << level << " against " << level - 1;
    }
    const std::pair<std::vector<std::string>, int> rows[] = {
        {{"-1", "-9"}, 9},         {{"-9", "-1"}, 1},           {{"-3", "-5", "-2"}, 2},
        {{"-42"}, 2},              {{"-19"}, 9},                {{"-91"}, 1},
        {{"-9c1"}, 1},             {{"-2", "--fast"}, 1},       {{"--fast", "-2"}, 2},
        {{"--best", "--fast"}, 1}, {{"--fast", "--best"}, 9},   {{"-1", "--best", "-f"}, 9},
        {{"-5", "-v", "-q", "-4"}, 4},
    };
    for (const auto &[levels, level] : rows) {
        const std::string ours = compressed(levels);
        EXPECT_TRUE(ours == by_level[level]) << levels[0] << " ... gives -" << level;
        // GNU's gzip marks the level that counts the same way in XFL.
        std::vector<std::string> args{"gzip"};
        args.insert(args.end(), levels.begin(), levels.end());
        args.insert(args.end(), {"-c", "in"});
        run_result gnu = run_program(args, {.cwd = dir.path()});
        ASSERT_EQ(gnu.status, 0) << gnu.err;
        ASSERT_GT(ours.size(), 8u);
        EXPECT_EQ(ours[8], gnu.out[8]) << levels[0] << " ... XFL";
    }
    // With -d the levels are accepted in any order, and change nothing.
    write_file(dir / "z.gz", by_level[1]);
    run_result decoded = run_applet("gzip", {"-d", "-9", "-1", "-c", "z.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == text);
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


// The lazy levels on a tar of many tiny files (headers, a few bytes each,
// zero padding) stay near zlib's size at the same level: a lazy step that
// stopped at short matches lost 11-13% there at -5 and -6.
TEST(Gzip, MiddleLevelsOnATarOfTinyFiles)
{
    temp_dir dir;
    ASSERT_EQ(run_shell("mkdir t && for d in 0 1 2; do mkdir t/dir$d; for f in $(seq 1000); do "
                        "head -c $(( (d * 1000 + f) % 64 + 1 )) /dev/zero | tr '\\0' x > t/dir$d/file$f; done; done && "
                        "tar --format=ustar --mtime=@0 --owner=0 --group=0 -cf in t",
                        {.cwd = dir.path()})
                  .status,
              0);
    for (int level : {5, 6}) {
        const std::string option = "-" + std::to_string(level);
        run_result ours = run_applet("gzip", {option, "-c", "in"}, {.cwd = dir.path()});
        ASSERT_EQ(ours.status, 0) << ours.err;
        run_result zlib = run_program(
            {"python3", "-c", "import sys, zlib; print(len(zlib.compress(open('in', 'rb').read(), int(sys.argv[1]))))",
             std::to_string(level)},
            {.cwd = dir.path()});
        ASSERT_EQ(zlib.status, 0) << zlib.err;
        const size_t theirs = std::stoul(zlib.out);
        EXPECT_LE(ours.out.size(), theirs + theirs * 3 / 100) << option << " against zlib's " << theirs;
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
        {"a name with a gzip suffix", {"x.gz", "a"}, 0, "gzip: x.gz already has .gz suffix -- unchanged\n",
         {{"a.gz", a_data}}, {"a"}},
        {"-f compresses it again", {"-f", "x.gz"}, 0, "", {{"x.gz.gz", "already compressed\n"}}, {"x.gz"}},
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
    EXPECT_EQ(tested.err, "gzip: bad.gz: invalid magic\n");
    EXPECT_TRUE(path_exists(dir / "good.gz") && path_exists(dir / "bad.gz"));

    // gzip -d and -t parse gzip's letters, so -q and the levels come with
    // them; gunzip's letters have neither.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-dcq", "good.gz"},
                                                  std::vector<std::string>{"-t", "-9", "good.gz"},
                                                  std::vector<std::string>{"-d", "--best", "-c", "good.gz"}}) {
        run_result accepted = run_applet("gzip", args, {.cwd = dir.path()});
        EXPECT_EQ(accepted.status, 0) << args[0] << ": " << accepted.err;
        EXPECT_EQ(accepted.out, args[0] == "-t" ? "" : "aaa\nbbb\n") << args[0];
    }
    // An unknown letter and -h show the usage, as --help does.
    for (const char *applet : {"gzip", "gunzip", "zcat"}) {
        std::string usage = expected_usage(sv_banner, applet, help_texts_from_file()[applet]);
        for (const char *option : {"-x", "-h"}) {
            run_result refused = run_applet(applet, {option, "good.gz"}, {.cwd = dir.path()});
            EXPECT_EQ(refused.status, 1) << applet << " " << option;
            EXPECT_EQ(refused.out, "") << applet << " " << option;
            ASSERT_GE(refused.err.size(), usage.size()) << applet << " " << option;
            EXPECT_EQ(refused.err.substr(refused.err.size() - usage.size()), usage) << applet << " " << option;
        }
    }
    EXPECT_TRUE(path_exists(dir / "good.gz"));
}

// Each applet's help lists exactly the letters it accepts (besides -h, the
// help itself): those of the synopsis and of the lines "-X ..." (with
// "1..9" for the levels), each tried on the executable before --version.
TEST(Gzip, HelpListsTheAcceptedLetters)
{
    for (const char *applet : {"gzip", "gunzip", "zcat"}) {
        SCOPED_TRACE(applet);
        const std::string help = help_texts_from_file()[applet];
        std::string listed;
        for (size_t at = 0; (at = help.find('-', at)) != std::string::npos; at++) {
            if (at != 0 && help[at - 1] != '[' && help[at - 1] != '\t')
                continue;
            for (size_t i = at + 1; i < help.size() && help[i] != ']' && help[i] != '\t' && help[i] != ' '; i++) {
                if (help.compare(i, 4, "1..9") == 0) {
                    listed += "123456789";
                    i += 3;
                } else {
                    listed += help[i];
                }
            }
        }
        for (char letter = '0'; letter <= 'z'; letter++) {
            if (!isalnum(static_cast<unsigned char>(letter)) || letter == 'h')
                continue;
            // A letter that takes an argument takes "--version" as its own;
            // a refused one is named in the scanner's complaint about an
            // option (glibc's and musl's words differ).
            run_result r = run_applet(applet, {std::string("-") + letter, "--version"}, {.no_stdin = true});
            const bool accepted = r.err.substr(0, r.err.find('\n')).find("option") == std::string::npos;
            EXPECT_EQ(accepted, listed.find(letter) != std::string::npos) << "-" << letter << ": " << r.err;
        }
    }
}

// Members are compared by their data: GNU's headers hold a name.
std::string as_data(const std::string &bytes)
{
    return bytes.compare(0, 2, "\x1f\x8b") == 0 ? gunzip_with_debian(bytes) : bytes;
}

// Inputs that a pass making a file refuses, decided from the file it opened:
// a symbolic link and a file with other links (unless -f), a directory, a
// device or FIFO, and set-ID or sticky files (even with -f). Each is named,
// stays as it was, and the next operand runs. Every row is run through
// Debian's gzip on the same tree too, and gives the same messages and files,
// except the rows marked: GNU takes a sticky file with -f.
TEST(Gzip, InputsThatAreRefused)
{
    auto prepare = [](const temp_dir &dir) {
        ASSERT_EQ(run_shell("set -e; echo data > p; ln -s p lnk; echo linked > hl; ln hl hl2; mkdir dd; mkfifo ff; "
                            "for f in su sg st; do echo $f > $f; done; chmod 4755 su; chmod 2755 sg; chmod 1644 st; "
                            "gzip -c p > a.gz; for f in hl su sg st; do gzip -c $f > $f.gz; done; ln -s a.gz lnk.gz; ln hl.gz hl2.gz; "
                            "mkdir dd.gz; mkfifo ff.gz; chmod 4755 su.gz; chmod 2755 sg.gz; chmod 1644 st.gz",
                            {.cwd = dir.path()})
                      .status,
                  0);
    };
    struct row {
        const char *applet;
        std::vector<std::string> args;
        const char *differs = nullptr;   // our messages where GNU's differ
    };
    const row rows[] = {
        {"gzip", {"-k", "lnk", "hl", "dd", "ff", "su", "sg", "st", "p"}},
        {"gzip", {"-kf", "lnk", "hl", "dd", "ff", "su", "sg"}},
        {"gzip", {"-kf", "st", "p"}, "gzip: st has the sticky bit set - file ignored\n"},
        {"gzip", {"-c", "lnk", "hl", "dd", "su", "sg", "st"}},
        {"gunzip", {"-k", "lnk.gz", "hl.gz", "dd.gz", "ff.gz", "su.gz", "sg.gz", "st.gz", "a.gz"}},
        {"gunzip", {"-kf", "lnk.gz", "hl.gz", "dd.gz", "ff.gz", "su.gz", "sg.gz"}},
        {"gunzip", {"-kf", "st.gz", "a.gz"}, "gunzip: st.gz has the sticky bit set - file ignored\n"},
        {"gunzip", {"-c", "lnk.gz", "hl.gz", "dd.gz", "su.gz", "sg.gz", "st.gz"}},
        {"zcat", {"dd.gz", "su.gz", "a.gz"}},
    };
    for (const row &r : rows) {
        std::string what = r.applet;
        for (const std::string &arg : r.args)
            what += " " + arg;
        SCOPED_TRACE(what);
        temp_dir ours_dir, gnu_dir;
        prepare(ours_dir);
        prepare(gnu_dir);
        const std::string sticky_gz = read_file(ours_dir / "st.gz"), sticky = read_file(ours_dir / "st");
        run_result ours = run_applet(r.applet, r.args, {.cwd = ours_dir.path()});
        std::vector<std::string> gnu_args = {"gzip"};
        if (std::string(r.applet) != "gzip")
            gnu_args.push_back(std::string(r.applet) == "zcat" ? "-dc" : "-d");
        gnu_args.insert(gnu_args.end(), r.args.begin(), r.args.end());
        run_result gnu = run_program(gnu_args, {.cwd = gnu_dir.path()});
        EXPECT_NE(ours.status, 0);
        EXPECT_TRUE(gnu.status != 0 || r.differs);
        EXPECT_TRUE(as_data(ours.out) == as_data(gnu.out)) << ours.out.size() << " bytes out";
        if (r.differs) {
            EXPECT_EQ(ours.err, r.differs);
            EXPECT_TRUE(read_file(ours_dir / "st.gz") == sticky_gz && read_file(ours_dir / "st") == sticky);
            continue;
        }
        // GNU's lines begin "gzip: " whatever it stands for.
        std::string gnu_err;
        for (size_t at = 0; at < gnu.err.size();) {
            size_t end = gnu.err.find('\n', at);
            std::string line = gnu.err.substr(at, end - at + 1);
            gnu_err += line.compare(0, 6, "gzip: ") == 0 ? r.applet + line.substr(4) : line;
            at = end + 1;
        }
        // ELOOP in the words of the executable's C library: musl's differ
        // from glibc's.
        std::string ours_err = ours.err;
        for (size_t at; (at = ours_err.find("Symbolic link loop")) != std::string::npos;)
            ours_err.replace(at, 18, "Too many levels of symbolic links");
        EXPECT_EQ(ours_err, gnu_err);
        auto ours_files = files_below(ours_dir.path()), gnu_files = files_below(gnu_dir.path());
        for (auto *files : {&ours_files, &gnu_files})
            for (auto &[name, data] : *files)
                data = as_data(data);
        expect_same_files(gnu_files, ours_files);
        struct stat st;
        const std::string suffix = std::string(r.applet) == "gzip" ? "" : ".gz";
        EXPECT_TRUE(lstat((ours_dir / ("lnk" + suffix)).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_TRUE(lstat((ours_dir / ("ff" + suffix)).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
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
    // MTIME is the input's time, 1000000000 = 0x3b9aca00, and so is the
    // output's own, as GNU's.
    EXPECT_EQ(read_file(dir / "f.gz").substr(4, 4), std::string("\x00\xca\x9a\x3b", 4));
    EXPECT_EQ(f_st.st_mtime, 1000000000);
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

// A new file takes the input's owner and group where the process may give
// them, else the group alone, through its descriptor; its mode is the
// input's less the umask, also when -f writes it under a temporary name. Root
// gives files away; a second user (nobody, also in group 4321) keeps what it
// may: the group of an input owned by root, its own group for a group it is
// not in.
TEST(Gzip, OutputTakesTheInputsOwnerAndMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    struct row {
        uid_t uid;
        gid_t gid;
        bool as_nobody;
        uid_t out_uid;
        gid_t out_gid;
    };
    const row rows[] = {
        {65534, 65534, false, 65534, 65534},
        {4321, 8765, false, 4321, 8765},
        {0, 4321, true, 65534, 4321},        // the owner refused, the group given
        {65534, 4321, true, 65534, 4321},
        {0, 0, true, 65534, 65534},          // neither: the creator's
    };
    const mode_t old_umask = umask(027);
    for (const row &r : rows) {
        for (const char *applet : {"gzip", "gunzip"}) {
            for (bool force : {false, true}) {
                char what[80];
                snprintf(what, sizeof what, "%s%s on %u:%u%s", applet, force ? " -f" : "", static_cast<unsigned>(r.uid),
                         static_cast<unsigned>(r.gid), r.as_nobody ? " as nobody" : "");
                SCOPED_TRACE(what);
                temp_dir dir;
                ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
                const bool packing = std::string(applet) == "gzip";
                const std::string in = packing ? "f" : "f.gz", out = packing ? "f.gz" : "f";
                write_file(dir / "f", "#!/bin/sh\necho hello\n");
                if (!packing) {
                    ASSERT_EQ(run_shell("gzip f", {.cwd = dir.path()}).status, 0);
                }
                if (force)
                    write_file(dir / out, "old");
                ASSERT_EQ(chown((dir / in).c_str(), r.uid, r.gid), 0);
                ASSERT_EQ(chmod((dir / in).c_str(), 0666), 0);
                std::string command = applet_command(applet, dir.path()) + (force ? " -f " : " ") + in;
                if (r.as_nobody)
                    command = "setpriv --reuid=nobody --regid=nogroup --groups=4321 " + command;
                run_result result = run_shell(command, {.cwd = dir.path()});
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");
                struct stat st;
                ASSERT_EQ(stat((dir / out).c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, r.out_uid);
                EXPECT_EQ(st.st_gid, r.out_gid);
                EXPECT_EQ(st.st_mode & 07777, 0640u);
                EXPECT_FALSE(path_exists(dir / in));
                std::string data = read_file(dir / out);
                EXPECT_EQ(packing ? gunzip_with_debian(data) : data, "#!/bin/sh\necho hello\n");
                EXPECT_EQ(files_below(dir.path()).size(), 1u);
            }
        }
    }
    umask(old_umask);
}

// A second user who may write to the directory swaps the input, as fast as
// it can, between a file of its own and a symbolic link to root's file (a
// set-user-ID program, a secret), while root runs the commands there: no run
// may leave a set-ID output, an output of root's data that the user owns or
// may read, or one of the user's data that root owns. A bounded number of
// runs; the old loop (a look at the name, then an open of it) failed within
// a few dozen.
TEST(Gzip, SwappedInputNeverGivesASetIdOrForeignOutput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user";
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root_data = "#!/bin/sh\necho root\n", secret = "the secret\n", user_data = "the user's\n";
    ASSERT_EQ(mkdir((dir / "r").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "w").c_str(), 0777), 0);
    write_file(dir / "r/secret", secret, 0600);
    write_file(dir / "r/suid.gz", run_program({"gzip", "-c"}, {.input = root_data}).out);
    ASSERT_EQ(chmod((dir / "r/suid.gz").c_str(), 04755), 0);
    const std::string user_gz = run_program({"gzip", "-c"}, {.input = user_data}).out;
    const std::string w = dir / "w";

    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || chdir(w.c_str()) != 0)
            _exit(1);
        for (;;) {
            for (const auto &[name, target, data] : {std::tuple{"x.gz", "../r/suid.gz", &user_gz},
                                                     std::tuple{"f", "../r/secret", &user_data}}) {
                unlink(".l");
                if (symlink(target, ".l") == 0)
                    rename(".l", name);
                int fd = open(".o", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    ssize_t written = write(fd, data->data(), data->size());
                    close(fd);
                    if (written == static_cast<ssize_t>(data->size()))
                        rename(".o", name);
                }
            }
        }
    }
    struct row {
        const char *applet, *option, *input, *output;
    };
    const row rows[] = {
        {"gunzip", "-k", "x.gz", "x"}, {"gunzip", "-kf", "x.gz", "x"},
        {"gzip", "-k", "f", "f.gz"},   {"gzip", "-kf", "f", "f.gz"},
    };
    int outputs = 0;
    for (int run = 0; run < 60 && !HasFailure(); run++) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.applet) + " " + r.option);
            run_applet(r.applet, {r.option, r.input}, {.cwd = w});
            const std::string out = w + "/" + r.output;
            struct stat st;
            if (lstat(out.c_str(), &st) != 0)
                continue;
            outputs++;
            std::string data = read_file(out);
            if (std::string(r.applet) == "gzip")
                data = gunzip_with_debian(data);
            EXPECT_EQ(st.st_mode & 07000, 0u);
            if (data == user_data) {
                EXPECT_EQ(st.st_uid, 65534u);
            } else {
                EXPECT_TRUE(data == root_data || data == secret) << data;
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_mode & (data == secret ? 0077 : 0022), 0u);
            }
            unlink(out.c_str());
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_GT(outputs, 0);
}

// The same second user swaps the directory of the operand, between its own
// and a symbolic link to root's directory that holds files of the same
// names, while root compresses and decompresses there. Each run works in
// one of the two, the one the name led to when it was opened (the loop works
// relative to the directory it opened first): root's data never lands in the
// user's directory, nor the user's in root's, and in root's directory a file
// is only ever replaced by its own result.
TEST(Gzip, SwappedDirectoryNeverMixesTheFiles)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user";
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "r").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "w").c_str(), 0777), 0);
    const std::string user_data = "the user's\n", root_f = "root's f\n", root_g = "root's g\n";
    const std::string user_gz = run_program({"gzip", "-c"}, {.input = user_data}).out;
    const std::string root_g_gz = run_program({"gzip", "-c"}, {.input = root_g}).out;
    auto reset_root_files = [&] {
        for (const char *name : {"f", "f.gz", "g", "g.gz"})
            unlink((dir / "r/" + name).c_str());
        write_file(dir / "r/f", root_f);
        write_file(dir / "r/g.gz", root_g_gz);
    };
    reset_root_files();
    const std::string w = dir / "w";

    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || chdir(w.c_str()) != 0 ||
            mkdir("sub", 0755) != 0)
            _exit(1);
        int own = open("sub", O_RDONLY | O_DIRECTORY);
        for (;;) {
            // Its own f and g.gz back in its directory, and root's outputs gone.
            for (const auto &[name, data] : {std::pair{"f", &user_data}, std::pair{"g.gz", &user_gz}}) {
                int fd = openat(own, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    if (write(fd, data->data(), data->size()) < 0)
                        _exit(1);
                    close(fd);
                }
            }
            unlinkat(own, "f.gz", 0);
            unlinkat(own, "g", 0);
            rename("sub", "away");
            if (symlink("../r", "sub") == 0)
                unlink("sub");
            rename("away", "sub");
        }
    }
    // What a directory holds, the members decoded.
    auto decoded_below = [](const std::string &root) {
        auto files = files_below(root);
        for (auto &[name, data] : files)
            data = as_data(data);
        return files;
    };
    const std::map<std::string, std::string> root_states[] = {
        {{"f", root_f}, {"g.gz", root_g}},
        {{"f.gz", root_f}, {"g.gz", root_g}},
        {{"f", root_f}, {"g", root_g}},
    };
    int in_root = 0, in_own = 0;
    for (int run = 0; run < 100 && !HasFailure(); run++) {
        for (const char *applet : {"gzip", "gunzip"}) {
            SCOPED_TRACE(applet);
            run_applet(applet, {std::string(applet) == "gzip" ? "sub/f" : "sub/g.gz"}, {.cwd = w});
            // The swapper holds still while the directories are looked at.
            int stopped;
            kill(swapper, SIGSTOP);
            if (waitpid(swapper, &stopped, WUNTRACED) != swapper || !WIFSTOPPED(stopped)) {
                ADD_FAILURE() << "the swapper did not stop";
                break;
            }
            auto root_now = decoded_below(dir / "r");
            bool known = false;
            for (const auto &state : root_states)
                known |= root_now == state;
            EXPECT_TRUE(known) << "root's directory: " << root_now.size() << " files";
            in_root += root_now != root_states[0];
            for (const auto &[name, data] : decoded_below(w)) {
                EXPECT_NE(data, root_f) << name;
                EXPECT_NE(data, root_g) << name;
                in_own += name == "sub/f.gz" || name == "away/f.gz" || name == "sub/g" || name == "away/g";
            }
            reset_root_files();
            kill(swapper, SIGCONT);
        }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_GT(in_root + in_own, 0);
}

// The offset of descriptor fd in process pid, or -1.
long long descriptor_offset(pid_t pid, int fd)
{
    std::string info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    return info.compare(0, 4, "pos:") == 0 ? atoll(info.c_str() + 4) : -1;
}

// SIGINT, SIGTERM or SIGHUP in the middle of the work removes the partial
// output (or the temporary file of -f, leaving the old output), keeps the
// input, and ends the process by that signal. A signal the process was
// started with ignored stays ignored. The middle is found without timing:
// the process is stopped again and again until its input's offset is
// inside the input, and the signal is sent while it is stopped.
TEST(Gzip, InterruptedRunRemovesWhatItMade)
{
    temp_dir data_dir, links;
    const std::string plain = random_bytes(24 << 20, 5);
    write_file(data_dir / "big", plain);
    ASSERT_EQ(run_shell("gzip -1 -c big > big.gz", {.cwd = data_dir.path()}).status, 0);
    const std::string packed = read_file(data_dir / "big.gz");
    struct row {
        const char *applet, *option, *input;
        int signal;
        bool ignored;
    };
    const row rows[] = {
        {"gzip", "-v", "big", SIGINT, false},      {"gzip", "-f", "big", SIGTERM, false},
        {"gunzip", "-v", "big.gz", SIGHUP, false}, {"gunzip", "-f", "big.gz", SIGINT, false},
        {"gzip", "-v", "big", SIGHUP, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.applet) + " " + r.option + " " + strsignal(r.signal) + (r.ignored ? " ignored" : ""));
        const bool packing = std::string(r.applet) == "gzip";
        const std::string &input_data = packing ? plain : packed;
        const std::string output = packing ? "big.gz" : "big";
        const std::string command = "exec " + applet_command(r.applet, links.path()) + " " + r.option + " " + r.input;
        int status = 0;
        bool caught = false;
        for (int attempt = 0; attempt < 3 && !caught; attempt++) {
            temp_dir dir;
            write_file(dir / r.input, input_data);
            if (std::string(r.option) == "-f")
                write_file(dir / output, "old");
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int null_fd = open("/dev/null", O_RDONLY);
                if (null_fd < 0 || dup2(null_fd, 0) != 0 || chdir(dir.path().c_str()) != 0)
                    _exit(127);
                for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
                    signal(signal_number, r.ignored && signal_number == r.signal ? SIG_IGN : SIG_DFL);
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            for (;;) {
                kill(pid, SIGSTOP);
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
                if (!WIFSTOPPED(status))
                    break;   // finished before it was caught
                long long offset = descriptor_offset(pid, 0);
                if (offset > 0 && offset < static_cast<long long>(input_data.size())) {
                    caught = true;
                    kill(pid, r.signal);
                    kill(pid, SIGCONT);
                    ASSERT_EQ(waitpid(pid, &status, 0), pid);
                    break;
                }
                kill(pid, SIGCONT);
                usleep(500);
            }
            if (!caught)
                continue;
            auto files = files_below(dir.path());
            if (r.ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(files.size(), 1u);
                EXPECT_TRUE(gunzip_with_debian(files[output]) == plain);
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << status;
            EXPECT_TRUE(files[r.input] == input_data);
            if (std::string(r.option) == "-f") {
                EXPECT_EQ(files[output], "old");
            }
            EXPECT_EQ(files.size(), std::string(r.option) == "-f" ? 2u : 1u);
        }
        EXPECT_TRUE(caught) << "the run always ended before it was caught";
    }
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

// Names in the listing are shown as tar's listings show them, control bytes
// escaped; GNU's gzip -l prints them raw, so this row differs from it.
TEST(Gzip, ListingShowsNamesEscaped)
{
    temp_dir dir;
    const std::string name = "e\x1b[2J\r.gz";
    write_file(dir / name, run_program({"gzip", "-nc"}, {.input = "hello\n"}).out);
    for (const char *applet : {"gzip", "gunzip"}) {
        run_result r = run_applet(applet, {"-l", name}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << applet << ": " << r.err;
        EXPECT_EQ(r.out, "         compressed        uncompressed  ratio uncompressed_name\n"
                         "                 26                   6 -33.3% e\\033[2J\\r\n")
            << applet;
    }
}

// A member of more than 4 GiB: its ISIZE holds the size modulo 2^32, the
// listing the size decoded, as GNU's does. The member is built cheaply: a
// zero byte, then matches of length 258 at distance 1 in a fixed-code block,
// whose codes repeat every 13 bytes; its CRC is that of 4294977859 zeros.
TEST(Gzip, ListingOfAMemberBeyond4GiB)
{
    temp_dir dir;
    ASSERT_EQ(run_program({"python3", "-c", R"PY(
import struct
class Bits:
    def __init__(s): s.acc = 0; s.n = 0; s.out = bytearray()
    def put(s, value, n):                 # fields go in from their low bit
        s.acc |= value << s.n; s.n += n
        while s.n >= 8: s.out.append(s.acc & 0xff); s.acc >>= 8; s.n -= 8
    def code(s, code, n):                 # Huffman codes from their high bit
        s.put(int(format(code, '0%db' % n)[::-1], 2), n)
def match(b): b.code(0xc5, 8); b.code(0, 5)   # length code 285 (258), distance code 0 (1)
head = Bits(); head.put(1, 1); head.put(1, 2); head.code(0x30, 8); match(head)   # BFINAL, BTYPE 01, literal 0
repeat = Bits()
for _ in range(8): match(repeat)
tail = Bits(); tail.code(0, 7); tail.put(0, 1)   # end of block, padding
chunks = 2080900
size = 1 + 258 + chunks * 8 * 258
assert head.n == 0 and repeat.n == 0 and size == 4294977859
with open('big.gz', 'wb') as f:
    f.write(b'\x1f\x8b\x08\x00\0\0\0\0\x00\x03' + bytes(head.out))
    f.write(bytes(repeat.out) * chunks)
    f.write(bytes(tail.out) + struct.pack('<II', 0x29281aa1, size & 0xffffffff))
)PY"},
                          {.cwd = dir.path()})
                  .status,
              0);
    // What Debian's gzip 1.12 prints for it (it takes some 30 times as long
    // over it, so it is not run here).
    run_result ours = run_applet("gzip", {"-l", "big.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, "         compressed        uncompressed  ratio uncompressed_name\n"
                        "           27051722          4294977859  99.4% big\n");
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
    EXPECT_EQ(full.err, "gzip: big: short write\n");
    EXPECT_TRUE(read_file(dir / "big") == data);

    // A write past a file-size limit fails, whether SIGXFSZ came in at its
    // default or ignored: the partial big.gz goes.
    for (bool ignored : {false, true}) {
        run_options options{.cwd = dir.path(), .file_size_limit = 4096};
        if (ignored)
            options.ignored_signals = {SIGXFSZ};
        run_result limited = run_applet("gzip", {"big"}, options);
        EXPECT_EQ(limited.status, 1) << ignored;
        EXPECT_EQ(limited.err, "gzip: big: short write\n") << ignored;
        EXPECT_FALSE(path_exists(dir / "big.gz")) << ignored;
        EXPECT_TRUE(read_file(dir / "big") == data) << ignored;
    }
    // With -f over an existing big.gz the old file stays, and the new one
    // being written beside it goes.
    write_file(dir / "big.gz", "old");
    run_result forced = run_applet("gzip", {"-f", "big"}, {.cwd = dir.path(), .file_size_limit = 4096});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err, "gzip: big: short write\n");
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
// the next operand's member alone. /proc/self/mem opens as a regular file
// whose first read fails.
TEST(Gzip, FailedOperandLeavesNothingInTheNextOne)
{
    if (under_emulator())
        GTEST_SKIP() << "the emulator serves /proc/self/mem itself";
    temp_dir dir;
    write_file(dir / "a", sample_data(5000, 2));
    run_result alone = run_applet("gzip", {"-c", "a"}, {.cwd = dir.path()});
    ASSERT_EQ(alone.status, 0) << alone.err;
    run_result both = run_applet("gzip", {"-c", "/proc/self/mem", "a"}, {.cwd = dir.path()});
    EXPECT_EQ(both.status, 1);
    // The system's words are the executable's C library's (musl: "I/O error").
    EXPECT_TRUE(both.err == "gzip: /proc/self/mem: read error: Input/output error\n" ||
                both.err == "gzip: /proc/self/mem: read error: I/O error\n")
        << both.err;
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

namespace {

// A small tree as scripts meet it: plain files, a compressed one, a
// symbolic link, a file under a second suffix, and members that store a
// name (Debian's gzip stores one). Every file has the time 1000000000;
// the member of n.gz records "orig" and 1100000000.
const char *const script_tree = R"SH(set -e
mkdir -p t/sub
printf 'hello hello hello hello\n' > a
touch -d @1000000000 a
printf 'hello hello hello hello\n' > t/x
printf 'hello hello hello hello\n' > t/sub/y
gzip -nc a > t/z.gz
ln -s x t/link
gzip -c a > b.zz
printf 'stored\n' > orig && touch -d @1100000000 orig && gzip -c orig > n.gz && rm orig
python3 -c "
import gzip
for stored, out in ((b'../../up', 'up.gz'), (b'..', 'dots.gz'), (b'a', 'same.gz')):
    g = gzip.compress(b'from the archive\n', mtime=1200000000)
    flags = g[3] | 8
    open(out, 'wb').write(g[:3] + bytes([flags]) + g[4:10] + stored + b'\0' + g[10:])
"
touch -h -d @1000000000 a b.zz n.gz up.gz dots.gz same.gz t t/* t/sub t/sub/*
)SH";

struct script_outcome {
    int status;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files; // path: data as read back, and its time
};

script_outcome run_script_line(const std::string &applet, const std::vector<std::string> &args, bool debian)
{
    temp_dir dir;
    EXPECT_EQ(run_shell(script_tree, {.cwd = dir.path()}).status, 0);
    run_result r;
    if (debian) {
        std::vector<std::string> argv{applet};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(argv, {.env = {"TZ=UTC0"}, .cwd = dir.path(), .no_stdin = true});
    } else {
        r = run_applet(applet, args, {.cwd = dir.path(), .no_stdin = true});
    }
    // GNU's messages begin "gzip: " under every name; ours with the applet's.
    std::string err;
    for (size_t at = 0; at < r.err.size();) {
        size_t end = r.err.find('\n', at);
        end = end == std::string::npos ? r.err.size() : end + 1;
        std::string message = r.err.substr(at, end - at);
        if (debian && message.rfind("gzip: ", 0) == 0)
            message = applet + message.substr(4);
        // The C library's words for ELOOP: glibc's, as Debian's gzip has them.
        const std::string musl_loop = "Symbolic link loop";
        if (size_t loop = message.find(musl_loop); !debian && loop != std::string::npos)
            message.replace(loop, musl_loop.size(), "Too many levels of symbolic links");
        err += message;
        at = end;
    }
    script_outcome o{r.status, as_data(r.out), err, {}};
    for (const auto &[path, bytes] : files_below(dir.path())) {
        struct stat st;
        EXPECT_EQ(stat((dir / path).c_str(), &st), 0);
        o.files[path] = as_data(bytes) + " @" + std::to_string(st.st_mtime);
    }
    return o;
}

} // namespace

// Command lines of packaging and backup scripts, run with our applets and
// Debian's gzip on the same tree: the same files with the same data and
// times, the same output, the same messages and success or failure (GNU
// fails some with status 2, a warning, where ours gives 1). The rows with
// ours_err differ from GNU's there, as the comment says.
TEST(Gzip, ScriptCommandLinesAsDebian)
{
    struct row {
        const char *applet;
        std::vector<std::string> args;
        const char *ours_err = nullptr; // our messages where they differ from GNU's
        bool other_files = false;       // the files left differ
        bool other_status = false;      // one fails, the other does not
    };
    const row rows[] = {
        {"gzip", {"-r", "t"}},
        {"gzip", {"-rv", "t"}},
        {"gzip", {"--recursive", "--keep", "--suffix=.zz", "t"}},
        {"gzip", {"-rq", "t/"}},
        {"gzip", {"-r", "a", "t/x"}},
        {"gzip", {"-v", "a"}},
        {"gzip", {"-kv", "a"}},
        {"gzip", {"-9v", "a"}},
        // Level 1 is a search of our own: the same lines with another ratio.
        {"gzip", {"--fast", "--verbose", "a", "t/x"}, "a:\t "},
        // The compressed size is not known on a pipe.
        {"gzip", {"-cv", "a"}, "a:\t -- replaced with stdout\n"},
        {"gzip", {"-S", ".zz", "a"}},
        {"gzip", {"-S", "_y", "-v", "t/x"}},
        {"gzip", {"-n", "a"}},
        {"gzip", {"-N", "-k", "a"}},
        {"gzip", {"t/z.gz"}},
        {"gzip", {"-q", "t/z.gz"}},
        {"gzip", {"-S", ".zz", "b.zz"}},
        {"gzip", {"-dq", "t/z.gz"}},
        {"gzip", {"-d", "-1", "t/z.gz"}},
        {"gzip", {"-d", "--best", "-v", "t/z.gz"}},
        {"gzip", {"-t", "t/z.gz", "n.gz"}},
        {"gzip", {"-tv", "t/z.gz", "n.gz"}},
        {"gzip", {"-lv", "t/z.gz", "n.gz"}},
        {"gzip", {"-lvq", "n.gz"}},
        {"gzip", {"-lqv", "n.gz"}},
        {"gzip", {"-qv", "a"}},
        {"gzip", {"-vq", "t/z.gz"}},
        {"gunzip", {"-nN", "n.gz"}},
        {"gunzip", {"-Nn", "n.gz"}, nullptr, true}, // as without -N
        {"gzip", {"-lr", "t"}},
        {"gzip", {"-tr", "t", "a"}},
        {"gunzip", {"-lr", "--suffix=.zz", ".", "t"}},
        {"gzip", {"-S", "", "a"}, "gzip: invalid suffix ''\n"}, // then the help, as every usage error
        {"gunzip", {"-r", "t"}},
        {"gunzip", {"-rv", "t"}, "gunzip: t/x: unknown suffix - ignored\n"},
        {"gunzip", {"-q", "-9", "t/z.gz"}},
        {"gunzip", {"-S", ".zz", "b.zz"}},
        {"gunzip", {"--suffix=.zz", "-v", "b.zz", "t/z.gz"}},
        {"gunzip", {"-N", "n.gz"}},
        {"gunzip", {"--name", "-v", "n.gz"}},
        {"gunzip", {"-N", "up.gz"}},
        // GNU takes ".." as the name and fails on the directory; ours
        // takes the name less its suffix.
        {"gunzip", {"-Nf", "dots.gz"}, "", true, true},
        // Without -N the output takes the header's time, GNU's the input's.
        {"gunzip", {"n.gz"}, nullptr, true},
        {"gunzip", {"-lv", "n.gz"}},
        {"zcat", {"-S", ".zz", "b.zz"}},
        // The words for input that is not gzip (GNU's: "not in gzip format").
        {"zcat", {"-r", "t"}, "zcat: t/x: invalid magic\n"},
        {"zcat", {"-q", "-N", "n.gz"}},
        // The stored name "a" is taken; GNU's words for it.
        {"gunzip", {"-N", "same.gz"}, "gunzip: can't open 'a': File exists\n"},
    };
    for (const row &r : rows) {
        std::string line = r.applet;
        for (const std::string &arg : r.args)
            line += " " + arg;
        SCOPED_TRACE(line);
        script_outcome ours = run_script_line(r.applet, r.args, false);
        script_outcome theirs = run_script_line(r.applet, r.args, true);
        EXPECT_EQ(ours.status != 0, (theirs.status != 0) != r.other_status) << ours.err << theirs.err;
        EXPECT_EQ(ours.out, theirs.out);
        if (r.other_files)
            EXPECT_NE(ours.files, theirs.files);
        else
            EXPECT_EQ(ours.files, theirs.files);
        if (r.ours_err) {
            EXPECT_EQ(ours.err.substr(0, strlen(r.ours_err)), r.ours_err);
            EXPECT_NE(ours.err, theirs.err);
        } else {
            EXPECT_EQ(ours.err, theirs.err);
        }
    }
}

// -r over a tree 400 directories deep, there and back, with at most 16
// open descriptors.
TEST(Gzip, RecursiveOverADeepTreeWithFewDescriptors)
{
    constexpr int depth = 400;
    temp_dir dir;
    std::string path = dir / "deep";
    std::map<std::string, std::string> plain;
    for (int level = 0; level < depth; level++) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        const std::string data = "level " + std::to_string(level) + "\n";
        write_file(path + "/f", data);
        plain[path.substr(dir.path().size() + 1) + "/f"] = data;
        path += "/d";
    }
    auto few = [&](const std::string &applet) {
        return run_shell("ulimit -n 16; exec " + applet_command(applet, dir.path()) + " -r deep", {.cwd = dir.path()});
    };
    run_result packed = few("gzip");
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::map<std::string, std::string> unpacked;
    for (const auto &[name, bytes] : files_below(dir.path())) {
        ASSERT_EQ(name.substr(name.size() - 5), "/f.gz");
        unpacked[name.substr(0, name.size() - 3)] = gunzip_with_debian(bytes);
    }
    EXPECT_EQ(unpacked, plain);
    run_result back = few("gunzip");
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(files_below(dir.path()), plain);
}

// As a user who may not enter every directory: what is out of reach is
// named, the rest is compressed, the run fails; as Debian's gzip does it.
TEST(Gzip, RecursiveAsAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as nobody";
    auto prepare = [](const temp_dir &dir) {
        ASSERT_EQ(run_shell("set -e; mkdir -p d/open d/locked; echo a > d/open/a; echo b > d/locked/b; echo c > d/c;"
                            "chown -R nobody:nogroup d; chown root:root d/locked; chmod 700 d/locked;"
                            "chmod 755 .",
                            {.cwd = dir.path()})
                      .status,
                  0);
    };
    temp_dir ours_dir, theirs_dir;
    prepare(ours_dir);
    prepare(theirs_dir);
    run_result ours = run_applet("gzip", {"-r", "d"}, {.cwd = ours_dir.path(), .as_nobody = true});
    run_result theirs = run_program({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "gzip", "-r", "d"},
                                    {.cwd = theirs_dir.path()});
    EXPECT_EQ(ours.status, 1);
    EXPECT_NE(theirs.status, 0);
    EXPECT_EQ(ours.err, theirs.err);
    std::map<std::string, std::string> ours_files, theirs_files;
    for (const auto &[name, bytes] : files_below(ours_dir.path()))
        ours_files[name] = as_data(bytes);
    for (const auto &[name, bytes] : files_below(theirs_dir.path()))
        theirs_files[name] = as_data(bytes);
    EXPECT_EQ(ours_files, theirs_files);
    EXPECT_TRUE(ours_files.count("d/open/a.gz") && ours_files.count("d/c.gz"));
}

// gzip -lv and gunzip -lv against Debian's gzip (in UTC): the method, the
// last member's CRC and the .gz file's own time, around leap days, the
// epoch, and before it; several members; standard input.
TEST(Gzip, VerboseListingAsDebian)
{
    temp_dir dir;
    ASSERT_EQ(run_shell(R"SH(set -e
printf 'hello\n' > h; gzip -c h > one.gz; printf 'other\n' | gzip -n >> one.gz
printf '' | gzip -n > empty.gz
n=0
for when in '1960-02-29 13:07' '1969-12-31 23:59:59' '1970-01-01 00:00' '2000-02-29 23:59' '2000-03-01 00:01' \
            '2100-02-28 10:10' '2106-02-07 06:28:16' '2400-02-29 23:59:59'; do
    n=$((n + 1)); gzip -c h > t$n.gz; touch -d "$when UTC" t$n.gz
done
)SH",
                        {.cwd = dir.path()})
                  .status,
              0);
    const std::vector<std::vector<std::string>> lines = {
        {"gzip", "-lv", "one.gz", "empty.gz", "t1.gz", "t2.gz", "t3.gz", "t4.gz", "t5.gz", "t6.gz", "t7.gz", "t8.gz"},
        {"gunzip", "-lv", "one.gz"},
        {"gzip", "--list", "--verbose", "empty.gz"},
    };
    for (const std::vector<std::string> &line : lines) {
        SCOPED_TRACE(line[1] + " " + line[2]);
        run_result ours = run_applet(line[0], {line.begin() + 1, line.end()}, {.cwd = dir.path()});
        std::vector<std::string> debian = line;
        debian[0] = "gzip";
        run_result theirs = run_program(debian, {.env = {"TZ=UTC0"}, .cwd = dir.path()});
        EXPECT_EQ(ours.status, theirs.status) << ours.err;
        EXPECT_EQ(ours.out, theirs.out);
    }
    // Standard input: the time of the file it is.
    run_result ours = run_shell(applet_command("gzip", dir.path()) + " -lv < one.gz", {.cwd = dir.path()});
    run_result theirs = run_shell("TZ=UTC0 gzip -lv < one.gz", {.cwd = dir.path()});
    EXPECT_EQ(ours.out, theirs.out);
}

// Testing a tree with -N looks at names only: standard input, tested after
// it, is read whole by its own pass.
TEST(Gzip, TestingATreeLeavesStandardInputToItsOwnPass)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
    write_file(dir / "t/p.gz", run_program({"gzip", "-c"}, {.input = "packed\n"}).out);
    run_result r = run_applet("gzip", {"-tvrN", "t", "-"},
                              {.input = run_program({"gzip", "-c"}, {.input = "piped\n"}).out, .cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "t/p.gz:\t OK\n OK\n");
}
