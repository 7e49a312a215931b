// Extraction to disk: every kind compared with what Debian's tar extracts
// from the same archive, and each extraction flag on hand-built archives.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "run_exe.h"
#include "tar_blocks.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Extracts tar archives into temporary directories in a child process and checks the exit status,
// the messages and what then stands on disk. One test archives a tree of many file kinds with
// Debian's tar and compares this extractor's result with that tar's own. A table runs hand-built
// archives, put together from small member builders, under various extraction flags; a row
// prepares the directory, names the expected status and messages, and inspects the outcome. The
// remaining tests cover restored times, a directory swapped before its attributes are given, and a
// member without a type. Owners and devices depend on running as root, so those parts are left out
// otherwise.
constexpr uint32_t tar_flags = EXTRACT_RESTORE_MTIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD;
// As with tar -k.
constexpr uint32_t keep_old = tar_flags & ~EXTRACT_REPLACE_OLD;

// Goes by the effective user, the one the kernel looks at when it decides on chown and mknod.
// Expectations that depend on root must ask here, so that the suite also runs for an ordinary
// user.
bool is_root()
{
    return geteuid() == 0;
}

// Gives access and modification time the same whole second. Links are not followed, so a symbolic
// link gets the time itself and one whose target does not exist works too. A failed ASSERT leaves
// just this function; the caller goes on with the failure recorded.
void set_mtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every kind, with special permission bits, other owners (as root) and exact
// times.
void make_tree(const std::string &top)
{
    std::string t = top + "/tree";
    // Parents come before their children, and the empty name is the tree's own top directory. The
    // first element is spelt as a std::pair so that the braced ones after it get a type.
    for (auto [dir, mode] : {std::pair{"", 0755}, {"/sticky", 01777}, {"/private", 0700}, {"/sub", 02750},
                             {"/sub/deep", 0755}}) {
        // The directory is made private and then given its mode with chmod, because the mode
        // passed to mkdir is cut by the umask. With a umask of 022, 0775 would arrive as 0755;
        // chmod sets the exact bits, sticky and set-group-ID included.
        ASSERT_EQ(mkdir((t + dir).c_str(), 0700), 0);
        ASSERT_EQ(chmod((t + dir).c_str(), mode), 0);
    }
    write_file(t + "/plain", "hello\n", 0644);
    write_file(t + "/exec", sample_data(5000), 0755);
    write_file(t + "/suid", "#!/bin/sh\n", 04755);
    write_file(t + "/sgid", "#!/bin/sh\n", 02755);
    write_file(t + "/readonly", "r", 0400);
    write_file(t + "/empty", "", 0600);
    write_file(t + "/private/secret", sample_data(1000, 3), 0600);
    write_file(t + "/sub/deep/file", sample_data(512, 4), 0664);
    ASSERT_EQ(symlink("plain", (t + "/relative").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (t + "/absolute").c_str()), 0);
    // With this link and the next, one inode has three names in two directories, so the archive
    // has to hold hard link members besides the file itself.
    ASSERT_EQ(link((t + "/plain").c_str(), (t + "/hardlink").c_str()), 0);
    ASSERT_EQ(link((t + "/plain").c_str(), (t + "/sub/deep/hardlink").c_str()), 0);
    ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0640), 0);
    if (is_root()) {
        ASSERT_EQ(mknod((t + "/chr").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
        // Both device numbers are above 255 and so do not fit the old eight-bit halves. 70000 is
        // 210560 in octal, which still fits the seven digits of a ustar device field.
        ASSERT_EQ(mknod((t + "/blk").c_str(), S_IFBLK | 0660, makedev(259, 70000)), 0);
        ASSERT_EQ(chown((t + "/plain").c_str(), 1001, 1002), 0);
        ASSERT_EQ(chown((t + "/suid").c_str(), 1001, 1002), 0);
        // Changing the owner of an executable clears its set-id bits, even for root, so the mode
        // has to be given again after the chown. In the other order the tree would hold no
        // set-user-ID file to archive.
        ASSERT_EQ(chmod((t + "/suid").c_str(), 04755), 0);
        ASSERT_EQ(chown((t + "/sgid").c_str(), 0, 1003), 0);
        ASSERT_EQ(chmod((t + "/sgid").c_str(), 02755), 0);
        ASSERT_EQ(chown((t + "/sub").c_str(), 4321, 0), 0);
        ASSERT_EQ(chmod((t + "/sub").c_str(), 02750), 0);
        ASSERT_EQ(chown((t + "/fifo").c_str(), 77, 88), 0);
    }
    // Times come last, since making an entry moves the time of its directory. The names get
    // different times 1000 seconds apart, from 1111112111 for plain to 1111127111 for the top
    // directory, so a time restored to the wrong entry shows. The hard links are not named because
    // they share plain's inode.
    time_t when = 1111111111;
    for (const char *name : {"plain", "exec", "suid", "sgid", "readonly", "empty", "private/secret",
                             "sub/deep/file", "relative", "absolute", "fifo", "private", "sub/deep", "sub",
                             "sticky", ""})
        set_mtime(t + "/" + name, when += 1000);
    if (is_root()) {
        set_mtime(t + "/chr", 1222222222);
        set_mtime(t + "/blk", 1333333333);
    }
}

// Has Debian's tar write the same tree in three formats, then extracts each archive twice over
// with both programs into fresh directories and compares snapshots of the two results. The source
// tree is made once and stays as it is, so a difference comes from the extraction.
TEST(Extract, SameTreeAsDebianTar)
{
    temp_dir source;
    make_tree(source.path());
    for (const char *format : {"gnu", "ustar", "posix"}) {
        std::string archive = source / (std::string(format) + ".tar");
        // With -C the member names start at "tree" and do not carry the path of the temporary
        // directory.
        run_debian_tar({"--format=" + std::string(format), "-cf", archive, "-C", source.path(), "tree"});
        // As root with the permission bits restored, and with them left to
        // the creation mode and the umask.
        for (bool keep_creation_mode : {false, true}) {
            SCOPED_TRACE(std::string(format) + (keep_creation_mode ? ", no chmod" : ", chmod"));
            temp_dir ours, theirs;
            uint32_t flags = tar_flags;
            // Tar run by an ordinary user applies the umask to the stored modes by default, as
            // root's does with --no-same-permissions. The flag therefore goes on in both
            // situations, and for an ordinary user the two rounds differ only in the option handed
            // to tar.
            if (!is_root() || keep_creation_mode)
                flags |= EXTRACT_NO_CHMOD;
            // Anything written to the test's own standard error meanwhile is caught and dropped.
            // The messages that count are those in r.err, which must be empty.
            testing::internal::CaptureStderr();
            // The umask is set in the child, so the test process keeps its own. It has to match
            // the 022 in the shell command below, or the modes in the two trees would differ.
            child_outcome r = extract_in_child(read_file(archive), ours.path(), flags, [] { umask(022); });
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            run_result t = run_shell(std::string("umask 022 && tar -xf '") + archive + "' -C '" + theirs.path() + "'" +
                                     (keep_creation_mode ? " --no-same-permissions" : ""));
            ASSERT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(snapshot_tree(ours.path(), {.all_times = true}), snapshot_tree(theirs.path(), {.all_times = true}));
        }
    }
}

// Extracts a file and a FIFO with the builders' default time and looks at both time stamps down to
// the nanosecond. A time left at the moment of creation would show in the seconds and nearly
// always in the nanoseconds.
TEST(Extract, RestoredTimesAreWholeSeconds)
{
    std::string archive = tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 0755)) +
                          tar_member(ustar_header("d/f", tar::REGULAR, 1), "x") +
                          tar_member(ustar_header("d/p", tar::FIFO)) + tar_end();
    temp_dir dir;
    child_outcome r = extract_in_child(archive, dir.path(), tar_flags);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"d/f", "d/p"}) {
        struct stat st;
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 0) << name;
        // The access time is set as well, from the member's modification time. Nothing may read
        // the file before this check, since reading can move its access time.
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << name;
        EXPECT_EQ(st.st_atim.tv_nsec, 0) << name;
    }
}

// Members of the hand-built archives (mode 0644, owner 0/0, mtime 1000000000
// unless changed).
std::string file_member(std::string_view name, std::string_view data, unsigned mode = 0644)
{
    // The size field is taken from the data, so header and contents agree by construction. A row
    // that needs a header at odds with its data cannot use this helper.
    return tar_member(ustar_header(name, tar::REGULAR, data.size()).octal(tar::MODE, mode), data);
}

// The kind is a parameter because a member can also be a hard link while carrying a regular-file
// type, which one row below relies on. The stored mode 0777 makes a wrongly applied one visible: a
// target of mode 0600 would no longer pass its check.
std::string link_member(std::string_view name, char kind, std::string_view target)
{
    return tar_member(ustar_header(name, kind).text(tar::LINKNAME, target).octal(tar::MODE, 0777));
}

// The type byte makes the member a directory, so the name may come with or without its trailing
// slash, and rows use both forms.
std::string dir_member(std::string_view name, unsigned mode = 0755)
{
    return tar_member(ustar_header(name, tar::DIRECTORY).octal(tar::MODE, mode));
}

// Looks at the entry itself, not at what a link leads to. For a missing path it records a failure
// and returns a structure of zeros, so the caller's comparisons still run on defined values.
struct stat lstat_of(const std::string &path)
{
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Reads a link's text as stored. readlink adds no terminating zero, so the string is built from
// the returned length; a missing path and an entry that is no link both give the text in
// parentheses, which then fails the comparison.
std::string link_target(const std::string &path)
{
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "(not a link)" : std::string(target, n);
}

// One row of the table below. The hooks run in a fixed order: before in the test process, in_child
// in the child just ahead of extraction, check in the test process once the child has ended. The
// last two fields have defaults, so rows that need neither leave them out.
struct flag_case {
    const char *what;
    std::function<void(const temp_dir &)> before; // in the test, before extraction
    // Holds the members alone; the loop adds the end of the archive.
    std::string archive;
    uint32_t flags;
    int status;
    // Everything expected on the child's standard error, compared exactly, so an extra warning
    // fails a row just as a missing one does.
    std::string err;
    // Called without a test for null, unlike the other two hooks, so a row must supply it.
    std::function<void(const temp_dir &)> check;
    // Without root the row is passed over silently and counts as neither passed nor failed.
    bool needs_root = false;
    std::function<void()> in_child = {}; // in the child, in the extraction directory
};

// Runs the rows one after another, each in a temporary directory of its own, so no row sees files
// of another. To add a behaviour, add a row; the loop at the end holds the common steps.
TEST(Extract, Flags)
{
    const flag_case cases[] = {
        {"an existing file is replaced: removed, then created anew",
         [](const temp_dir &d) {
             write_file(d / "f", "old");
             // The second name keeps the old inode alive. If the file were rewritten in place,
             // "other" would read "new" as well; that it still reads "old" proves a new inode was
             // made.
             ASSERT_EQ(link((d / "f").c_str(), (d / "other").c_str()), 0);
         },
         file_member("f", "new"), tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "f"), "new");
             EXPECT_EQ(read_file(d / "other"), "old");
         }},
        {"a symbolic link where a file goes is removed, not followed",
         [](const temp_dir &d) {
             write_file(d / "t", "keep");
             ASSERT_EQ(symlink("t", (d / "f").c_str()), 0);
         },
         file_member("f", "new"), tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_TRUE(S_ISREG(lstat_of(d / "f").st_mode));
             EXPECT_EQ(read_file(d / "f"), "new");
             EXPECT_EQ(read_file(d / "t"), "keep");
         }},
        {"keeping old files: an existing file ends the run",
         [](const temp_dir &d) { write_file(d / "f", "old"); }, file_member("f", "new") + file_member("g", "g"),
         keep_old, 1, "strovek: can't open 'f': File exists\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "f"), "old");
             // The run ends with status 1 at the first member, so the second is never reached.
             // Symbolic links in the way behave differently: two rows down extraction warns and
             // goes on.
             EXPECT_FALSE(path_exists(d / "g"));
         }},
        {"keeping old files: an existing directory is reused and gets the member's attributes",
         [](const temp_dir &d) {
             ASSERT_EQ(mkdir((d / "d").c_str(), 0700), 0);
             // A file inside shows that the directory was kept and not removed and made again,
             // while its mode changes from 0700 to the member's 0751.
             write_file(d / "d/inner", "in");
         },
         tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 0751).octal(tar::UID, 1234)),
         keep_old, 0, "",
         [](const temp_dir &d) {
             struct stat st = lstat_of(d / "d");
             EXPECT_EQ(st.st_mode & 07777, 0751u);
             EXPECT_EQ(st.st_mtime, 1000000000);
             if (is_root()) {
                 EXPECT_EQ(st.st_uid, 1234u);
             }
             EXPECT_EQ(read_file(d / "d/inner"), "in");
         }},
        {"keeping old files: an existing name for a symbolic link warns and extraction goes on",
         [](const temp_dir &d) { write_file(d / "l", "file"); },
         link_member("l", tar::SYMLINK, "t") + file_member("after", "a"), keep_old, 0,
         "strovek: can't create symlink from l to t: File exists\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "l"), "file");
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"missing parents are made first, after the umask",
         nullptr, file_member("a/b/c", "c", 0600), tar_flags, 0, "",
         [](const temp_dir &d) {
             // Parents that no member describes get 0777 less the umask 022, which is 0755. The
             // stored 0600 applies to the file alone.
             EXPECT_EQ(lstat_of(d / "a").st_mode, S_IFDIR | 0755u);
             EXPECT_EQ(lstat_of(d / "a/b").st_mode, S_IFDIR | 0755u);
             EXPECT_EQ(lstat_of(d / "a/b/c").st_mode, S_IFREG | 0600u);
         }},
        {"members of every kind get their missing parents",
         nullptr,
         file_member("f/f", "f") + dir_member("d/d/", 0700) + tar_member(ustar_header("p/p", tar::FIFO)) +
             link_member("s/s", tar::SYMLINK, "t") + link_member("h/h", tar::HARD_LINK, "f/f"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "f/f"), "f");
             EXPECT_EQ(lstat_of(d / "d/d").st_mode, S_IFDIR | 0700u);
             EXPECT_TRUE(S_ISFIFO(lstat_of(d / "p/p").st_mode));
             EXPECT_EQ(link_target(d / "s/s"), "t");
             EXPECT_EQ(lstat_of(d / "h/h").st_ino, lstat_of(d / "f/f").st_ino);
             for (const char *parent : {"f", "d", "p", "s", "h"})
                 EXPECT_EQ(lstat_of(d / parent).st_mode, S_IFDIR | 0755u) << parent;
         }},
        // A member that cannot be made fails alone: its data is passed over
        // and the next member is extracted.
        {"without making parents a missing one fails the open",
         nullptr, file_member("a/f", std::string(700, 'f')) + file_member("after", "a"), EXTRACT_REPLACE_OLD, 0,
         "strovek: can't open 'a/f': No such file or directory\n", [](const temp_dir &d) {
             EXPECT_FALSE(path_exists(d / "a"));
             // The data of the failed member must still be passed over. Its 700 bytes fill two
             // blocks of 512, so the reader has to move on 1024 bytes; stopping anywhere else, it
             // would take file contents for the next header.
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"a file where a parent should be fails the member at that parent",
         [](const temp_dir &d) { write_file(d / "a", "file"); },
         file_member("a/b/c/f", std::string(700, 'f')) + file_member("after", "a"), tar_flags, 0,
         "strovek: can't create directory 'a/': Not a directory\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "a"), "file");
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"an existing non-empty directory where a file goes fails that member",
         [](const temp_dir &d) {
             ASSERT_EQ(mkdir((d / "d").c_str(), 0755), 0);
             write_file(d / "d/x", "x");
         },
         file_member("d", std::string(700, 'd')) + file_member("after", "a"), tar_flags, 0,
         "strovek: can't remove old file d: Is a directory\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "d/x"), "x");
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"a hard link shares the inode of its target and gets nothing restored",
         nullptr,
         file_member("f", "data", 0600) +
             tar_member(ustar_header("h", tar::HARD_LINK).text(tar::LINKNAME, "f").octal(tar::MODE, 0777).octal(tar::MTIME, 5)),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             struct stat f = lstat_of(d / "f"), h = lstat_of(d / "h");
             EXPECT_EQ(f.st_ino, h.st_ino);
             // Both names share one inode, so restoring the link member's mode 0777 and time 5
             // would have changed the file. The values left are those of the file member.
             EXPECT_EQ(h.st_mode & 07777, 0600u);
             EXPECT_EQ(h.st_mtime, 1000000000);
         }},
        {"a hard link to a missing target warns",
         nullptr, link_member("h", tar::HARD_LINK, "missing") + file_member("after", "a"), tar_flags, 0,
         "strovek: can't create hardlink from h to missing: No such file or directory\n",
         [](const temp_dir &d) {
             EXPECT_FALSE(path_exists(d / "h"));
             EXPECT_TRUE(path_exists(d / "after"));
         }},
        // Also for members of the regular-file kinds that are hard links by
        // their link name and empty data.
        {"a hard link's target loses its unsafe prefix as a member name does, and is found inside",
         nullptr,
         file_member("f", "data") + link_member("h", tar::HARD_LINK, "../f") + link_member("h0", tar::REGULAR, "../f") +
             link_member("hn", '\0', "/f") + link_member("h7", tar::CONTIGUOUS, "./../f"),
         tar_flags, 0, "strovek: removing leading '../' from member names\n",
         [](const temp_dir &d) {
             // The targets ../f, /f and ./../f all shorten to f, whichever of the four type bytes
             // carries them. Just one message is expected for the lot, and the row clears
             // unsafe_prefix_warned in the child so that the message does not depend on an earlier
             // warning.
             for (const char *name : {"h", "h0", "hn", "h7"})
                 EXPECT_EQ(lstat_of(d / name).st_ino, lstat_of(d / "f").st_ino) << name;
         },
         false, [] { unsafe_prefix_warned = false; }},
        {"a hard link naming itself does nothing",
         [](const temp_dir &d) { write_file(d / "h", "x", 0600); }, link_member("h", tar::HARD_LINK, "h"), tar_flags, 0,
         "", [](const temp_dir &d) {
             // Existing files are removed to make room, but here the old file is also the link's
             // target. Removing it first would lose its only copy, so the surviving contents are
             // the point of this check.
             EXPECT_EQ(read_file(d / "h"), "x");
             EXPECT_EQ(lstat_of(d / "h").st_mode & 07777, 0600u);
         }},
        {"a symbolic link, made at once or held back, gets the member's owner (as root) and time, not its target",
         [](const temp_dir &d) {
             write_file(d / "t", "target");
             ASSERT_EQ(mkdir((d / "d").c_str(), 0755), 0);
         },
         tar_member(ustar_header("l", tar::SYMLINK).text(tar::LINKNAME, "t").octal(tar::UID, 1234).octal(tar::GID, 4321)) +
             link_member("h", tar::HARD_LINK, "l") +
             tar_member(ustar_header("d/p", tar::SYMLINK).text(tar::LINKNAME, "../t").octal(tar::UID, 1234).octal(tar::GID, 4321)) +
             link_member("d/hp", tar::HARD_LINK, "d/p"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             // The link l has a plain text and is made at once, while d/p has a ".." in its text
             // and is held back until the end. The hard links h and d/hp name those two, so both
             // ways must bring the same owner and time.
             for (const char *name : {"l", "h", "d/p", "d/hp"}) {
                 struct stat st = lstat_of(d / name);
                 EXPECT_EQ(link_target(d / name), name[0] == 'd' ? "../t" : "t");
                 // An ordinary user cannot give a link away, so without root the expected owner is
                 // the user running the test.
                 EXPECT_EQ(st.st_uid, is_root() ? 1234u : geteuid()) << name;
                 EXPECT_EQ(st.st_gid, is_root() ? 4321u : getegid()) << name;
                 EXPECT_EQ(st.st_mtime, 1000000000) << name;
             }
             struct stat t = lstat_of(d / "t");
             EXPECT_EQ(t.st_uid, geteuid());
             // The target was made by the test moments ago and so carries the current time.
             // Finding the member's time here would mean that the link had been followed.
             EXPECT_NE(t.st_mtime, 1000000000);
         }},
        {"not restoring owners leaves a symbolic link the extracting user's",
         nullptr, tar_member(ustar_header("l", tar::SYMLINK).text(tar::LINKNAME, "t").octal(tar::UID, 1234)),
         tar_flags | EXTRACT_NO_CHOWN, 0, "", [](const temp_dir &d) { EXPECT_EQ(lstat_of(d / "l").st_uid, geteuid()); }},
        {"a later member replaces a pending symbolic link of the same name; a later link wins over an earlier",
         nullptr,
         link_member("s", tar::SYMLINK, "../t") + file_member("s", "data") + link_member("l", tar::SYMLINK, "/one") +
             link_member("l", tar::SYMLINK, "two") + link_member("m", tar::SYMLINK, "one") +
             link_member("m", tar::SYMLINK, "../two") + link_member("d", tar::SYMLINK, "../x") + dir_member("d/") +
             link_member("e", tar::SYMLINK, "x") + dir_member("e/"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             // The link s was held back when a file took its name. It must not be put in place at
             // the end of the run, or it would replace that file and its data.
             EXPECT_EQ(read_file(d / "s"), "data");
             EXPECT_EQ(link_target(d / "l"), "two");
             // Here the first link stood at once and the later one had to wait; for l it was the
             // other way round. In both orders the later text wins.
             EXPECT_EQ(link_target(d / "m"), "../two");
             // A directory member meets the link's place taken, as it would
             // meet the link itself in order.
             EXPECT_EQ(link_target(d / "d"), "../x");
             EXPECT_EQ(link_target(d / "e"), "x");
         }},
        {"a link that stays inside stands at once: members go through it, a hard link to it links the link",
         nullptr,
         dir_member("sub/") + link_member("l", tar::SYMLINK, "sub") + file_member("l/f", "through") +
             dir_member("l/d/", 0700) + link_member("chain", tar::SYMLINK, "l/d") + file_member("chain/g", "g") +
             link_member("h", tar::HARD_LINK, "l") + link_member("h2", tar::HARD_LINK, "chain/g"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(link_target(d / "l"), "sub");
             // The member is named l/f, but l leads to sub, so the file lands there. The name
             // chain goes through two links, first to l/d and from there to sub/d.
             EXPECT_EQ(read_file(d / "sub/f"), "through");
             EXPECT_EQ(lstat_of(d / "sub/d").st_mode, S_IFDIR | 0700u);
             EXPECT_EQ(read_file(d / "sub/d/g"), "g");
             // lstat gives the inode of the link itself, so equality shows that h is a second name
             // of the link and not of the directory behind it.
             EXPECT_EQ(lstat_of(d / "h").st_ino, lstat_of(d / "l").st_ino);
             EXPECT_EQ(lstat_of(d / "h2").st_ino, lstat_of(d / "sub/d/g").st_ino);
         }},
        // Texts with a ".." component wait even where they stay inside: a
        // member below such a link meets its placeholder, a regular file.
        {"which link texts wait: any with a '..' component, however spelt",
         nullptr,
         dir_member("x/") + dir_member("..x/") + dir_member(".../") + dir_member("x../") + [] {
             std::string archive;
             // The flag says whether the text has a component that is exactly "..". Dots alone do
             // not decide it: "...", "x.." and the first part of "..x/.." are ordinary names, and
             // that last text waits because of its final component.
             const std::pair<const char *, bool> texts[] = {
                 {"x/..", true},    {"x/../x", true}, {"x//..", true},  {"./x/..", true}, {"x/../", true},
                 {"x/./..", true},  {".", false},     {"./x", false},   {"x//", false},   {"...", false},
                 {"..x/..", true},  {"x..", false},
             };
             // Link number i is followed by one member below it, whose name carries the
             // expectation and the number. For i = 0 that is l0 with the text x/.. and then
             // l0/waits0; for i = 7 it is l7 with ./x and then l7/at-once7, which lands in x.
             for (size_t i = 0; i < std::size(texts); i++) {
                 std::string name = "l" + std::to_string(i);
                 archive += link_member(name, tar::SYMLINK, texts[i].first) +
                            file_member(name + "/" + (texts[i].second ? "waits" : "at-once") + std::to_string(i), "f");
             }
             return archive;
         }(),
         tar_flags, 0,
         "strovek: can't create directory 'l0': File exists\n"
         "strovek: can't create directory 'l1': File exists\n"
         "strovek: can't create directory 'l2': File exists\n"
         "strovek: can't create directory 'l3': File exists\n"
         "strovek: can't create directory 'l4': File exists\n"
         "strovek: can't create directory 'l5': File exists\n"
         "strovek: can't create directory 'l10': File exists\n",
         [](const temp_dir &d) {
             // Where the links made at once lead, their members landed.
             for (const char *landed : {"at-once6", "x/at-once7", "x/at-once8", ".../at-once9", "x../at-once11"})
                 EXPECT_TRUE(path_exists(d / landed)) << landed;
             // If the waiting links were followed, x/.. would lead to the extraction directory and
             // x/../x to x, so a member let through would turn up in one of these two places. For
             // the numbers of links made at once the names were never archived and the check holds
             // anyway.
             for (int i = 0; i < 12; i++) {
                 std::string name = "waits" + std::to_string(i);
                 EXPECT_FALSE(path_exists(d / name) || path_exists(d / ("x/" + name))) << name;
             }
         }},
        {"an entry in the way of a link, made at once or held back, is replaced as for other kinds",
         [](const temp_dir &d) {
             for (const char *name : {"l", "p"})
                 write_file(d / name, "old");
             ASSERT_EQ(mkdir((d / "d").c_str(), 0755), 0);
             write_file(d / "d/x", "x");
         },
         link_member("l", tar::SYMLINK, "t") + link_member("p", tar::SYMLINK, "../t") +
             link_member("d", tar::SYMLINK, "t") + file_member("after", "a"),
         tar_flags, 0, "strovek: can't remove old file d: Is a directory\n",
         [](const temp_dir &d) {
             EXPECT_EQ(link_target(d / "l"), "t");
             // The old file p had to go before the held-back link could have its place, and at the
             // end the link stands there. The non-empty directory d cannot be removed, so that
             // link is dropped with a message and the run goes on.
             EXPECT_EQ(link_target(d / "p"), "../t");
             EXPECT_EQ(read_file(d / "d/x"), "x");
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"skipping old files: an entry in the way of a link stays, and is named",
         [](const temp_dir &d) {
             for (const char *name : {"l", "p"})
                 write_file(d / name, "old");
         },
         link_member("l", tar::SYMLINK, "t") + link_member("p", tar::SYMLINK, "../t") + file_member("after", "a"),
         keep_old | EXTRACT_SKIP_OLD | EXTRACT_SAY_SKIPPED, 0,
         "strovek: l: skipping existing file\nstrovek: p: skipping existing file\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "l"), "old");
             // The text of p has a ".." and would have been held back. Skipping has to settle it
             // for good, or the end of the run would still replace the old file.
             EXPECT_EQ(read_file(d / "p"), "old");
             EXPECT_EQ(read_file(d / "after"), "a");
         }},
        {"writing in place through a link made at once into a pending link's placeholder keeps the data there",
         nullptr,
         link_member("a", tar::SYMLINK, "b") + link_member("b", tar::SYMLINK, "/elsewhere") + file_member("a", "data"),
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(link_target(d / "a"), "b");
             // While b waits, a regular file holds its place, and the member named a is written
             // through the link a into that file. The end of the run must notice that the
             // placeholder has been used: turning it into the link would throw the data away.
             EXPECT_TRUE(S_ISREG(lstat_of(d / "b").st_mode));
             EXPECT_EQ(read_file(d / "b"), "data");
         }},
        {"a directory stored after its links keeps the time restored for it",
         nullptr,
         link_member("d/l", tar::SYMLINK, "t") + link_member("d/p", tar::SYMLINK, "../t") +
             tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MTIME, 5)),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(link_target(d / "d/l"), "t");
             EXPECT_EQ(link_target(d / "d/p"), "../t");
             // Putting a link into a directory moves the directory's time, and d/p is put in place
             // only at the end of the run. The stored time 5 survives only if it is given after
             // that.
             EXPECT_EQ(lstat_of(d / "d").st_mtime, 5);
         }},
        {"keeping old files: an earlier symbolic link stays against a later one",
         nullptr, link_member("l", tar::SYMLINK, "one") + link_member("l", tar::SYMLINK, "two"),
         keep_old, 0, "strovek: can't create symlink from l to two: File exists\n",
         [](const temp_dir &d) { EXPECT_EQ(link_target(d / "l"), "one"); }},
        {"a hard link to a symbolic link member is the same link",
         nullptr, link_member("s", tar::SYMLINK, "target") + link_member("h", tar::HARD_LINK, "s"), tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(link_target(d / "s"), "target");
             EXPECT_EQ(link_target(d / "h"), "target");
         }},
        {"as root, set-id bits survive the change of owner",
         nullptr,
         tar_member(ustar_header("f", tar::REGULAR, 1).octal(tar::MODE, 06755).octal(tar::UID, 1234).octal(tar::GID, 5678),
                    "x"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             struct stat st = lstat_of(d / "f");
             // Both set-id bits are still there although the owner changed. Since a change of
             // owner clears them on an executable, the mode has to be given after the owner.
             EXPECT_EQ(st.st_mode & 07777, 06755u);
             EXPECT_EQ(st.st_uid, 1234u);
             EXPECT_EQ(st.st_gid, 5678u);
         },
         true},
        {"not restoring owners keeps the extracting user's",
         nullptr, tar_member(ustar_header("f").octal(tar::UID, 1234).octal(tar::GID, 5678)), tar_flags | EXTRACT_NO_CHOWN,
         0, "", [](const temp_dir &d) { EXPECT_EQ(lstat_of(d / "f").st_uid, geteuid()); }, true},
        {"not restoring permission bits leaves the member's bits less the umask, an existing directory's too",
         [](const temp_dir &d) { ASSERT_EQ(mkdir((d / "old").c_str(), 0700), 0); },
         file_member("f", "f", 0777) + dir_member("d/", 0777) + dir_member("old/", 0777) +
             tar_member(ustar_header("p", tar::FIFO).octal(tar::MODE, 0666)),
         tar_flags | EXTRACT_NO_CHMOD, 0, "",
         [](const temp_dir &d) {
             // Stored modes less the umask 022: 0777 becomes 0755 and, for the FIFO, 0666 becomes
             // 0644. The directory old existed with 0700 and is brought to 0755 by the same rule.
             EXPECT_EQ(lstat_of(d / "f").st_mode & 07777, 0755u);
             EXPECT_EQ(lstat_of(d / "d").st_mode & 07777, 0755u);
             EXPECT_EQ(lstat_of(d / "old").st_mode & 07777, 0755u);
             EXPECT_EQ(lstat_of(d / "p").st_mode & 07777, 0644u);
         }},
        {"keeping newer files: an older file is replaced",
         [](const temp_dir &d) {
             write_file(d / "f", "old");
             // One second older than the member's 1000000000, the closest case that is still
             // replaced. The flags do not include EXTRACT_REPLACE_OLD, so keeping newer files is
             // by itself enough to remove an older one.
             set_mtime(d / "f", 999999999);
         },
         file_member("f", "new"), EXTRACT_KEEP_NEWER | keep_old, 0, "",
         [](const temp_dir &d) { EXPECT_EQ(read_file(d / "f"), "new"); }},
        {"keeping newer files: a newer or same-age file stays, the member's data is passed over",
         [](const temp_dir &d) {
             write_file(d / "newer", "newer");
             set_mtime(d / "newer", 1000000001);
             write_file(d / "same", "same");
             // Exactly the member's time. An equal time counts as newer, so the file stays; with
             // the one a second later above, this fixes the boundary on the keeping side.
             set_mtime(d / "same", 1000000000);
         },
         file_member("newer", "data") + file_member("same", "data") + file_member("after", "after"),
         EXTRACT_KEEP_NEWER | keep_old, 0,
         "strovek: newer not created: newer or same age file exists\n"
         "strovek: same not created: newer or same age file exists\n",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "newer"), "newer");
             EXPECT_EQ(read_file(d / "same"), "same");
             EXPECT_EQ(read_file(d / "after"), "after");
         }},
        {"keeping newer files quietly: no warning, and none for directories anyway",
         [](const temp_dir &d) {
             write_file(d / "f", "newer");
             set_mtime(d / "f", 2000000000);
         },
         file_member("f", "data"), EXTRACT_KEEP_NEWER | EXTRACT_QUIET | keep_old, 0, "",
         [](const temp_dir &d) { EXPECT_EQ(read_file(d / "f"), "newer"); }},
        {"keeping newer files: a newer directory for a directory member gets no warning and no change",
         [](const temp_dir &d) {
             ASSERT_EQ(mkdir((d / "d").c_str(), 0700), 0);
             // The directory is newer than the member, so its mode stays 0700 and not the stored
             // 0755. No message is expected even though EXTRACT_QUIET is not set.
             set_mtime(d / "d", 2000000000);
         },
         dir_member("d/", 0755), EXTRACT_KEEP_NEWER | keep_old, 0, "",
         [](const temp_dir &d) { EXPECT_EQ(lstat_of(d / "d").st_mode & 07777, 0700u); }},
        {"keeping newer files: an older directory stays and gets the member's attributes",
         [](const temp_dir &d) {
             ASSERT_EQ(mkdir((d / "d").c_str(), 0700), 0);
             set_mtime(d / "d", 5);
         },
         dir_member("d/", 0751), EXTRACT_KEEP_NEWER | keep_old, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(lstat_of(d / "d").st_mode & 07777, 0751u);
             EXPECT_EQ(lstat_of(d / "d").st_mtime, 1000000000);
         }},
        {"truncating: an existing file is written in place",
         [](const temp_dir &d) {
             write_file(d / "f", "old and longer");
             // A second name of the file shows that the same inode was written. The old text is
             // longer than the new one on purpose: without truncation the first three bytes would
             // be replaced and the result would read "new and longer".
             ASSERT_EQ(link((d / "f").c_str(), (d / "other").c_str()), 0);
         },
         file_member("f", "new"), EXTRACT_TRUNCATE | keep_old, 0, "",
         [](const temp_dir &d) { EXPECT_EQ(read_file(d / "other"), "new"); }},
        {"creation warnings",
         [](const temp_dir &d) { write_file(d / "l", "in the way"); },
         link_member("h", tar::HARD_LINK, "missing") + link_member("l", tar::SYMLINK, "t") + dir_member("no/d/") +
             tar_member(ustar_header("no/p", tar::FIFO)) + file_member("after", "a"),
         EXTRACT_RESTORE_MTIME, 0,
         "strovek: can't create hardlink from h to missing: No such file or directory\n"
         "strovek: can't create symlink from l to t: File exists\n"
         "strovek: can't make dir no/d: No such file or directory\n"
         "strovek: can't create node no/p: No such file or directory\n",
         [](const temp_dir &d) { EXPECT_TRUE(path_exists(d / "after")); }},
        {"quiet: no creation warnings",
         [](const temp_dir &d) { write_file(d / "l", "in the way"); },
         link_member("h", tar::HARD_LINK, "missing") + link_member("l", tar::SYMLINK, "t") + dir_member("no/d/") +
             tar_member(ustar_header("no/p", tar::FIFO)) + file_member("after", "a"),
         EXTRACT_RESTORE_MTIME | EXTRACT_QUIET, 0, "",
         [](const temp_dir &d) { EXPECT_TRUE(path_exists(d / "after")); }},
        {"a directory named again has the last member's attributes, given after its contents",
         nullptr,
         tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 0700).octal(tar::MTIME, 5)) +
             dir_member("e/") + file_member("d/f", "f") +
             tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 0751).octal(tar::MTIME, 7)) +
             file_member("d/g", "g"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(lstat_of(d / "d").st_mode & 07777, 0751u);
             // The file d/g is stored after the second d/ member, and creating it moves the
             // directory's time. The 7 is found here because the attributes are given after the
             // contents, and from the last member of that name.
             EXPECT_EQ(lstat_of(d / "d").st_mtime, 7);
             EXPECT_EQ(read_file(d / "d/g"), "g");
         }},
        {"an ordinary user's read-only directories receive their contents, the deepest changed first",
         [](const temp_dir &d) { ASSERT_EQ(chmod(d.path().c_str(), 0777), 0); },
         // The parent comes after the child, and leaves its owner no search
         // permission: the child could not be reached after it.
         tar_member(ustar_header("a/b/", tar::DIRECTORY).octal(tar::MODE, 0555).octal(tar::MTIME, 9)) +
             file_member("a/b/f", "f", 0444) + link_member("a/b/l", tar::SYMLINK, "f") +
             tar_member(ustar_header("a/", tar::DIRECTORY).octal(tar::MODE, 0444).octal(tar::MTIME, 8)),
         tar_flags | EXTRACT_NO_CHMOD, 0, "",
         [](const temp_dir &d) {
             // Mode 0444 gives no search permission, so once it is set the user can no longer
             // reach a/b. Both directories having their modes and times proves that a/b was dealt
             // with before a.
             EXPECT_EQ(lstat_of(d / "a").st_mode & 07777, 0444u);
             EXPECT_EQ(lstat_of(d / "a").st_mtime, 8);
             EXPECT_EQ(lstat_of(d / "a/b").st_mode & 07777, 0555u);
             EXPECT_EQ(lstat_of(d / "a/b").st_mtime, 9);
             EXPECT_EQ(read_file(d / "a/b/f"), "f");
             EXPECT_EQ(link_target(d / "a/b/l"), "f");
             for (const char *dir : {"a", "a/b"})
                 EXPECT_EQ(chmod((d / dir).c_str(), 0755), 0);
         },
         true, [] {
             // The group goes first, because without root's privileges the process may no longer
             // change it. If either call fails, the child leaves with 124, which does not match
             // the expected status 0, so the row cannot pass while still running as root.
             if (setgid(65534) != 0 || setuid(65534) != 0)
                 _exit(124);
         }},
        {"many links in turn in several directories, every other one pending: hard links to each are the same link",
         nullptr,
         [] {
             std::string archive = dir_member("d0") + dir_member("d1");
             // The remainder by 3 picks the directory, d0, d1 or the top, and the remainder by 2
             // whether the link waits. For i = 7 that gives d1/s7 with the text ../t7.
             for (int i = 0; i < 300; i++)
                 archive += link_member((i % 3 == 2 ? "" : "d" + std::to_string(i % 3) + "/") + "s" + std::to_string(i),
                                        tar::SYMLINK, (i % 2 ? "../t" : "t") + std::to_string(i));
             // Steps of 7 meet every combination of the three directories and the two kinds of
             // link, since 7 shares no factor with 2 or 3: already 0, 7, 14, 21, 28 and 35 cover
             // all six.
             for (int i = 0; i < 300; i += 7)
                 archive += link_member("h" + std::to_string(i), tar::HARD_LINK,
                                        (i % 3 == 2 ? "" : "d" + std::to_string(i % 3) + "/") + "s" + std::to_string(i));
             return archive;
         }(),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             for (int i = 0; i < 300; i++) {
                 // Repeats the naming rules used to build the archive, so the two have to be
                 // changed together.
                 std::string dir = i % 3 == 2 ? "" : "d" + std::to_string(i % 3) + "/";
                 std::string text = (i % 2 ? "../t" : "t") + std::to_string(i);
                 EXPECT_EQ(link_target(d / (dir + "s" + std::to_string(i))), text);
                 if (i % 7 == 0) {
                     // Another name of the same link, as in the tree archived.
                     EXPECT_EQ(link_target(d / ("h" + std::to_string(i))), text);
                     EXPECT_EQ(lstat_of(d / ("h" + std::to_string(i))).st_ino,
                               lstat_of(d / (dir + "s" + std::to_string(i))).st_ino);
                 }
             }
         }},
        {"hard links to a pending link: names of the one link, or links of their own when its name was taken again",
         nullptr,
         link_member("p", tar::SYMLINK, "../t") + link_member("h", tar::HARD_LINK, "p") +
             link_member("h2", tar::HARD_LINK, "h") + link_member("q", tar::SYMLINK, "/u") +
             link_member("g", tar::HARD_LINK, "q") + file_member("q", "data"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(lstat_of(d / "h").st_ino, lstat_of(d / "p").st_ino);
             EXPECT_EQ(lstat_of(d / "h2").st_ino, lstat_of(d / "p").st_ino);
             // Three names for one link: p itself, h, and h2, which was linked to h and not to p.
             // Hard links to a link still held back must therefore follow it through the change
             // from placeholder to link.
             EXPECT_EQ(lstat_of(d / "p").st_nlink, 3u);
             EXPECT_EQ(link_target(d / "g"), "/u");
             // The name q was taken by a file before its link was put in place, so g has no link
             // left to share. It becomes a link of its own with q's old text and a count of 1.
             EXPECT_EQ(lstat_of(d / "g").st_nlink, 1u);
             EXPECT_EQ(read_file(d / "q"), "data");
         }},
        {"a cancelled link's placeholder inode taken by a newer placeholder: the newer link is found",
         nullptr,
         link_member("a", tar::SYMLINK, "../x") + file_member("a", "file") + link_member("b", tar::SYMLINK, "../y") +
             link_member("c", tar::HARD_LINK, "b") + link_member("e", tar::SYMLINK, "../z") + file_member("e", "") +
             link_member("g", tar::HARD_LINK, "e"),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             EXPECT_EQ(read_file(d / "a"), "file");
             EXPECT_EQ(link_target(d / "b"), "../y");
             // Once the file a has replaced its placeholder, the freed inode may be given to b's
             // placeholder. A lookup that still knew the cancelled link under that inode number
             // would give c the text ../x.
             EXPECT_EQ(link_target(d / "c"), "../y");
             EXPECT_TRUE(S_ISREG(lstat_of(d / "e").st_mode));
             // The member that replaced e is an empty regular file. It must be treated as a file
             // of its own: g shares its inode and does not become a link to ../z.
             EXPECT_EQ(lstat_of(d / "e").st_ino, lstat_of(d / "g").st_ino);
         }},
        {"an ordinary user's device member warns and extraction goes on",
         [](const temp_dir &d) { ASSERT_EQ(chmod(d.path().c_str(), 0777), 0); },
         tar_member(ustar_header("c", tar::CHAR_DEVICE).octal(tar::DEVMAJOR, 1).octal(tar::DEVMINOR, 3)) +
             file_member("after", "a"),
         tar_flags | EXTRACT_NO_CHMOD, 0, "strovek: can't create node c: Operation not permitted\n",
         [](const temp_dir &d) {
             // The child has given up root before extracting, so the kernel refuses the device
             // node. That member is dropped with a warning and the status stays 0.
             EXPECT_FALSE(path_exists(d / "c"));
             EXPECT_TRUE(path_exists(d / "after"));
         },
         true, [] {
             if (setgid(65534) != 0 || setuid(65534) != 0)
                 _exit(124);
         }},
        {"device nodes as root",
         nullptr,
         tar_member(ustar_header("c", tar::CHAR_DEVICE).octal(tar::DEVMAJOR, 1).octal(tar::DEVMINOR, 3)) +
             tar_member(ustar_header("b", tar::BLOCK_DEVICE).octal(tar::MODE, 0600).octal(tar::DEVMAJOR, 259).octal(tar::DEVMINOR, 70000)),
         tar_flags, 0, "",
         [](const temp_dir &d) {
             struct stat c = lstat_of(d / "c"), b = lstat_of(d / "b");
             EXPECT_EQ(c.st_mode, S_IFCHR | 0644u);
             EXPECT_EQ(c.st_rdev, makedev(1, 3));
             EXPECT_EQ(b.st_mode, S_IFBLK | 0600u);
             // Comparing the whole device number checks major and minor together. With 259 and
             // 70000, either number cut to eight bits would show.
             EXPECT_EQ(b.st_rdev, makedev(259, 70000));
         },
         true},
        {"a name made only of unsafe parts creates and changes nothing; its data is passed over",
         nullptr,
         tar_member(ustar_header("/", tar::DIRECTORY).octal(tar::MODE, 0755).octal(tar::MTIME, 5)) +
             file_member("../", std::string(600, 'x'), 0600) + file_member("after", "a"),
         tar_flags, 0, "strovek: removing leading '/' from member names\n",
         [](const temp_dir &d) {
             EXPECT_EQ(lstat_of(d.path()).st_mode & 07777, 0700u) << "temp_dir's own mode";
             // The name "/" is empty once its prefix is gone. Taken for the extraction directory,
             // the member would have set the time 5 and the mode 0755 on it. The second such name
             // adds no message, as the warning is given once in a run.
             EXPECT_NE(lstat_of(d.path()).st_mtime, 5);
             EXPECT_EQ(read_file(d / "after"), "a");
         },
         false, [] { unsafe_prefix_warned = false; }},
    };
    for (const flag_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !is_root())
            continue;
        temp_dir dir;
        // Runs with the test's own umask and privileges, not the child's. A failed ASSERT inside
        // the hook leaves the hook alone, and the row carries on with the failure recorded.
        if (c.before)
            c.before(dir);
        // The umask is set before the row's own hook, so a hook can still change it, and hooks
        // that give up root come after it. Nothing done here outlives the child.
        child_outcome r = extract_in_child(c.archive + tar_end(), dir.path(), c.flags, [&] {
            umask(022);
            if (c.in_child)
                c.in_child();
        });
        // Looked at apart from the status, so that a child killed by a signal is reported as such.
        // The checks do not stop the row, and the directory is inspected even when the status or
        // the messages are wrong.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        c.check(dir);
    }
}

// A directory's attributes wait for the end of the run; if by then a link or
// another directory stands at its name (a user racing the extraction), that
// gets nothing, and neither does the directory, now elsewhere.
TEST(Extract, DeferredAttributesGoOnlyToTheDirectoryMade)
{
    for (bool by_link : {true, false}) {
        SCOPED_TRACE(by_link ? "a link" : "another directory");
        temp_dir dir;
        ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
        // A known time on the directory that will take the place, so that the 5 of the member can
        // be told from it.
        set_mtime(dir / "other", 123);
        std::string archive =
            tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 0500).octal(tar::MTIME, 5).octal(tar::UID, 1234)) +
            tar_end();
        child_outcome r = run_in_child([&] {
            int fd = archive_source(archive, false);
            if (chdir(dir.path().c_str()) != 0)
                _exit(125);
            // The handle is set up by hand because the swap has to come between the last header
            // and archive_finish, and a single call that runs the whole extraction leaves no room
            // for it.
            archive_handle *handle = init_handle();
            handle->archive_fd = fd;
            handle->extract_flags = tar_flags;
            handle->on_data = data_extract_all;
            // Reads to the end of the archive with nothing to do in the body, as on_data does the
            // extracting. After the loop d exists, but its mode, time and owner are still
            // outstanding.
            while (get_header_tar(handle) == 0) {
            }
            // The directory is moved aside first to free its name, which a link to other or other
            // itself then takes. Status 124 means that this step failed, and 125 above that the
            // directory could not be entered, so neither passes for a fault in extraction.
            if (rename("d", "d.made") != 0 || (by_link ? symlink("other", "d") : rename("other", "d")) != 0)
                _exit(124);
            archive_finish(handle);
        });
        ASSERT_EQ(r.status, 0) << r.err;
        // The entry that would be hit by mistake. With a link at d it is other, reached by
        // following the link; in the second round other has itself been renamed to d.
        std::string swapped = by_link ? dir / "other" : dir / "d";
        for (const std::string &path : {swapped, dir / "d.made"}) {
            struct stat st = lstat_of(path);
            EXPECT_NE(st.st_mtime, 5) << path;
            EXPECT_NE(st.st_mode & 07777, 0500u) << path;
            EXPECT_EQ(st.st_uid, geteuid()) << path;
        }
    }
}

// Calls the extraction function directly on a hand-filled member, without any archive, to reach
// the branch for a mode that names no file type.
TEST(Extract, UnrecognizedFileType)
{
    temp_dir dir;
    child_outcome r = run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0)
            _exit(125);
        archive_handle *h = init_handle();
        h->extract_flags = tar_flags;
        // The name field takes a non-const pointer, so the literal must be neither written to nor
        // freed. The child ends by _exit without any clean-up of the handle.
        h->member->name = const_cast<char *>("x");
        h->member->mode = 0644; // no type bits
        data_extract_all(h);
        // The member fails alone.
        _exit(h->member_failed ? 3 : 0);
    });
    // 3 is the child's code for a member marked as failed. Since the child got as far as returning
    // it, data_extract_all came back and did not end the run.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strovek: unrecognized file type\n");
    EXPECT_FALSE(path_exists(dir / "x"));
}

} // namespace
