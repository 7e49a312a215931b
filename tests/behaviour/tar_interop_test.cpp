// tar against Debian's tar: archives written here are extracted there to the
// same tree, and archives written there are extracted here to the same tree.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

bool running_as_root()
{
    return geteuid() == 0;
}

void set_mtime(const std::string &path, long long seconds)
{
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree with every kind of entry and the awkward names, sizes, modes and
// times that the format has special cases for.
void make_rich_tree(const std::string &root)
{
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::string d = root + "/";
    write_file(d + "plain.txt", "hello\n");
    write_file(d + "empty", "");
    write_file(d + "large.bin", sample_data(3 * 1024 * 1024 + 17, 7));
    write_file(d + "exactly-512", std::string(512, 'x'));
    ASSERT_EQ(mkdir((d + "sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((d + "sub/deeper").c_str(), 0700), 0);
    write_file(d + "sub/deeper/file", "deep");
    ASSERT_EQ(mkdir((d + "empty-dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("plain.txt", (d + "link-to-plain").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (d + "dangling").c_str()), 0);
    ASSERT_EQ(link((d + "plain.txt").c_str(), (d + "hard-link").c_str()), 0);
    ASSERT_EQ(link((d + "plain.txt").c_str(), (d + "sub/hard-link-2").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
    write_file(d + "setuid", "s", 04755);
    write_file(d + "setgid", "g", 02711);
    write_file(d + "odd-mode", "o", 0461);
    ASSERT_EQ(mkdir((d + "sticky").c_str(), 01777), 0);
    chmod((d + "sticky").c_str(), 01777);
    // Names and link targets around the 100-byte field.
    for (size_t length : {99u, 100u, 101u, 255u}) {
        std::string name(length, 'n');
        write_file(d + name, std::to_string(length));
        std::string target(length, 't');
        ASSERT_EQ(symlink(target.c_str(), (d + "sym" + std::to_string(length)).c_str()), 0);
    }
    std::string dir99 = d + std::string(98, 'd'); // "<98 chars>/" is 99 bytes in the name field
    ASSERT_EQ(mkdir(dir99.c_str(), 0755), 0);
    std::string long_path = d + "p";
    ASSERT_EQ(mkdir(long_path.c_str(), 0755), 0);
    for (int i = 0; i < 5; i++) {
        long_path += "/" + std::string(50, 'a' + i);
        ASSERT_EQ(mkdir(long_path.c_str(), 0755), 0);
    }
    write_file(long_path + "/f", "long path"); // 255+ bytes below the root
    ASSERT_EQ(link((d + "plain.txt").c_str(), (long_path + "/linked").c_str()), 0);
    if (running_as_root()) {
        ASSERT_EQ(mknod((d + "char-dev").c_str(), S_IFCHR | 0640, makedev(1, 3)), 0);
        ASSERT_EQ(mknod((d + "block-dev").c_str(), S_IFBLK | 0600, makedev(259, 70000)), 0);
        ASSERT_EQ(chown((d + "odd-mode").c_str(), 1234, 5678), 0);
        chmod((d + "odd-mode").c_str(), 0461);
        ASSERT_EQ(lchown((d + "link-to-plain").c_str(), 4321, 8765), 0);
    }
    // Times before 1970 and after 2038, and an ordinary one.
    set_mtime(d + "plain.txt", 1234567890);
    set_mtime(d + "empty", -86400 * 365);
    set_mtime(d + "large.bin", 4102444800ll); // 2100-01-01
    set_mtime(d + "sub/deeper/file", 0);
}

// Extracts with Debian's tar (as root it restores owners and permissions).
void peer_extract(const std::string &archive, const std::string &dest)
{
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    run_result r = run_program({"tar", "-xpf", archive, "-C", dest, "--same-owner"});
    ASSERT_EQ(r.status, 0) << r.err;
}

tree_options comparable()
{
    tree_options options;
    options.owners = running_as_root();
    return options;
}

TEST(TarInterop, StrovekArchiveExtractsWithPeerToSameTree)
{
    temp_dir dir;
    make_rich_tree(dir / "src");
    run_result created = run_applet("tar", {"-cf", dir / "ours.tar", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    peer_extract(dir / "ours.tar", dir / "out");
    EXPECT_EQ(describe_tree(dir / "out/src", comparable()), describe_tree(dir / "src", comparable()));
    // The peer lists every member without complaint.
    run_result listed = run_program({"tar", "-tvf", dir / "ours.tar"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
}

TEST(TarInterop, PeerArchivesExtractHereToSameTree)
{
    for (const char *format : {"gnu", "ustar", "oldgnu"}) {
        temp_dir dir;
        make_rich_tree(dir / "src");
        std::vector<std::string> args = {"tar", "--format", format, "-cf", dir / "peer.tar", "src"};
        run_result created = run_program(args, {.cwd = dir.path()});
        if (std::string(format) == "ustar") {
            // ustar cannot hold every name or time of the rich tree: the peer
            // skips those members; what it stored is what we compare.
        } else {
            ASSERT_EQ(created.status, 0) << format << ": " << created.err;
        }
        ASSERT_EQ(mkdir((dir / "ours").c_str(), 0755), 0);
        run_result extracted = run_applet("tar", {"-xf", dir / "peer.tar", "-C", dir / "ours"});
        EXPECT_EQ(extracted.status, 0) << format << ": " << extracted.err;
        peer_extract(dir / "peer.tar", dir / "theirs");
        EXPECT_EQ(describe_tree(dir / "ours", comparable()), describe_tree(dir / "theirs", comparable())) << format;
    }
}

TEST(TarInterop, CompressedArchiveIsGzipOfThePlainOne)
{
    temp_dir dir;
    make_rich_tree(dir / "src");
    ASSERT_EQ(run_applet("tar", {"-cf", "plain.tar", "src"}, {.cwd = dir.path()}).status, 0);
    run_result created = run_applet("tar", {"-czf", "packed.tar.gz", "src"}, {.cwd = dir.path()});
    ASSERT_EQ(created.status, 0) << created.err;
    run_result unpacked = run_shell("gzip -dc packed.tar.gz", {.cwd = dir.path()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_TRUE(unpacked.out == read_file(dir / "plain.tar"));

    // And Debian-compressed archives read here, from a file and from standard input.
    ASSERT_EQ(run_shell("tar -czf peer.tar.gz src", {.cwd = dir.path()}).status, 0);
    run_result listed_file = run_applet("tar", {"-tzf", "peer.tar.gz"}, {.cwd = dir.path()});
    run_result listed_peer = run_program({"tar", "-tzf", dir / "peer.tar.gz"});
    EXPECT_EQ(listed_file.status, 0) << listed_file.err;
    EXPECT_EQ(listed_file.out, listed_peer.out);
    ASSERT_EQ(mkdir((dir / "ours").c_str(), 0755), 0);
    run_result from_stdin = run_applet("tar", {"-xzf", "-", "-C", dir / "ours"}, {.input = read_file(dir / "peer.tar.gz")});
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(describe_tree(dir / "ours/src", comparable()), describe_tree(dir / "src", comparable()));
}

// Names and link targets that only an extended header can carry: 100 to 300
// bytes, and UTF-8 (which Python's tarfile always puts in one).
void make_pax_name_tree(const std::string &root)
{
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::string d = root + "/";
    for (size_t length : {100u, 101u, 180u, 255u}) {
        write_file(d + std::string(length, 'n'), std::to_string(length));
        ASSERT_EQ(symlink(std::string(length + 45, 't').c_str(), (d + "sym" + std::to_string(length)).c_str()), 0);
    }
    const std::string utf8 = "\xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-\xd0\xb6";
    write_file(d + utf8, "utf-8 name");
    ASSERT_EQ(symlink(("../" + utf8 + "/\xe2\x82\xac").c_str(), (d + "utf8-link").c_str()), 0);
    ASSERT_EQ(mkdir((d + utf8 + "-dir").c_str(), 0750), 0);
    write_file(d + utf8 + "-dir/" + std::string(200, 'f'), sample_data(3000, 3));
    // A path of about 300 bytes, deeper than prefix and name can split.
    std::string deep = d + std::string(120, 'a');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    deep += "/" + std::string(120, 'b');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    write_file(deep + "/" + std::string(60, 'c'), sample_data(700, 4));
    ASSERT_EQ(link((deep + "/" + std::string(60, 'c')).c_str(), (d + "hard-to-deep").c_str()), 0);
    set_mtime(d + utf8, 1700000000);
}

TEST(TarInterop, ExtendedHeaderArchivesListAndExtractToTheOriginals)
{
    struct writer_case {
        const char *what;
        std::vector<std::string> command;
        bool whole_tree = true; // else only the regular files' contents are kept (git keeps no modes or times)
    };
    // node's tar as npm carries it, where it is installed: extended headers
    // with access and change times and SCHILY.* keys beside the path.
    const char *node_tar = "/usr/lib/node_modules/npm/node_modules/tar";
    std::vector<writer_case> writers = {
        {"Python tarfile, PAX_FORMAT",
         {"python3", "-c",
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t: t.add('src')\n",
          "peer.tar"}},
        // Access and change times for every member.
        {"Debian tar --format=posix", {"tar", "--format=posix", "-cf", "peer.tar", "src"}},
        // A global header with the commit id alone, at the start.
        {"git archive",
         {"sh", "-c",
          "git init -q && git add src && "
          "git -c user.name=t -c user.email=t@t commit -qm m && git archive -o peer.tar HEAD"},
         false},
    };
    if (access(node_tar, F_OK) == 0 && run_program({"node", "--version"}).status == 0)
        writers.push_back({"node's tar", {"node", "-e",
                                          std::string("require('") + node_tar +
                                              "').c({file: 'peer.tar', sync: true, portable: false}, ['src'])"}});
    for (const writer_case &w : writers) {
        SCOPED_TRACE(w.what);
        temp_dir dir;
        make_pax_name_tree(dir / "src");
        run_result created = run_program(w.command, {.cwd = dir.path()});
        ASSERT_EQ(created.status, 0) << created.err;

        run_result ours = run_applet("tar", {"-tf", "peer.tar"}, {.cwd = dir.path()});
        run_result theirs = run_program({"tar", "-tf", dir / "peer.tar"});
        EXPECT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(ours.out, theirs.out);

        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        run_result extracted = run_applet("tar", {"-xf", dir / "peer.tar"}, {.cwd = dir / "out"});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(extracted.err, "");
        if (w.whole_tree) {
            EXPECT_EQ(describe_tree(dir / "out/src", comparable()), describe_tree(dir / "src", comparable()));
        } else {
            expect_same_files(files_below(dir / "src"), files_below(dir / "out/src"));
        }
    }
}

} // namespace

// Old tars store a directory as a regular member (typeflag '0' or NUL) whose
// name ends in '/'. Listed as a directory, it is extracted as one too, as the
// peer does; data such a member carries is passed over.
TEST(TarInterop, DirectoriesStoredAsRegularMembersWithASlash)
{
    temp_dir dir;
    run_result made = run_program(
        {"python3", "-c",
         "import io, sys, tarfile\n"
         "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
         "    for name, kind, data in [('old/', tarfile.REGTYPE, b''), ('nul/', tarfile.AREGTYPE, b''),\n"
         "                             ('old/f', tarfile.REGTYPE, b'in old'), ('data/', tarfile.REGTYPE, b'x' * 700),\n"
         "                             ('after', tarfile.REGTYPE, b'after')]:\n"
         "        info = tarfile.TarInfo(name)\n"
         "        info.type, info.size, info.mode, info.mtime = kind, len(data), 0o750, 1000000000\n"
         "        t.addfile(info, io.BytesIO(data))\n",
         dir / "old.tar"});
    ASSERT_EQ(made.status, 0) << made.err;

    run_result listed = run_applet("tar", {"-tvf", dir / "old.tar"}, {.env = {"TZ=UTC"}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "drwxr-x--- 0/0         0 2001-09-09 01:46:40 old/\n"
                          "drwxr-x--- 0/0         0 2001-09-09 01:46:40 nul/\n"
                          "-rwxr-x--- 0/0         6 2001-09-09 01:46:40 old/f\n"
                          "drwxr-x--- 0/0         0 2001-09-09 01:46:40 data/\n"
                          "-rwxr-x--- 0/0         5 2001-09-09 01:46:40 after\n");

    ASSERT_EQ(mkdir((dir / "ours").c_str(), 0755), 0);
    run_result ours = run_applet("tar", {"-xf", dir / "old.tar"}, {.cwd = dir / "ours"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.err, "");
    // The peer extracts the same tree (and fails the run over the data).
    ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0755), 0);
    run_program({"tar", "-xf", dir / "old.tar", "-C", dir / "theirs"});
    tree_options shape = comparable();
    shape.times = false; // the peer sets the times of old/ before old/f is made in it
    EXPECT_EQ(describe_tree(dir / "ours", shape), describe_tree(dir / "theirs", shape));
    struct stat st;
    ASSERT_EQ(lstat((dir / "ours/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file(dir / "ours/after"), "after");
}

// Names that would drive a terminal are listed, extracted and quoted in
// messages with the escapes Debian's tar writes in a UTF-8 locale, and
// created on disk exactly as stored.
TEST(TarInterop, HostileNamesAreShownEscapedAsDebianTarShowsThem)
{
    // Every byte of the names, as Python's bytes literals spell them.
    const std::vector<std::string> names = {
        "esc\\x1b[2J\\x1b[Hcleared", "title\\x1b]0;owned\\x07", "forged\\n-rw-r--r-- 0/0 0 1970-01-01 00:00:00 fake",
        "c\\x07\\x08\\x09\\x0b\\x0c\\x0d", "del\\x7f\\x01\\x1f", "csi\\x9b2J", "c1\\xc2\\x9b2J", "back\\\\slash",
        "caf\\xc3\\xa9-\\xe2\\x82\\xac", "latin1\\xe9", "cut\\xe2\\x82", "ls\\xe2\\x80\\xa8",
    };
    std::string script =
        "import io, sys, tarfile\n"
        "names = [";
    for (const std::string &n : names)
        script += "b'" + n + "', ";
    script +=
        "]\n"
        "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT, encoding='latin-1') as t:\n"
        "    for n in names:\n"
        "        info = tarfile.TarInfo(n.decode('latin-1'))\n"
        "        info.size, info.mtime = 1, 1000000000\n"
        "        t.addfile(info, io.BytesIO(b'x'))\n"
        "    link = tarfile.TarInfo('link\\x1b[1m')\n"
        "    link.type, link.linkname, link.mtime = tarfile.SYMTYPE, 'to\\n\\x1b[0m', 1000000000\n"
        "    t.addfile(link)\n";
    temp_dir dir;
    run_result made = run_program({"python3", "-c", script, dir / "hostile.tar"});
    ASSERT_EQ(made.status, 0) << made.err;

    run_result ours = run_applet("tar", {"-tf", dir / "hostile.tar"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    // One line per member, and no C0 control or DEL but the line ends.
    EXPECT_EQ(std::count(ours.out.begin(), ours.out.end(), '\n'), static_cast<long>(names.size() + 1));
    for (unsigned char c : ours.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
    EXPECT_NE(ours.out.find("esc\\033[2J\\033[Hcleared\n"), std::string::npos) << ours.out;
    EXPECT_NE(ours.out.find("forged\\n-rw-r--r--"), std::string::npos) << ours.out;

    run_result peer = run_program({"tar", "-tf", dir / "hostile.tar"}, {.env = {"LC_ALL=C.UTF-8"}});
    ASSERT_EQ(peer.status, 0) << peer.err;
    if (peer.out.find("caf\xc3\xa9") == std::string::npos) {
        ADD_FAILURE() << "no UTF-8 locale for the peer; its listing is not compared";
    } else {
        EXPECT_EQ(ours.out, peer.out);
    }

    // The long listing escapes the name and the link target.
    run_result verbose = run_applet("tar", {"-tvf", dir / "hostile.tar", "link*"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.out.find(" link\\033[1m -> to\\n\\033[0m\n"), std::string::npos) << verbose.out;

    // Extraction lists as -t does; the names on disk are exact.
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    run_result extracted = run_applet("tar", {"-xvf", dir / "hostile.tar"}, {.cwd = dir / "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.out, ours.out);
    EXPECT_EQ(read_file(dir / "out/esc\x1b[2J\x1b[Hcleared"), "x");
    EXPECT_EQ(read_file(dir / "out/csi\x9b" "2J"), "x");
    char target[64] = {};
    ASSERT_GT(readlink((dir / "out/link\x1b[1m").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "to\n\x1b[0m");
}

// Messages that quote a member name or an operand escape it too.
TEST(TarInterop, MessagesQuoteNamesEscaped)
{
    temp_dir dir;
    run_result made = run_program(
        {"python3", "-c",
         "import io, sys, tarfile\n"
         "with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:\n"
         "    hard = tarfile.TarInfo('hard\\x1b[2J')\n"
         "    hard.type, hard.linkname = tarfile.LNKTYPE, 'gone\\n'\n"
         "    t.addfile(hard)\n"
         "    up = tarfile.TarInfo('\\x1b]0;x\\x07/../f')\n"
         "    up.size = 1\n"
         "    t.addfile(up, io.BytesIO(b'f'))\n",
         dir / "m.tar"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    run_result r = run_applet("tar", {"-xf", dir / "m.tar", "hard*", "*f", "miss\x1b[1m"}, {.cwd = dir / "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tar: can't create hardlink from hard\\033[2J to gone\\n: No such file or directory\n"
                     "tar: removing leading '\\033]0;x\\a/../' from member names\n"
                     "tar: miss\\033[1m: not found in archive\n");
    EXPECT_EQ(read_file(dir / "out/f"), "f");

    // Creation lists the names it stores the same way, and stores them exact.
    write_file(dir / "new\x1b[2J\tfile", "n");
    run_result created = run_applet("tar", {"-cvf", "c.tar", "new\x1b[2J\tfile"}, {.cwd = dir.path()});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "new\\033[2J\\tfile\n");
    run_result stored = run_program({"tar", "-tf", dir / "c.tar"}, {.env = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(stored.out, created.out);
}

// Names the walk reports on creation, and names from -T lines, are shown
// escaped like every other name.
TEST(TarInterop, WalkAndListNamesAreShownEscaped)
{
    temp_dir dir;
    write_file(dir / "list", "gone\x1b[2J\nline\rfeed\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"-cf", "c.tar", "miss\x1b]0;x\a"},
         "tar: miss\\033]0;x\\a: No such file or directory\ntar: error exit delayed from previous errors\n"},
        {{"-cf", "c.tar", "-T", "list"},
         "tar: gone\\033[2J: No such file or directory\ntar: line\\rfeed: No such file or directory\n"
         "tar: error exit delayed from previous errors\n"},
        {{"-cf", "c.tar", "-C", "no\x1b[1m", "x"}, "tar: chdir(no\\033[1m): No such file or directory\n"},
        // The list files' own names too, of both kinds.
        {{"-cf", "c.tar", "-T", "no\x1b[1m\r"}, "tar: no\\033[1m\\r: No such file or directory\n"},
        {{"-cf", "c.tar", "-X", "no\x1b[1m\r", "list"}, "tar: no\\033[1m\\r: No such file or directory\n"},
    };
    for (const auto &row : rows) {
        run_result r = run_applet("tar", row.args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
    }
}
