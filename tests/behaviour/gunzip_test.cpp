// gunzip and zcat on the built executable: streams of the peers, the file
// loop's names, modes, times and failures.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <map>
#include <signal.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Writes NAME.gz files from Python: each member's header fields are chosen
// here, so that every flag of RFC 1952 section 2.3.1 is met.
const char *const build_members_script = R"PY(
import struct, sys, zlib
def member(data, flags=0, mtime=0, extra=b'', name=b'', comment=b''):
    header = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', mtime) + b'\x00\x03'
    if flags & 0x04: header += struct.pack('<H', len(extra)) + extra     # FEXTRA
    if flags & 0x08: header += name + b'\0'                              # FNAME
    if flags & 0x10: header += comment + b'\0'                           # FCOMMENT
    if flags & 0x02: header += struct.pack('<H', zlib.crc32(header) & 0xffff)  # FHCRC
    encoder = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = encoder.compress(data) + encoder.flush()
    return header + body + struct.pack('<II', zlib.crc32(data), len(data) & 0xffffffff)
data = open('plain', 'rb').read()
half = len(data) // 2
out = {
    'all-flags': member(data, 0x1f, 1234567890, b'AB\x04\x00abcd', b'plain', b'a comment'),
    'comment-only': member(data, 0x10, 0, comment=b'only a comment'),
    'extra-only': member(data, 0x04, 0, extra=b'x' * 300),
    'name-and-hcrc': member(data, 0x0a, 0, name=b'other-name'),
    'two-members': member(data[:half], 0, 111) + member(data[half:], 0x08, 222, name=b'b'),
    'empty-member-first': member(b'') + member(data),
    'trailing-zeros': member(data) + b'\0' * 1000,
}
for name, stream in out.items():
    open(name + '.gz', 'wb').write(stream)
)PY";

// plain: the data; a set of gzip files of it written by the peers.
std::vector<std::string> make_peer_streams(const temp_dir &dir)
{
    // 150000 + 256 + 70000 = 220256 bytes, several times the 32768 bytes that a deflate match can
    // reach back, with a run of zero bytes between the two samples. The file must exist before the
    // commands below, which all read it from this directory.
    write_file(dir / "plain", sample_data(150000, 7) + std::string(256, '\0') + sample_data(70000, 8));
    // Every level of Debian's gzip; two of its members back to back.
    std::string shell = "for level in 1 2 3 4 5 6 7 8 9; do gzip -$level -c plain > gzip-$level.gz || exit 1; done && "
                        "gzip -nc plain > gzip-n.gz && "
                        "{ head -c 100000 plain | gzip -9c && tail -c +100001 plain | gzip -1c; } > gzip-concat.gz && "
                        "if command -v libdeflate-gzip >/dev/null; then libdeflate-gzip -12 -c plain > libdeflate.gz; fi && "
                        "python3 -c 'import gzip; open(\"python.gz\",\"wb\").write(gzip.compress(open(\"plain\",\"rb\").read()))' && "
                        "if command -v pigz >/dev/null; then pigz -c plain > pigz.gz; pigz -11c plain > pigz-11.gz; fi";
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. The caller therefore goes on after a failure here, and streams that were not written
    // fail there.
    EXPECT_EQ(run_shell(shell, {.cwd = dir.path()}).status, 0);
    EXPECT_EQ(run_program({"python3", "-c", build_members_script}, {.cwd = dir.path()}).status, 0);
    // Names without ".gz", which is also what gunzip is to call its output. The last seven must
    // match the keys of the Python script's table.
    std::vector<std::string> names = {"gzip-n",        "gzip-concat", "python",      "all-flags",
                                      "comment-only",  "extra-only",  "name-and-hcrc", "two-members",
                                      "empty-member-first", "trailing-zeros"};
    for (int level = 1; level <= 9; level++)
        names.push_back("gzip-" + std::to_string(level));
    // The shell skips this tool where it is not installed, so the file itself tells whether there
    // is a stream to test.
    if (path_exists(dir / "libdeflate.gz"))
        names.push_back("libdeflate");
    // Both pigz streams are written in the same branch of the shell command, so the first one
    // stands for the pair.
    if (path_exists(dir / "pigz.gz")) {
        names.push_back("pigz");
        names.push_back("pigz-11");
    }
    return names;
}

// Reads each stream in the ways that leave the compressed file in place first, and unpacks it to a
// file last, because that run removes it.
TEST(Gunzip, DecodesWhatThePeersWrite)
{
    temp_dir dir;
    std::vector<std::string> names = make_peer_streams(dir);
    std::string plain = read_file(dir / "plain");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string gz = name + ".gz";
        // zcat from the file and from a pipe, and gunzip -c.
        run_result from_file = run_applet("zcat", {gz}, {.cwd = dir.path()});
        EXPECT_EQ(from_file.status, 0) << from_file.err;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 220256 bytes,
        // as EXPECT_EQ would.
        EXPECT_TRUE(from_file.out == plain);
        // Without an operand zcat reads standard input, so here it has no file name or suffix to
        // go by.
        run_result from_pipe = run_applet("zcat", {}, {.input = read_file(dir / gz)});
        EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
        EXPECT_TRUE(from_pipe.out == plain);
        run_result to_stdout = run_applet("gunzip", {"-c", gz}, {.cwd = dir.path()});
        EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_TRUE(to_stdout.out == plain);
        // With -c the input has to stay, and the run below needs it as its operand.
        EXPECT_TRUE(path_exists(dir / gz));
        // gunzip to the file, which replaces the compressed one.
        run_result to_file = run_applet("gunzip", {gz}, {.cwd = dir.path()});
        EXPECT_EQ(to_file.status, 0) << to_file.err;
        EXPECT_EQ(to_file.out, "");
        // The output is named after the operand, not after the header: name-and-hcrc.gz stores
        // "other-name" but must become name-and-hcrc.
        EXPECT_TRUE(read_file(dir / name) == plain);
        EXPECT_FALSE(path_exists(dir / gz));
    }
}

// Files changed by a run: name -> contents, or nullopt for removed.
using file_changes = std::map<std::string, std::optional<std::string>>;

// A test failure unless the files below root are those of before with the
// changes made, and no others.
void expect_changed_files(const std::string &root, std::map<std::string, std::string> expected,
                          const file_changes &changed)
{
    // Turns the files of before into those wanted after the run. A value adds or overwrites an
    // entry, nullopt drops it, and dropping a name that is not there does nothing.
    for (const auto &[name, contents] : changed) {
        if (contents)
            expected[name] = *contents;
        else
            expected.erase(name);
    }
    // Entries that the changes do not mention keep their old contents in expected, so an altered
    // input or a leftover partial output fails the test as well.
    expect_same_files(expected, files_below(root));
}

TEST(Gunzip, FileLoop)
{
    // Every row starts from these files. a.gz records its own time in the header.
    const std::string a_data = "the a file\n", b_data = sample_data(5000, 2);
    auto prepare = [&](const temp_dir &dir) {
        write_file(dir / "a", a_data);
        write_file(dir / "b", b_data);
        ASSERT_EQ(run_shell("touch -d @1000000000 a && gzip a && gzip -n b && cp b.gz b.tgz && cp b.gz .gz && "
                            "cp b.gz c.txt && cp b.gz A.GZ && mkdir dir.d && cp b.gz dir.d/file && "
                            "printf 'PK\\003\\004 not gzip' > bad.gz && printf '\\037' > one.gz && "
                            "cp b.gz crc.gz && printf 'X' | dd of=crc.gz bs=1 seek=$(($(stat -c %s b.gz) - 8)) conv=notrunc 2>/dev/null && "
                            "head -c 100 b.gz > cut.gz && cp b.gz dir.d/x.gz && echo old > b && mkdir kept && "
                            "for f in bad crc cut; do cp $f.gz kept && echo old > kept/$f; done && "
                            "mkdir kept/dir && cp b.gz kept/dir.gz && cp b.gz lnk.gz && ln -s b.tgz lnk",
                            {.cwd = dir.path()})
                      .status,
                  0);
    };
    struct row {
        const char *what;
        const char *applet;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        file_changes changed;
    };
    const row rows[] = {
        {"FILE.gz becomes FILE", "gunzip", {"a.gz"}, 0, "", "", {{"a.gz", {}}, {"a", a_data}}},
        {"a path", "gunzip", {"dir.d/x.gz"}, 0, "", "", {{"dir.d/x.gz", {}}, {"dir.d/x", b_data}}},
        {"FILE.tgz becomes FILE.tar", "gunzip", {"b.tgz"}, 0, "", "", {{"b.tgz", {}}, {"b.tar", b_data}}},
        {"-n -d change nothing; -v tells", "gunzip", {"-v", "-n", "-d", "a.gz"}, 0, "",
         "a.gz:\t-18.2% -- replaced with a\n", {{"a.gz", {}}, {"a", a_data}}},
        {"unknown suffix", "gunzip", {"c.txt"}, 1, "", "gunzip: c.txt: unknown suffix - ignored\n", {}},
        {"suffixes without case", "gunzip", {"A.GZ"}, 0, "", "", {{"A.GZ", {}}, {"A", b_data}}},
        {"the last '.' is in the directory part", "gunzip", {"dir.d/file"}, 1, "",
         "gunzip: dir.d/file: unknown suffix - ignored\n", {}},
        {"\".gz\" alone asks for an empty name", "gunzip", {".gz"}, 1, "",
         "gunzip: can't open '': No such file or directory\n", {}},
        {"the output exists", "gunzip", {"b.gz"}, 1, "", "gunzip: can't open 'b': File exists\n", {}},
        {"-f replaces the output", "gunzip", {"-f", "b.gz"}, 0, "", "", {{"b.gz", {}}, {"b", b_data}}},
        // The old output goes only when the new one is complete.
        {"-f keeps the output when the input is not gzip", "gunzip", {"-f", "kept/bad.gz"}, 1, "",
         "gunzip: kept/bad.gz: invalid magic\n", {}},
        {"-f keeps the output when the trailer is bad", "gunzip", {"-f", "kept/crc.gz"}, 1, "",
         "gunzip: kept/crc.gz: crc error\ngunzip: kept/crc.gz: error inflating\n", {}},
        {"-f keeps the output when the input is cut", "gunzip", {"-f", "kept/cut.gz", "b.gz"}, 1, "",
         "gunzip: kept/cut.gz: unexpected end of file\ngunzip: kept/cut.gz: error inflating\n", {{"b.gz", {}}, {"b", b_data}}},
        {"-f does not replace a directory", "gunzip", {"-f", "kept/dir.gz"}, 1, "",
         "gunzip: kept/dir: Is a directory\n", {}},
        {"-f replaces a link, not what it names", "gunzip", {"-f", "lnk.gz"}, 0, "", "",
         {{"lnk.gz", {}}, {"lnk", b_data}}},
        {"-k keeps the input", "gunzip", {"-k", "a.gz", "b.tgz"}, 0, "", "", {{"a", a_data}, {"b.tar", b_data}}},
        {"-k keeps a failed input too", "gunzip", {"-k", "crc.gz"}, 1, "", "gunzip: crc.gz: crc error\ngunzip: crc.gz: error inflating\n",
         {}},
        {"no signature", "gunzip", {"bad.gz"}, 1, "", "gunzip: bad.gz: invalid magic\n", {}},
        {"shorter than the signature", "gunzip", {"one.gz"}, 1, "", "gunzip: one.gz: unexpected end of file\n", {}},
        {"damaged trailer", "gunzip", {"crc.gz"}, 1, "", "gunzip: crc.gz: crc error\ngunzip: crc.gz: error inflating\n", {}},
        {"cut member", "gunzip", {"cut.gz"}, 1, "",
         "gunzip: cut.gz: unexpected end of file\ngunzip: cut.gz: error inflating\n", {}},
        {"a missing operand between two good ones", "gunzip", {"a.gz", "missing.gz", "dir.d/x.gz"}, 1, "",
         "gunzip: missing.gz: No such file or directory\n",
         {{"a.gz", {}}, {"a", a_data}, {"dir.d/x.gz", {}}, {"dir.d/x", b_data}}},
        {"a bad operand does not stop the next", "gunzip", {"crc.gz", "a.gz"}, 1, "",
         "gunzip: crc.gz: crc error\ngunzip: crc.gz: error inflating\n", {{"a.gz", {}}, {"a", a_data}}},
        {"-c writes every operand in order", "gunzip", {"-c", "a.gz", "b.gz", "a.gz"}, 0, a_data + b_data + a_data, "",
         {}},
        {"zcat", "zcat", {"a.gz", "b.gz"}, 0, a_data + b_data, "", {}},
        {"zcat takes -f and -c", "zcat", {"-f", "-c", "a.gz"}, 0, a_data, "", {}},
        {"-t tests without writing", "gunzip", {"-t", "a.gz", "b.gz"}, 0, "", "", {}},
        {"-t over -c", "gunzip", {"-ct", "a.gz"}, 0, "", "", {}},
        {"zcat -t", "zcat", {"-t", "a.gz"}, 0, "", "", {}},
        {"-t reports every bad operand", "gunzip", {"-t", "crc.gz", "a.gz", "bad.gz"}, 1, "",
         "gunzip: crc.gz: crc error\ngunzip: crc.gz: error inflating\ngunzip: bad.gz: invalid magic\n", {}},
        {"-c with a bad operand between", "zcat", {"a.gz", "bad.gz", "a.gz"}, 1, a_data + a_data,
         "zcat: bad.gz: invalid magic\n", {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        prepare(dir);
        auto before = files_below(dir.path());
        run_result result = run_applet(r.applet, r.args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, r.status);
        EXPECT_TRUE(result.out == r.out) << result.out.size() << " bytes out";
        EXPECT_EQ(result.err, r.err);
        expect_changed_files(dir.path(), before, r.changed);
    }
}

// The suffixes of GNU gzip, without case: gunzip strips them (".tgz" and
// ".taz" become ".tar"), gzip leaves such files alone unless -f. Each row
// against Debian's gzip on the same files: the same messages and files.
TEST(Gunzip, SuffixesAsGnu)
{
    const std::vector<std::string> names = {"a.gz", "b.GZ", "c-gz", "d.z", "e.Z", "f-z", "g_z", "h.tgz", "i.TAZ",
                                            "j.txt", "k.gzip"};
    auto prepare = [&](const temp_dir &dir) {
        for (const std::string &name : names)
            write_file(dir / name, run_program({"gzip", "-nc"}, {.input = name + "\n"}).out);
    };
    struct row {
        const char *applet;
        std::vector<std::string> args;
    };
    std::vector<row> rows = {{"gunzip", {}}, {"gzip", {"-k"}}, {"gzip", {"-kf", "b.GZ", "h.tgz"}}};
    rows[0].args = names;
    rows[1].args.insert(rows[1].args.end(), names.begin(), names.end());
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.applet) + " " + r.args[0]);
        temp_dir ours_dir, gnu_dir;
        prepare(ours_dir);
        prepare(gnu_dir);
        run_result ours = run_applet(r.applet, r.args, {.cwd = ours_dir.path()});
        std::vector<std::string> gnu_args = {"gzip"};
        if (std::string(r.applet) == "gunzip")
            gnu_args.push_back("-d");
        gnu_args.insert(gnu_args.end(), r.args.begin(), r.args.end());
        run_result gnu = run_program(gnu_args, {.cwd = gnu_dir.path()});
        // GNU's lines begin "gzip: "; its status for a name left alone is 0.
        std::string gnu_err = gnu.err;
        for (size_t at = 0; (at = gnu_err.find("gzip: ", at)) != std::string::npos; at += 6)
            if (at == 0 || gnu_err[at - 1] == '\n')
                gnu_err.replace(at, 6, std::string(r.applet) + ": ");
        // Where the words differ: ours has one dash before "ignored".
        for (size_t at; (at = gnu_err.find("unknown suffix -- ignored")) != std::string::npos;)
            gnu_err.replace(at + 15, 2, "-");
        EXPECT_EQ(ours.err, gnu_err);
        // A name gzip leaves alone is no failure (GNU's status 0).
        EXPECT_EQ(ours.status != 0, gnu.status != 0);
        auto ours_files = files_below(ours_dir.path()), gnu_files = files_below(gnu_dir.path());
        for (auto *files : {&ours_files, &gnu_files})
            for (auto &[name, data] : *files)
                if (data.compare(0, 2, "\x1f\x8b") == 0)
                    data = run_program({"gzip", "-dc"}, {.input = data}).out;
        expect_same_files(gnu_files, ours_files);
    }
}

// A bad operand among good ones is reported by its name, and the next
// operand runs; the status is 1 at the end. Bad here: a directory, an empty
// file, one byte, text, a damaged trailer and a cut member.
TEST(Gunzip, BadOperandsAmongGoodOnes)
{
    const std::string a_data = "the a file\n";
    temp_dir dir;
    write_file(dir / "a", a_data);
    ASSERT_EQ(run_shell("gzip -k a && mkdir dd && : > e.gz && printf '\\037' > one.gz && echo text > text && "
                        "gzip -c /etc/passwd > crc.gz && printf 'X' | dd of=crc.gz bs=1 seek=$(($(stat -c %s crc.gz) - 8)) "
                        "conv=notrunc 2>/dev/null && head -c 20 crc.gz > cut.gz",
                        {.cwd = dir.path()})
                  .status,
              0);
    const std::string listed = run_program({"gzip", "-l", "a.gz", "a.gz"}, {.cwd = dir.path()}).out;
    const std::string bad = ": dd is a directory -- ignored\n";
    struct row {
        const char *applet;
        std::vector<std::string> args;
        std::string out, err;
    };
    const row rows[] = {
        {"zcat",
         {"dd", "a.gz", "e.gz", "a.gz", "one.gz", "a.gz", "text", "a.gz"},
         a_data + a_data + a_data + a_data,
         "zcat: dd is a directory -- ignored\nzcat: e.gz: unexpected end of file\n"
         "zcat: one.gz: unexpected end of file\nzcat: text: invalid magic\n"},
        {"gunzip",
         {"-t", "crc.gz", "a.gz", "dd", "cut.gz", "e.gz", "a.gz"},
         "",
         "gunzip: crc.gz: crc error\ngunzip: crc.gz: error inflating\ngunzip: dd is a directory -- ignored\n"
         "gunzip: cut.gz: unexpected end of file\ngunzip: cut.gz: error inflating\n"
         "gunzip: e.gz: unexpected end of file\n"},
        {"gzip",
         {"-l", "one.gz", "a.gz", "dd", "text", "a.gz"},
         listed,
         "gzip: one.gz: unexpected end of file\ngzip: dd is a directory -- ignored\ngzip: text: invalid magic\n"},
        {"gzip", {"-c", "dd", "a"}, "gz", "gzip: dd is a directory -- ignored\n"},
    };
    auto before = files_below(dir.path());
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.applet) + " " + r.args[0]);
        run_result result = run_applet(r.applet, r.args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, r.err);
        if (r.out == "gz")
            EXPECT_EQ(run_program({"gzip", "-dc"}, {.input = result.out}).out, a_data);
        else
            EXPECT_TRUE(result.out == r.out) << result.out;
    }
    expect_same_files(before, files_below(dir.path()));
    // Into files: the empty one stays, the good one is decompressed.
    ASSERT_EQ(unlink((dir / "a").c_str()), 0);
    run_result files = run_applet("gunzip", {"e.gz", "one.gz", "a.gz"}, {.cwd = dir.path()});
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(files.err, "gunzip: e.gz: unexpected end of file\ngunzip: one.gz: unexpected end of file\n");
    EXPECT_TRUE(path_exists(dir / "e.gz") && path_exists(dir / "one.gz") && !path_exists(dir / "e"));
    EXPECT_EQ(read_file(dir / "a"), a_data);
    EXPECT_FALSE(path_exists(dir / "a.gz"));
}

// Header fields that a reader may not ignore, against Debian's gzip on the
// same files: a header CRC (FHCRC) is checked, and a member with a reserved
// FLG bit (0x20, 0x40, 0x80) is refused, also as a second member after a
// good one, whose data stays written.
TEST(Gunzip, HeaderChecksAsGnu)
{
    temp_dir dir;
    ASSERT_EQ(run_program({"python3", "-c", R"PY(
import struct, zlib
def member(data, flags=0, hcrc_flip=0):
    header = b'\x1f\x8b\x08' + bytes([flags]) + b'\0\0\0\0\x00\x03' + (b'name\0' if flags & 0x08 else b'')
    if flags & 0x02:
        header += struct.pack('<H', (zlib.crc32(header) & 0xffff) ^ hcrc_flip)
    e = zlib.compressobj(6, zlib.DEFLATED, -15)
    return header + e.compress(data) + e.flush() + struct.pack('<II', zlib.crc32(data), len(data))
files = {'hcrc': member(b'hi\n', 0x0a), 'hcrc-wrong': member(b'hi\n', 0x02, 1),
         'hcrc-wrong-high': member(b'hi\n', 0x0a, 0x8000), 'second-hcrc-wrong': member(b'one\n') + member(b'hi\n', 0x02, 4),
         'flag-20': member(b'hi\n', 0x20), 'flag-40': member(b'hi\n', 0x48), 'flag-80': member(b'hi\n', 0x80),
         'second-flag-20': member(b'one\n') + member(b'hi\n', 0x20), 'text-bit': member(b'hi\n', 0x01)}
for name, stream in files.items():
    open(name + '.gz', 'wb').write(stream)
)PY"},
                          {.cwd = dir.path()})
                  .status,
              0);
    const std::string mismatch = ": header checksum mismatch\n", refused = " -- not supported\n";
    struct row {
        const char *name;
        std::string err;   // ours, after "zcat: NAME.gz"; each failure adds "error inflating"
    };
    const row rows[] = {
        {"hcrc", ""},
        {"text-bit", ""},
        {"hcrc-wrong", mismatch},
        {"hcrc-wrong-high", mismatch},
        {"second-hcrc-wrong", mismatch},
        {"flag-20", ": flags 0x20" + refused},
        {"flag-40", ": flags 0x40" + refused},
        {"flag-80", ": flags 0x80" + refused},
        {"second-flag-20", ": flags 0x20" + refused},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string gz = std::string(r.name) + ".gz";
        run_result ours = run_applet("zcat", {gz}, {.cwd = dir.path()});
        run_result gnu = run_program({"gzip", "-dc", gz}, {.cwd = dir.path()});
        EXPECT_EQ(ours.status != 0, gnu.status != 0) << gnu.err;
        EXPECT_EQ(ours.out, gnu.out);
        EXPECT_EQ(ours.err, r.err.empty() ? "" : "zcat: " + gz + r.err + "zcat: " + gz + ": error inflating\n");
    }
}

// After the last member zero bytes are padding; any other byte makes the
// operand fail (it may be a damaged member). With -f, a result on standard
// output (or -t) takes input that is not gzip, and the bytes after the last
// member, as they are. Rows without a created file are also run through
// Debian's gzip, which must give the same data and succeed or fail alike.
TEST(Gunzip, WhatFollowsTheLastMemberAndInputThatIsNotGzip)
{
    const std::string a_data = "the a file\n", b_data = sample_data(5000, 2), plain = "plain text\n";
    auto prepare = [&](const temp_dir &dir) {
        write_file(dir / "a", a_data);
        write_file(dir / "b", b_data);
        write_file(dir / "plain", plain);
        write_file(dir / "text.gz", plain);
        write_file(dir / "empty", "");
        write_file(dir / "x", "x");
        // damaged.gz: a.gz and b.gz, b's second signature byte changed.
        ASSERT_EQ(run_shell("gzip -c a > a.gz && gzip -c b > b.gz && cat a.gz b.gz > ab.gz && "
                            "cp ab.gz damaged.gz && printf '\\214' | dd of=damaged.gz bs=1 "
                            "seek=$(($(stat -c %s a.gz) + 1)) conv=notrunc 2>/dev/null && "
                            "{ cat a.gz; head -c 70000 /dev/zero; } > padded.gz && { cat a.gz; printf x; } > one.gz",
                            {.cwd = dir.path()})
                      .status,
                  0);
    };
    const std::string garbage = ": trailing garbage ignored\n";
    struct row {
        const char *what;
        const char *applet;
        std::vector<std::string> args;
        int status;
        std::string out;    // "DAMAGED-REST" stands for the bytes of damaged.gz after a.gz
        std::string err;
        file_changes changed;
        const char *stdin_file = nullptr;
    };
    const row rows[] = {
        {"a damaged second member", "gunzip", {"damaged.gz"}, 1, "", "gunzip: damaged.gz" + garbage, {}},
        {"the same with -f", "gunzip", {"-f", "damaged.gz"}, 1, "", "gunzip: damaged.gz" + garbage, {}},
        {"one byte after the member", "gunzip", {"one.gz"}, 1, "", "gunzip: one.gz" + garbage, {}},
        {"zero padding", "gunzip", {"padded.gz"}, 0, "", "", {{"padded.gz", {}}, {"padded", a_data}}},
        {"two good members", "gunzip", {"ab.gz"}, 0, "", "", {{"ab.gz", {}}, {"ab", a_data + b_data}}},
        {"to standard output the data before stays", "zcat", {"damaged.gz", "a.gz"}, 1, a_data + a_data,
         "zcat: damaged.gz" + garbage, {}},
        {"-t", "gunzip", {"-t", "one.gz", "padded.gz"}, 1, "", "gunzip: one.gz" + garbage, {}},
        {"zcat -f: the bytes after the last member as they are", "zcat", {"-f", "damaged.gz"}, 0,
         a_data + "DAMAGED-REST", "", {}},
        {"zcat -f: zero padding too", "zcat", {"-f", "one.gz"}, 0, a_data + "x", "", {}},
        {"zcat -f: plain files", "zcat", {"-f", "plain", "a.gz", "empty", "x", "ab.gz"}, 0,
         plain + a_data + "x" + a_data + b_data, "", {}},
        {"gunzip -cf", "gunzip", {"-cf", "plain"}, 0, plain, "", {}},
        {"gzip -cdf", "gzip", {"-cdf", "plain"}, 0, plain, "", {}},
        {"-tf", "gunzip", {"-tf", "plain", "one.gz"}, 0, "", "", {}},
        {"-f from standard input to standard output", "gunzip", {"-f"}, 0, plain, "", {}, "plain"},
        {"no pass-through into a file", "gunzip", {"-f", "text.gz"}, 1, "", "gunzip: text.gz: invalid magic\n", {}},
        {"no pass-through without -f", "zcat", {"plain", "a.gz"}, 1, a_data, "zcat: plain: invalid magic\n", {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        prepare(dir);
        std::string out = r.out;
        if (size_t at = out.find("DAMAGED-REST"); at != std::string::npos)
            out.replace(at, 12, read_file(dir / "damaged.gz").substr(read_file(dir / "a.gz").size()));
        auto before = files_below(dir.path());
        run_options options{.cwd = dir.path()};
        if (r.stdin_file)
            options.input = read_file(dir / r.stdin_file);
        run_result result = run_applet(r.applet, r.args, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_TRUE(result.out == out) << result.out.size() << " bytes out";
        EXPECT_EQ(result.err, r.err);
        expect_changed_files(dir.path(), before, r.changed);
        if (!r.changed.empty() || r.args[0] == "-f" || r.args[0] == "damaged.gz" || r.args[0] == "one.gz")
            continue;
        std::vector<std::string> gnu_args = {"gzip", "-d"};
        if (std::string(r.applet) == "zcat")
            gnu_args.push_back("-c");
        gnu_args.insert(gnu_args.end(), r.args.begin(), r.args.end());
        run_result gnu = run_program(gnu_args, options);
        EXPECT_EQ(gnu.status != 0, r.status != 0) << "GNU: " << gnu.err;
        EXPECT_TRUE(gnu.out == out) << "GNU gives " << gnu.out.size() << " bytes";
    }
}

TEST(Gunzip, OutputTakesTheInputsModeAndTheHeadersTime)
{
    temp_dir dir;
    write_file(dir / "stamped", "data\n", 0666);
    write_file(dir / "unstamped", "data\n", 0751);
    // gzip stores the time 1000000000 in the first header, and -n writes 0 in the second. The
    // modes are set on the .gz files afterwards because the umask may have narrowed those given at
    // creation, and the input's mode is what gunzip has to copy.
    ASSERT_EQ(run_shell("touch -d @1000000000 stamped && gzip stamped && gzip -n unstamped && "
                        "chmod 0666 stamped.gz && chmod 0751 unstamped.gz",
                        {.cwd = dir.path()})
                  .status,
              0);
    // The umask belongs to the whole test process and is inherited by the program it starts. It is
    // put back before the first ASSERT below, which could otherwise return with it still changed.
    mode_t old_umask = umask(027);
    run_result result = run_applet("gunzip", {"stamped.gz", "unstamped.gz"}, {.cwd = dir.path()});
    umask(old_umask);
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat stamped, unstamped;
    ASSERT_EQ(stat((dir / "stamped").c_str(), &stamped), 0);
    ASSERT_EQ(stat((dir / "unstamped").c_str(), &unstamped), 0);
    // The umask 027 takes away group write and all rights of others: 0666 becomes 0640, and 0751
    // becomes 0750.
    EXPECT_EQ(stamped.st_mode & 07777, 0640u);
    EXPECT_EQ(unstamped.st_mode & 07777, 0750u);
    EXPECT_EQ(stamped.st_mtime, 1000000000);
    EXPECT_EQ(stamped.st_atime, 1000000000);
    // A header time of 0 leaves the time of creation.
    EXPECT_GT(unstamped.st_mtime, 1000000000);
}

TEST(Gunzip, StandardInputAndOutput)
{
    temp_dir dir;
    write_file(dir / "a", "aaa\n");
    write_file(dir / "b", "bbb\n");
    write_file(dir / "c", "ccc\n");
    ASSERT_EQ(run_shell("gzip a b c", {.cwd = dir.path()}).status, 0);
    // Serves as standard input throughout, so "ccc" in an output shows where standard input was
    // read.
    std::string c_gz = read_file(dir / "c.gz");
    struct row {
        const char *what;
        const char *applet;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"no operand", "gunzip", {}, "ccc\n"},
        {"\"-\" first", "zcat", {"-", "a.gz"}, "ccc\naaa\n"},
        // A later "-" still reads the process's own standard input.
        {"\"-\" between files", "zcat", {"a.gz", "-", "b.gz"}, "aaa\nccc\nbbb\n"},
    };
    // None of these rows consumes a file, so they share one directory. The gunzip run that turns
    // a.gz into a has to come after them.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        run_result result = run_applet(r.applet, r.args, {.input = c_gz, .cwd = dir.path()});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, r.out);
        EXPECT_TRUE(path_exists(dir / "a.gz") && path_exists(dir / "b.gz"));
    }
    // gunzip without -c: the files become files, "-" goes to standard output.
    run_result mixed = run_applet("gunzip", {"a.gz", "-"}, {.input = c_gz, .cwd = dir.path()});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    // Only the data of "-" may appear here; that of a.gz goes to its file.
    EXPECT_EQ(mixed.out, "ccc\n");
    EXPECT_EQ(read_file(dir / "a"), "aaa\n");
}

TEST(Gunzip, TerminalInputNeedsForce)
{
    const std::string refusal = ": compressed data not read from terminal, use -f to force it\n";
    for (const char *applet : {"gunzip", "zcat"}) {
        SCOPED_TRACE(applet);
        // No operand, so the applet would have to read the terminal. The refusal must come with
        // status 1 and name the applet that was called.
        run_result refused = run_applet(applet, {}, {.input = "typed\n", .stdin_terminal = true});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, applet + refusal);
        // With -f the terminal is read, and what is typed there is no gzip
        // data, so it passes through, up to the end-of-file character.
        run_result forced = run_applet(applet, {"-f"}, {.input = "typed\n\x04", .stdin_terminal = true});
        // The newline before the end-of-file character matters: at the start of a line that
        // character makes the read return nothing, while after other text it would only hand over
        // that text.
        EXPECT_EQ(forced.status, 0);
        EXPECT_EQ(forced.err, "");
        EXPECT_EQ(forced.out, "typed\n");
        // End of file at once makes the input empty, and with -f that is a success without output,
        // not a short read.
        run_result nothing = run_applet(applet, {"-f"}, {.input = "\x04", .stdin_terminal = true});
        EXPECT_EQ(nothing.status, 0);
        EXPECT_EQ(nothing.out, "");
    }
}

TEST(Gunzip, OutputThatCannotBeWrittenWhole)
{
    temp_dir dir;
    std::string data = sample_data(300000, 5);
    write_file(dir / "big", data);
    ASSERT_EQ(run_shell("gzip big", {.cwd = dir.path()}).status, 0);
    std::string gz = read_file(dir / "big.gz");

    run_result full = run_applet("zcat", {"big.gz"}, {.cwd = dir.path(), .stdout_path = "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zcat: big.gz: write: No space left on device\nzcat: big.gz: error inflating\n");

    // Input passed through by -f fails alike when its first bytes, written
    // before the rest is looked at, cannot be written: a file of one or two
    // bytes is nothing else.
    write_file(dir / "one", "x");
    write_file(dir / "two", "xy");
    for (const char *name : {"one", "two"}) {
        for (const char *applet : {"zcat", "gunzip"}) {
            run_result plain = run_applet(applet, {"-cf", name}, {.cwd = dir.path(), .stdout_path = "/dev/full"});
            EXPECT_EQ(plain.status, 1) << applet << " " << name;
            EXPECT_EQ(plain.err, std::string(applet) + ": " + name + ": write error: No space left on device\n");
        }
    }

    // A write past a file-size limit fails, whether SIGXFSZ came in at its
    // default or ignored: the partial big goes.
    for (bool ignored : {false, true}) {
        run_options options{.cwd = dir.path(), .file_size_limit = 4096};
        if (ignored)
            options.ignored_signals = {SIGXFSZ};
        run_result limited = run_applet("gunzip", {"big.gz"}, options);
        EXPECT_EQ(limited.status, 1) << ignored;
        EXPECT_EQ(limited.err, "gunzip: big.gz: write: File too large\ngunzip: big.gz: error inflating\n") << ignored;
        EXPECT_FALSE(path_exists(dir / "big")) << ignored;
        EXPECT_TRUE(read_file(dir / "big.gz") == gz) << ignored;
    }
}

} // namespace

namespace {

// A gzip member of data whose header stores name (FNAME; RFC 1952 2.3.1)
// and the time 1300000000.
std::string member_storing(const std::string &name, const std::string &data)
{
    std::string member = run_program({"python3", "-c",
                                      "import gzip, sys; sys.stdout.buffer.write(gzip.compress("
                                      "sys.stdin.buffer.read(), mtime=1300000000))"},
                                     {.input = data})
                             .out;
    // FLG gains FNAME; the name and its NUL follow the 10 fixed bytes.
    member[3] = static_cast<char>(member[3] | 8);
    return member.substr(0, 10) + name + std::string(1, '\0') + member.substr(10);
}

} // namespace

// gunzip -N names the output after the header, a name that comes from the
// archive: only its last component counts, and only when it is a name of
// its own in the input's directory; else the output is named as without
// -N. It never replaces a file without -f, nor the input itself with -f.
TEST(Gunzip, StoredNameIsTakenOnlyAsAFileName)
{
    struct row {
        const char *stored;
        std::vector<std::string> options;
        int status;
        const char *output; // the file made, or null for none
        const char *err;
    };
    const row rows[] = {
        {"plain", {"-N"}, 0, "plain", ""},
        {"../../../tmp/escape", {"-N"}, 0, "escape", ""},
        {"/etc/passwd", {"-N"}, 0, "passwd", ""},
        {"sub/", {"-N"}, 0, "in", ""},
        {"..", {"-N"}, 0, "in", ""},
        {".", {"-Nf"}, 0, "in", ""},
        {"", {"-N"}, 0, "in", ""},
        {"in.gz", {"-Nf"}, 0, "in", ""},
        {"taken", {"-N"}, 1, nullptr, "gunzip: can't open 'taken': File exists\n"},
        {"taken", {"-Nf"}, 0, "taken", ""},
        {"new\nline", {"-Nv"}, 0, "new\nline", "in.gz:\t-22.2% -- replaced with new\\nline\n"},
        {"plain", {"-n"}, 0, "in", ""},
        {"plain", {}, 0, "in", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.stored) + " " + (r.options.empty() ? "" : r.options[0]));
        temp_dir dir;
        ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
        write_file(dir / "d/in.gz", member_storing(r.stored, "archived\n"));
        write_file(dir / "d/taken", "kept\n");
        std::vector<std::string> args = r.options;
        args.push_back("d/in.gz");
        run_result result = run_applet("gunzip", args, {.cwd = dir.path()});
        EXPECT_EQ(result.status, r.status);
        std::string err = result.err;
        for (size_t at; (at = err.find("d/")) != std::string::npos;)
            err.erase(at, 2);
        EXPECT_EQ(err, r.err);
        std::map<std::string, std::string> expected = {{"d/taken", "kept\n"}};
        if (r.output) {
            expected["d/" + std::string(r.output)] = "archived\n";
        } else {
            expected["d/in.gz"] = read_file(dir / "d/in.gz");
        }
        EXPECT_EQ(files_below(dir.path()), expected);
        if (r.output) {
            struct stat st;
            ASSERT_EQ(stat((dir / ("d/" + std::string(r.output))).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1300000000);
        }
    }
}
