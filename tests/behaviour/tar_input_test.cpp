// What tar reads, against Debian's tar on the same inputs: the old header
// forms, Python's own test archive, archives that end without their end
// blocks, global extended headers, and inputs that are no archive at all.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "tar_blocks.h"
#include "temp_dir.h"
#include "tree.h"

#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string fixture(const std::string &name)
{
    return STROVEK_SOURCE_DIR "/tests/fixtures/" + name;
}

tree_options comparable()
{
    tree_options options;
    options.owners = geteuid() == 0;
    return options;
}

// Lists and extracts the archive here and with Debian's tar: the names, the
// trees and the status (0 for both) must agree; returns our extraction's
// standard error.
std::string expect_read_as_gnu_does(const temp_dir &dir, const std::string &archive)
{
    run_result ours = run_applet("tar", {"-tf", archive});
    run_result theirs = run_program({"tar", "-tf", archive});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(ours.out, theirs.out);

    std::string ours_dir = dir / "ours", theirs_dir = dir / "theirs";
    EXPECT_EQ(mkdir(ours_dir.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(theirs_dir.c_str(), 0755), 0);
    run_result extracted = run_applet("tar", {"-xf", archive}, {.cwd = ours_dir});
    run_result peer = run_program({"tar", "-xf", archive, "--same-owner", "-C", theirs_dir});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(describe_tree(ours_dir, comparable()), describe_tree(theirs_dir, comparable()));
    return extracted.err;
}

TEST(TarInput, OldHeaderFormsAsGnuReadsThem)
{
    struct row {
        const char *fixture;
        const char *err; // ours, on extraction; listing says nothing
    };
    const row rows[] = {
        {"v7.tar", ""},
        {"signed_checksum.tar", ""},
        // GNU tar's words; it says the same.
        {"unknown_typeflag.tar",
         "tar: kind-Z: Unknown file type 'Z', extracted as normal file\n"
         "tar: kind-A: Unknown file type 'A', extracted as normal file\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fixture);
        temp_dir dir;
        EXPECT_EQ(expect_read_as_gnu_does(dir, fixture(r.fixture)), r.err);
        EXPECT_EQ(run_applet("tar", {"-tf", fixture(r.fixture)}).err, "");
    }
}

// Python's test archive: every header form its tarfile module reads (v7,
// signed checksums, GNU and pax long names, sparse files in four forms,
// global headers, Solaris 'X' headers), where a Python installation has it.
std::string python_test_archive()
{
    const char *patterns[] = {
        "/usr/lib/python3*/test/testtar.tar",
        "/usr/lib/python3*/test/archivetestdata/testtar.tar",
        "/root/.pyenv/versions/*/lib/python3*/test/testtar.tar",
        "/root/.pyenv/versions/*/lib/python3*/test/archivetestdata/testtar.tar",
    };
    for (const char *pattern : patterns) {
        glob_t found;
        if (glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            std::string path = found.gl_pathv[found.gl_pathc - 1];
            globfree(&found);
            return path;
        }
        globfree(&found);
    }
    return "";
}

TEST(TarInput, PythonTestArchiveAsGnuReadsIt)
{
    std::string archive = python_test_archive();
    if (archive.empty())
        GTEST_SKIP() << "no testtar.tar of a Python installation";
    temp_dir dir;
    std::string err = expect_read_as_gnu_does(dir, archive);
    // One of its global headers holds a key that is unknown here (GNU warns
    // of it too).
    EXPECT_EQ(err, "tar: warning: skipping header 'g'\n");
}

TEST(TarInput, ArchiveEnds)
{
    const std::string a = tar_member(ustar_header("a", tar::REGULAR, 3), "abc");
    const std::string b = tar_member(ustar_header("b", tar::REGULAR, 512), std::string(512, 'b'));
    struct row {
        const char *what;
        std::string archive;
        int status;   // ours; GNU's is 0 where ours is, else 2
        std::string out;
        std::string err;
    };
    const row rows[] = {
        {"two end blocks", a + b + tar_end(), 0, "a\nb\n", ""},
        {"no end blocks after padding", a + b.substr(0, 1024) + a, 0, "a\nb\na\n", ""},
        {"no end blocks after a full block", a + b, 0, "a\nb\n", ""},
        {"a lone end block", a + std::string(512, '\0'), 0, "a\n", "tar: A lone zero block at 3\n"},
        {"cut inside member data", a + b.substr(0, 700), 1, "a\nb\n", "tar: short read\n"},
        {"cut inside padding", a.substr(0, 600), 1, "a\n", "tar: short read\n"},
        {"cut right after a header", a.substr(0, 512), 1, "a\n", "tar: short read\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        write_file(dir / "a.tar", r.archive);
        run_result ours = run_applet("tar", {"-tf", dir / "a.tar"});
        EXPECT_EQ(ours.status, r.status);
        EXPECT_EQ(ours.out, r.out);
        EXPECT_EQ(ours.err, r.err);
        run_result piped = run_applet("tar", {"-tf", "-"}, {.input = r.archive});
        EXPECT_EQ(piped.status, r.status);
        EXPECT_EQ(piped.err, r.err);
        run_result theirs = run_program({"tar", "-tf", dir / "a.tar"});
        EXPECT_EQ(theirs.status, r.status == 0 ? 0 : 2);
        EXPECT_EQ(theirs.out, r.out);
    }
}

// A global header made by Python's tarfile holds for every member after it,
// under each member's own extended header, as GNU tar applies it.
TEST(TarInput, GlobalHeadersOfPythonTarfile)
{
    temp_dir dir;
    write_file(dir / "make.py", R"(import io, tarfile, sys
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT,
                  pax_headers={"mtime": "1234567890", "uid": "4321", "gid": "765"}) as t:
    for name, data, headers in (("one", b"1\n", {}), ("two", b"22\n", {"mtime": "1500000000"})):
        info = tarfile.TarInfo(name)
        info.size, info.mtime, info.uid, info.gid, info.pax_headers = len(data), 1000000000, 1, 2, headers
        t.addfile(info, io.BytesIO(data))
)");
    run_result made = run_program({"python3", dir / "make.py", dir / "g.tar"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(expect_read_as_gnu_does(dir, dir / "g.tar"), "");
    struct stat st;
    ASSERT_EQ(stat((dir / "ours/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    ASSERT_EQ(stat((dir / "ours/two").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 765u);
    }
}

// The shortest record there can be, "5 k=\n" (length digit, space, key, '=',
// newline), is a record: its unknown key is warned of, and the records around
// it are applied. A record one byte shorter cannot hold a key and a '='.
TEST(TarInput, ShortestExtendedHeaderRecord)
{
    const std::string records = "5 k=\n13 path=long\n6 k=v\n";
    const std::string archive =
        tar_member(ustar_header("PaxHeaders/f", tar::PAX_EXTENDED, records.size()), records) +
        tar_member(ustar_header("short", tar::REGULAR, 2), "ok") + tar_end();
    temp_dir dir;
    write_file(dir / "a.tar", archive);
    run_result ours = run_applet("tar", {"-tf", dir / "a.tar"});
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, "long\n");
    EXPECT_EQ(ours.err, "tar: warning: skipping header 'x'\n");
    EXPECT_EQ(run_program({"tar", "-tf", dir / "a.tar"}).out, "long\n");

    const std::string too_short = "4 =\n13 path=long\n";
    write_file(dir / "b.tar", tar_member(ustar_header("PaxHeaders/f", tar::PAX_EXTENDED, too_short.size()), too_short) +
                                  tar_member(ustar_header("short")) + tar_end());
    run_result refused = run_applet("tar", {"-tf", dir / "b.tar"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tar: corrupted pax header\n");
}

bool have_program(const char *name)
{
    return run_program({"sh", "-c", std::string("command -v ") + name}).status == 0;
}

// Inputs tar cannot read as an archive: it says what they are, naming the
// file, and fails, and extracts nothing; GNU refuses most of them too. A bzip2 signature
// needs its block size digit, '1' to '9', or it is no bzip2 stream.
TEST(TarInput, InputsThatAreNoArchive)
{
    temp_dir dir;
    std::string tar_bytes = tar_member(ustar_header("f", tar::REGULAR, 2), "ok") + tar_end();
    write_file(dir / "a.tar", tar_bytes);
    ASSERT_EQ(mkdir((dir / "no-programs").c_str(), 0755), 0);
    struct row {
        const char *name;
        std::string bytes;     // or, when empty, made by the command
        const char *command;   // a peer compressor writing name from a.tar; null: none
        std::string err;
        int gnu_status;        // -1: GNU runs a compressor we do not
    };
    const row rows[] = {
        {"empty", "", nullptr, "tar: empty: not a tar archive\n", 2},
        {"notes.txt", "a few words\nof text\n", nullptr, "tar: notes.txt: not a tar archive\n", 2},
        {"text.bin", std::string(3000, 't'), nullptr, "tar: text.bin: not a tar archive\n", 2},
        {"bz0", "BZh0" + std::string(600, 'z'), nullptr, "tar: bz0: not a tar archive\n", 2},
        {"bz-colon", "BZh:" + std::string(600, 'z'), nullptr, "tar: bz-colon: not a tar archive\n", 2},
        // Compressed archives whose program cannot be run (PATH holds none).
        {"a.tar.lz", "LZIP\x01" + std::string(600, 'z'), nullptr,
         "tar: lzip: not found\ntar: a.tar.lz: lzip-compressed archive\n", -1},
        {"a.tar.Z", std::string("\x1f\x9d\x90", 3) + std::string(600, 'z'), nullptr,
         "tar: uncompress: not found\ntar: a.tar.Z: compress-compressed archive\n", -1},
        {"a.tar.xz", "", "xz -c a.tar > a.tar.xz", "tar: xz: not found\ntar: a.tar.xz: xz-compressed archive\n", -1},
        {"a.tar.zst", "", "zstd -q -c a.tar > a.tar.zst",
         "tar: zstd: not found\ntar: a.tar.zst: zstd-compressed archive\n", -1},
        // GNU lists nothing from these and succeeds: no archive is read as
        // an empty one.
        {"notes.txt.gz", "", "printf 'text\\n' | gzip -c > notes.txt.gz", "tar: notes.txt.gz: not a tar archive\n", 0},
        {"empty.gz", "", "gzip -c < /dev/null > empty.gz", "tar: empty.gz: not a tar archive\n", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.command) {
            std::string program(r.command, strcspn(r.command, " "));
            if (!have_program(program == "printf" ? "gzip" : program.c_str()))
                continue;
            ASSERT_EQ(run_program({"sh", "-c", r.command}, {.cwd = dir.path()}).status, 0);
        } else {
            write_file(dir / r.name, r.bytes);
        }
        run_result ours = run_applet("tar", {"-tf", r.name}, {.env = {"PATH=" + (dir / "no-programs")}, .cwd = dir.path()});
        EXPECT_EQ(ours.status, 1);
        EXPECT_EQ(ours.out, "");
        EXPECT_EQ(ours.err, r.err);
        if (r.gnu_status >= 0) {
            EXPECT_EQ(run_program({"tar", "-tf", r.name}, {.cwd = dir.path()}).status, r.gnu_status);
        }
    }
}

// Archives of the compressors Debian has, recognised by their signature and
// read through their programs: listed and extracted as GNU does, from a file
// and from a pipe; a damaged stream fails, after the program's message.
TEST(TarInput, ArchivesReadThroughTheirPrograms)
{
    temp_dir dir;
    ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
    write_file(dir / "src/small", "small\n");
    write_file(dir / "src/big", sample_data(300000, 5));
    ASSERT_EQ(run_program({"tar", "-cf", dir / "a.tar", "-C", dir.path(), "src"}).status, 0);
    struct row {
        const char *program;
        const char *command;
    };
    const row rows[] = {
        {"xz", "xz -c a.tar > a.tar.comp"},
        {"zstd", "zstd -q -c a.tar > a.tar.comp"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.program);
        if (!have_program(r.program))
            continue;
        ASSERT_EQ(run_program({"sh", "-c", r.command}, {.cwd = dir.path()}).status, 0);
        run_result piped = run_applet("tar", {"-tf", "-"}, {.input = read_file(dir / "a.tar.comp")});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, "src/\nsrc/small\nsrc/big\n");
        temp_dir out;
        EXPECT_EQ(expect_read_as_gnu_does(out, dir / "a.tar.comp"), "");
        EXPECT_EQ(read_file(out / "ours/src/big"), sample_data(300000, 5));

        std::string damaged = read_file(dir / "a.tar.comp");
        damaged[damaged.size() / 2] ^= 0x55;
        write_file(dir / "damaged", damaged);
        run_result failed = run_applet("tar", {"-xf", dir / "damaged"}, {.cwd = out.path()});
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err, "");
    }
}

} // namespace
