// Extraction against Debian's tar on the same archives: directory attributes
// after their contents, symbolic links' owners and times, -p for a normal
// user, members that cannot be made among good ones.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Python's tarfile writes archives no tree can give (a member below a
// symbolic link of the same archive). The script's words follow "python3 -c".
void write_python_archive(const std::string &path, const std::string &members)
{
    std::string script = "import io, sys, tarfile\n"
                         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                         "def f(name, data, mode=0o644, mtime=1000000000):\n"
                         "    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; i.mtime = mtime\n"
                         "    t.addfile(i, io.BytesIO(data))\n"
                         "def d(name, mode=0o755, mtime=1000000000):\n"
                         "    i = tarfile.TarInfo(name); i.type = tarfile.DIRTYPE; i.mode = mode; i.mtime = mtime\n"
                         "    t.addfile(i)\n"
                         "def s(name, target, mtime=1000000000, uid=0, gid=0):\n"
                         "    i = tarfile.TarInfo(name); i.type = tarfile.SYMTYPE; i.linkname = target\n"
                         "    i.mtime = mtime; i.uid = uid; i.gid = gid\n"
                         "    t.addfile(i)\n"
                         "def h(name, target, mtime=1000000000):\n"
                         "    i = tarfile.TarInfo(name); i.type = tarfile.LNKTYPE; i.linkname = target\n"
                         "    i.mtime = mtime\n"
                         "    t.addfile(i)\n" +
                         members + "t.close()\n";
    run_result r = run_program({"python3", "-c", script, path});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The same archive extracted here and by Debian's tar into two copies of the
// same starting tree.
struct both_extractions {
    temp_dir dir;
    run_result ours, theirs;
};

void extract_both(both_extractions &b, const std::string &archive, const std::string &options,
                  void (*prepare)(const std::string &root), bool as_nobody = false,
                  const std::string &umask = "022")
{
    for (const char *side : {"ours", "theirs"}) {
        ASSERT_EQ(mkdir((b.dir / side).c_str(), 0777), 0);
        ASSERT_EQ(chmod((b.dir / side).c_str(), 0777), 0);
        if (prepare)
            prepare(b.dir / side);
    }
    ASSERT_EQ(chmod(b.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0644), 0);
    std::string nobody = "umask " + umask + "; exec " +
                         (as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "");
    b.ours = run_shell(nobody + applet_command("tar", b.dir.path()) + " -x" + options + "f '" + archive + "' -C ours",
                       {.cwd = b.dir.path()});
    b.theirs = run_shell(nobody + "tar -x" + options + "f '" + archive + "' -C theirs", {.cwd = b.dir.path()});
}

// Each archive holds good members around bad ones; the bad ones are
// reported, the good ones extracted, and the status is 1.
struct failing_member_case {
    const char *what;
    const char *members;
    void (*prepare)(const std::string &root);
    bool as_nobody;
    const char *err;
};

const failing_member_case failing_member_cases[] = {
    {"a directory that is not empty where a file goes; a member below the archive's own link",
     "f('a', b'a' * 700)\n"
     "f('d', b'x' * 700)\n"
     "s('l', '../elsewhere')\n"
     "f('l/f', b'f' * 600)\n"
     "f('z', b'z\\n')\n",
     [](const std::string &root) {
         ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
         write_file(root + "/d/x", "x");
     },
     false,
     "tar: can't remove old file d: Is a directory\n"
     "tar: can't create directory 'l': File exists\n"
     "tar: error exit delayed from previous errors\n"},
    {"a normal user's file in a directory it may not change",
     "f('a', b'a' * 700)\n"
     "f('ro/f', b'new' * 300)\n"
     "f('z', b'z\\n')\n",
     [](const std::string &root) {
         ASSERT_EQ(mkdir((root + "/ro").c_str(), 0755), 0);
         write_file(root + "/ro/f", "old");
     },
     true,
     "tar: can't remove old file ro/f: Permission denied\n"
     "tar: error exit delayed from previous errors\n"},
};

TEST(TarExtract, MemberThatCannotBeMadeFailsAlone)
{
    for (const failing_member_case &c : failing_member_cases) {
        SCOPED_TRACE(c.what);
        // A second user needs root to start it.
        if (c.as_nobody && geteuid() != 0)
            continue;
        both_extractions b;
        std::string archive = b.dir / "a.tar";
        write_python_archive(archive, c.members);
        extract_both(b, archive, "", c.prepare, c.as_nobody);
        EXPECT_EQ(b.ours.status, 1);
        EXPECT_EQ(b.ours.err, c.err);
        EXPECT_NE(b.theirs.status, 0);
        EXPECT_EQ(describe_tree(b.dir / "ours"), describe_tree(b.dir / "theirs"));
        EXPECT_FALSE(path_exists(b.dir / "elsewhere"));
    }
}

void set_mtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Dated directories, one of them read-only with contents, one private, one
// with the set-group-ID bit.
void make_dated_tree(const std::string &root)
{
    std::string t = root + "/top";
    for (auto [dir, mode] : {std::pair{"", 0755}, {"/ro", 0555}, {"/ro/inner", 0555}, {"/private", 0700},
                             {"/shared", 02775}, {"/empty", 0750}}) {
        ASSERT_EQ(mkdir((t + dir).c_str(), 0700), 0);
        // The read-only ones once their contents are there.
        if (mode != 0555) {
            ASSERT_EQ(chmod((t + dir).c_str(), mode), 0);
        }
    }
    write_file(t + "/ro/f", "read only\n", 0444);
    write_file(t + "/ro/inner/g", "inner\n", 0644);
    write_file(t + "/private/p", "p", 0600);
    write_file(t + "/shared/s", "s", 0664);
    time_t when = 1200000000;
    for (const char *name : {"ro/f", "ro/inner/g", "private/p", "shared/s", "ro/inner", "ro", "private", "shared",
                             "empty", ""})
        set_mtime(t + "/" + name, when += 86400);
    ASSERT_EQ(chmod((t + "/ro/inner").c_str(), 0555), 0);
    ASSERT_EQ(chmod((t + "/ro").c_str(), 0555), 0);
}

// Every directory gets its time and mode after its contents, as Debian's tar
// gives them: as root, and as a normal user, who also gets the read-only
// directory's contents; and again over the tree the first run left.
TEST(TarExtract, DirectoryAttributesComeAfterTheirContents)
{
    temp_dir source;
    make_dated_tree(source.path());
    std::string archive = source / "a.tar";
    run_result packed = run_program({"tar", "-cf", archive, "-C", source.path(), "top"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    for (bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "a normal user" : "root");
        if (as_nobody && geteuid() != 0)
            continue;
        both_extractions b;
        ASSERT_EQ(run_program({"cp", archive, b.dir / "a.tar"}).status, 0);
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round == 0 ? "into an empty directory" : "over the same tree");
            if (round == 0) {
                extract_both(b, b.dir / "a.tar", "", nullptr, as_nobody);
            } else {
                // The directories stand there with other modes and times.
                for (std::string side : {"ours", "theirs"}) {
                    ASSERT_EQ(chmod((b.dir / side + "/top/private").c_str(), 0755), 0);
                    set_mtime(b.dir / side + "/top/private", 5);
                }
                std::string nobody = as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
                b.ours = run_shell(nobody + applet_command("tar", b.dir.path()) + " -xf a.tar -C ours",
                                   {.cwd = b.dir.path()});
                b.theirs = run_shell(nobody + "tar -xf a.tar -C theirs", {.cwd = b.dir.path()});
            }
            // A normal user cannot replace the files in the read-only
            // directories the first run left, and fails there as Debian's tar.
            EXPECT_EQ(b.ours.status, b.theirs.status == 0 ? 0 : 1) << b.ours.err;
            if (b.theirs.status == 0) {
                EXPECT_EQ(b.ours.err, "");
            }
            tree_options all{.all_times = true};
            EXPECT_EQ(describe_tree(b.dir / "ours", all), describe_tree(b.dir / "theirs", all));
        }
        // Read-only directories are left so: the temporary directory's removal
        // needs them writable.
        for (std::string side : {"ours", "theirs"})
            for (const char *dir : {"/top/ro/inner", "/top/ro"})
                chmod((b.dir / side + dir).c_str(), 0755);
    }
}

// The owners of the symbolic links below root, one line each.
std::string link_owners(const std::string &root)
{
    run_result r = run_shell("find '" + root + "' -type l -printf '%P %U:%G\\n' | sort");
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// As root, links get their owners (not with -o) and times, and their targets
// stay as they were.
TEST(TarExtract, SymbolicLinksGetOwnersAndTimesAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give links other owners";
    temp_dir source;
    std::string t = source / "top";
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    write_file(t + "/file", "target\n");
    ASSERT_EQ(mkdir((t + "/dir").c_str(), 0755), 0);
    struct link_spec {
        const char *name, *target;
        uid_t uid;
        gid_t gid;
    };
    for (link_spec l : {link_spec{"to-file", "file", 1001, 1002}, {"dir/up", "../file", 65534, 65534},
                        {"dangling", "/nonexistent", 0, 1003}, {"to-dir", "dir", 4321, 0}}) {
        ASSERT_EQ(symlink(l.target, (t + "/" + l.name).c_str()), 0);
        ASSERT_EQ(lchown((t + "/" + l.name).c_str(), l.uid, l.gid), 0);
        set_mtime(t + "/" + l.name, 1300000000 + l.uid);
    }
    set_mtime(t + "/dir", 1250000000);
    set_mtime(t, 1240000000);
    std::string archive = source / "a.tar";
    ASSERT_EQ(run_program({"tar", "-cf", archive, "-C", source.path(), "top"}).status, 0);
    for (const char *options : {"", "o"}) {
        SCOPED_TRACE(std::string("-x") + options);
        both_extractions b;
        extract_both(b, archive, options, nullptr);
        EXPECT_EQ(b.ours.status, 0) << b.ours.err;
        ASSERT_EQ(b.theirs.status, 0) << b.theirs.err;
        EXPECT_EQ(describe_tree(b.dir / "ours", {.all_times = true}),
                  describe_tree(b.dir / "theirs", {.all_times = true}));
        EXPECT_EQ(link_owners(b.dir / "ours"), link_owners(b.dir / "theirs"));
    }
}

// A normal user's modes: with -p the archived bits without the umask (the
// set-group-ID bit only where the user is of the group, as the system
// allows), without it the umask's share taken away and no set-ID bits.
TEST(TarExtract, SamePermissionsForANormalUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";
    temp_dir source;
    std::string t = source / "top";
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    for (auto [name, mode] : {std::pair{"open", 0777}, {"group", 0640}, {"suid", 04755}, {"sgid", 02755},
                              {"both", 06711}, {"owner-only", 0400}}) {
        write_file(t + "/" + name, name, 0600);
        ASSERT_EQ(chmod((t + "/" + name).c_str(), mode), 0);
    }
    for (auto [name, mode] : {std::pair{"sticky", 01777}, {"private", 0700}, {"setgid-dir", 02775}}) {
        ASSERT_EQ(mkdir((t + "/" + name).c_str(), 0700), 0);
        ASSERT_EQ(chmod((t + "/" + name).c_str(), mode), 0);
    }
    ASSERT_EQ(chown((t + "/sgid").c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod((t + "/sgid").c_str(), 02755), 0);
    std::string archive = source / "a.tar";
    ASSERT_EQ(run_program({"tar", "-cf", archive, "-C", source.path(), "top"}).status, 0);
    // Into a set-group-ID directory of the user's group, the directories
    // made inherit the bit, which stays where the archived mode is not
    // given whole (without -p; with it they get the archived mode, where
    // Debian's tar keeps the inherited bit on some).
    void (*const set_group_id_root)(const std::string &) = [](const std::string &root) {
        ASSERT_EQ(chown(root.c_str(), 0, 65534), 0);
        ASSERT_EQ(chmod(root.c_str(), 02777), 0);
    };
    for (const char *options : {"p", "", "o"}) {
        for (const char *mask : {"077", "022", "0"}) {
          for (auto prepare : {static_cast<void (*)(const std::string &)>(nullptr), set_group_id_root}) {
            if (prepare && options[0] == 'p')
                continue;
            SCOPED_TRACE(std::string("-x") + options + "f, umask " + mask + (prepare ? ", set-group-ID root" : ""));
            both_extractions b;
            ASSERT_EQ(run_program({"cp", archive, b.dir / "a.tar"}).status, 0);
            extract_both(b, b.dir / "a.tar", options, prepare, true, mask);
            EXPECT_EQ(b.ours.status, 0) << b.ours.err;
            ASSERT_EQ(b.theirs.status, 0) << b.theirs.err;
            EXPECT_EQ(describe_tree(b.dir / "ours", {.all_times = true}),
                      describe_tree(b.dir / "theirs", {.all_times = true}));
          }
        }
    }
}

// A link whose text stays below its directory stands from its member on, as
// with Debian's tar: members go through it into the directory it names, and
// a hard link to it links the link. Links with ".." or an absolute text wait
// for the end, and hard links to them are made then, as names of the same
// link. (Debian's tar sets a directory's time when the archive leaves
// it, so a later member through a link changes it again; here directory
// times come at the end, and are the archive's.)
TEST(TarExtract, LinksThatStayInsideStandAtOnce)
{
    for (bool as_nobody : {false, true}) {
        // A second user needs root to start it.
        if (as_nobody && geteuid() != 0)
            continue;
        SCOPED_TRACE(as_nobody ? "a second user" : "this user");
        both_extractions b;
        std::string archive = b.dir / "a.tar";
        write_python_archive(archive, "d('sub')\n"
                                      "s('l', 'sub', uid=1001, gid=1002)\n"
                                      "f('l/f', b'through the link')\n"
                                      "d('l/d', 0o700)\n"
                                      "f('l/d/g', b'g')\n"
                                      "h('h', 'l')\n"
                                      "s('sub/d/deeper', 'g')\n"
                                      "f('sub/d/deeper', b'replaced')\n"
                                      "s('chain', 'l/d', uid=4321)\n"
                                      "f('chain/k', b'k')\n"
                                      "s('up', '../sub', uid=1001, gid=1002)\n"
                                      "s('dots', 'x/../sub')\n"
                                      "h('h2', 'dots')\n"
                                      "h('h3', 'h2')\n"
                                      "s('odd', '.../..x/x..')\n"
                                      "f('z', b'z')\n");
        extract_both(b, archive, "", nullptr, as_nobody);
        EXPECT_EQ(b.ours.status, 0) << b.ours.err;
        ASSERT_EQ(b.theirs.status, 0) << b.theirs.err;
        EXPECT_EQ(describe_tree(b.dir / "ours"), describe_tree(b.dir / "theirs"));
        EXPECT_EQ(link_owners(b.dir / "ours"), link_owners(b.dir / "theirs"));
        EXPECT_EQ(read_file(b.dir / "ours/sub/f"), "through the link");
        EXPECT_EQ(read_file(b.dir / "ours/sub/d/k"), "k");
        struct stat st;
        for (const char *dir : {"ours/sub", "ours/sub/d"}) {
            ASSERT_EQ(lstat((b.dir / dir).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1000000000) << dir;
        }
    }
}

// A pending link is made only over its own placeholder: when something
// else has taken the name by the end of the archive (here a file the test
// puts there while the extraction waits for the rest of its input), that
// stays.
TEST(TarExtract, PendingLinkReplacesOnlyItsOwnPlaceholder)
{
    temp_dir dir, links;
    write_python_archive(dir / "a.tar", "s('l', '../target')\nf('big', b'b' * 200000)\n");
    const std::string archive = read_file(dir / "a.tar");
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const std::string command = "exec " + applet_command("tar", links.path()) + " -xf -";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (dup2(input[0], 0) != 0 || chdir((dir / "out").c_str()) != 0)
            _exit(127);
        close(input[0]);
        close(input[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(input[0]);
    signal(SIGPIPE, SIG_IGN);
    // The link's header and the start of the file: the placeholder is made,
    // then the extraction waits inside the file's data.
    const size_t first = 32768;
    ASSERT_EQ(write(input[1], archive.data(), first), static_cast<ssize_t>(first));
    struct stat st;
    for (int wait = 0; wait < 20000 && lstat((dir / "out/l").c_str(), &st) != 0; wait++)
        usleep(1000);
    ASSERT_EQ(lstat((dir / "out/l").c_str(), &st), 0) << "no placeholder";
    // The placeholder moves aside (so that its inode number stays taken).
    ASSERT_EQ(rename((dir / "out/l").c_str(), (dir / "out/moved").c_str()), 0);
    write_file(dir / "out/l", "");
    ASSERT_EQ(write(input[1], archive.data() + first, archive.size() - first),
              static_cast<ssize_t>(archive.size() - first));
    close(input[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(lstat((dir / "out/l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(dir / "out/big"), std::string(200000, 'b'));
}

// An archive cut inside a member's data ends the run; the file that member
// was making is removed (Debian's tar leaves the part it wrote), the members
// before it stay.
TEST(TarExtract, FileOfAMemberCutShortIsRemoved)
{
    temp_dir source;
    write_file(source / "first", "first\n");
    write_file(source / "second", sample_data(20000));
    std::string archive = source / "a.tar";
    ASSERT_EQ(run_program({"tar", "-cf", archive, "-C", source.path(), "first", "second"}).status, 0);
    std::string cut = read_file(archive).substr(0, 3 * 512 + 10000);
    for (const char *input : {"cut.tar", "-"}) {
        SCOPED_TRACE(input);
        temp_dir dir;
        write_file(dir / "cut.tar", cut);
        for (const char *side : {"ours", "theirs"})
            ASSERT_EQ(mkdir((dir / side).c_str(), 0755), 0);
        run_result ours = run_applet("tar", {"-xf", input, "-C", "ours"}, {.input = cut, .cwd = dir.path()});
        run_result theirs = run_program({"tar", "-xf", input, "-C", "theirs"}, {.input = cut, .cwd = dir.path()});
        EXPECT_EQ(ours.status, 1);
        EXPECT_EQ(ours.err, "tar: short read\n");
        EXPECT_NE(theirs.status, 0);
        EXPECT_EQ(read_file(dir / "ours/first"), "first\n");
        EXPECT_FALSE(path_exists(dir / "ours/second"));
        EXPECT_TRUE(path_exists(dir / "theirs/second")) << "the difference from Debian's tar";
    }
}

} // namespace
