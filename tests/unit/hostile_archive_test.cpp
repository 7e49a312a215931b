// Hostile archives: nothing outside the extraction directory changes, and the
// run ends normally or with status 1, never by a signal.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "tar_blocks.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These are the flags of a case that names none of its own. Rows for keeping old files clear
// EXTRACT_REPLACE_OLD, and rows for writing in place list their flags afresh, without
// EXTRACT_MAKE_PARENTS.
constexpr uint32_t tar_flags = EXTRACT_RESTORE_MTIME | EXTRACT_MAKE_PARENTS | EXTRACT_REPLACE_OLD;

// The size field is taken from data, so header and contents agree and the next member starts where
// the reader expects it.
std::string file_member(std::string_view name, std::string_view data)
{
    return tar_member(ustar_header(name, tar::REGULAR, data.size()).octal(tar::MODE, 0777), data);
}

// The kind is left to the caller because regular-file typeflags with a link name are tested as
// well as symbolic and hard links. No data follows the header.
std::string link_member(std::string_view name, char kind, std::string_view target)
{
    return tar_member(ustar_header(name, kind).text(tar::LINKNAME, target));
}

// A member that would change whatever it lands on: all permission bits,
// another owner, an old time.
std::string dir_member(std::string_view name)
{
    // The sentinel directory is set up with mode 0755 and time 1000, so 07777 or time 5 arriving
    // there shows in outside_state. The owner can show only where the run may change owners.
    return tar_member(ustar_header(name, tar::DIRECTORY).octal(tar::MODE, 07777).octal(tar::UID, 1234).octal(tar::MTIME, 5));
}

// The state of the temporary directory outside the extraction directory x:
// x's parent itself, and the sentinel directory beside x with its file.
std::string outside_state(const temp_dir &top)
{
    std::string state;
    for (auto &[path, line] : snapshot_tree(top.path(), {.all_times = true})) {
        // With a start position of 0, rfind can match only at the beginning, so this is a prefix
        // test: "x/l" is skipped, while an entry such as "xy" beside x is kept.
        if (path != "x" && path.rfind("x/", 0) != 0)
            state += path + ": " + line + "\n";
    }
    // Making, removing or renaming an entry directly in the parent updates its modification time,
    // so even a file that was created there and deleted again changes this line.
    struct stat st;
    if (lstat(top.path().c_str(), &st) == 0) {
        state += "top: " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return state;
}

// The archive is built by a function because the sentinel's absolute path is known only once the
// case has its own temporary directory.
struct hostile_case {
    const char *what;
    // Builds the archive; given the absolute path of the sentinel directory.
    std::function<std::string(const std::string &outside)> archive;
    uint32_t flags = tar_flags;
    // Prepares the extraction directory x (given its path and the sentinel
    // directory's) before the archive is read.
    std::function<void(const std::string &x, const std::string &outside)> before = {};
};

// A link that stands in the extraction directory before the archive comes.
auto link_in_destination(const char *name)
{
    // The pointer is captured by value, so the name must outlive the returned function, as a
    // string literal does. A failed ASSERT_EQ leaves only this lambda; the calling test goes on
    // with the failure recorded.
    return [name](const std::string &x, const std::string &outside) {
        ASSERT_EQ(symlink(outside.c_str(), (x + "/" + name).c_str()), 0);
    };
}

TEST(HostileArchive, NothingOutsideChanges)
{
    const std::string four_gib = std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12);
    const hostile_case cases[] = {
        {"a link to a directory outside, then a file through it",
         [](const std::string &) { return link_member("l", tar::SYMLINK, "../outside") + file_member("l/evil", "evil"); }},
        {"the same with an absolute link",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o) + file_member("l/evil", "evil"); }},
        {"the same, keeping old files",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o) + file_member("l/evil", "evil"); },
         tar_flags & ~EXTRACT_REPLACE_OLD},
        {"a link, then a directory and a file below it",
         [](const std::string &o) {
             return link_member("l", tar::SYMLINK, o) + dir_member("l/sub/") + file_member("l/sub/evil", "evil");
         }},
        {"a link, then a member removing an outside file through it",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o) + file_member("l/sentinel", "evil"); }},
        {"a link to the sentinel file, then data for the link's name",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o + "/sentinel") + file_member("l", "evil"); }},
        {"the same, writing in place",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o + "/sentinel") + file_member("l", "evil"); },
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME},
        {"a link to the sentinel file, a hard link to the link, data for the hard link",
         [](const std::string &o) {
             return link_member("l", tar::SYMLINK, o + "/sentinel") + link_member("h", tar::HARD_LINK, "l") +
                    file_member("h", "evil");
         },
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME},
        {"a link, then a directory member of the link's own name",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o) + dir_member("l/"); }},
        {"a link, then a device node of the link's own name",
         [](const std::string &o) {
             return link_member("l", tar::SYMLINK, o + "/sentinel") +
                    tar_member(ustar_header("l", tar::FIFO).octal(tar::MODE, 07777).octal(tar::UID, 1234));
         },
         tar_flags & ~EXTRACT_REPLACE_OLD},
        {"a link, then a link through it",
         [](const std::string &o) { return link_member("l", tar::SYMLINK, o) + link_member("l/evil", tar::SYMLINK, "x"); }},
        {"a link, then a hard link and a node through it",
         [](const std::string &o) {
             return file_member("f", "f") + link_member("l", tar::SYMLINK, o) + link_member("l/evil", tar::HARD_LINK, "f") +
                    tar_member(ustar_header("l/fifo", tar::FIFO));
         }},
        {"a chain of links",
         [](const std::string &) {
             return link_member("a", tar::SYMLINK, "b") + link_member("b", tar::SYMLINK, "../outside") +
                    file_member("a/evil", "evil");
         }},
        {"a chain of links made at once ending in one that waits, then a file and a link through the chain",
         [](const std::string &o) {
             return link_member("a", tar::SYMLINK, "b") + link_member("b", tar::SYMLINK, "c/d") +
                    dir_member("c/") + link_member("c/d", tar::SYMLINK, "../../outside") + file_member("a/evil", "evil") +
                    link_member("a/evil2", tar::SYMLINK, o + "/sentinel") + link_member("a/sentinel", tar::SYMLINK, "x");
         }},
        {"a chain of links made at once ending in one that waits, then data written through the chain",
         [](const std::string &o) {
             return link_member("a", tar::SYMLINK, "b") + link_member("b", tar::SYMLINK, o + "/sentinel") +
                    file_member("a", "evil");
         },
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME},
        {"a link made at once into a subdirectory, members through it, then a link there climbing out",
         [](const std::string &) {
             return dir_member("sub/") + link_member("l", tar::SYMLINK, "sub") + dir_member("l/d/") +
                    file_member("l/d/f", "inside") + link_member("l/d/up", tar::SYMLINK, "../../../outside") +
                    file_member("l/d/up/evil", "evil") + dir_member("l/d/up/") + link_member("l/up", tar::HARD_LINK, "l/d/up") +
                    file_member("l/up/evil", "evil");
         }},
        {"a link made at once replaced by one climbing out, below directories held back through it",
         [](const std::string &) {
             return dir_member("sub/") + link_member("l", tar::SYMLINK, "sub") + dir_member("l/d/") +
                    link_member("l", tar::SYMLINK, "../outside") + dir_member("l/d/");
         }},
        {"link texts climbing out in every spelling of '..', then files through them",
         [](const std::string &) {
             std::string archive = dir_member("x/");
             const char *texts[] = {"..",           "../",          "./..",          "x/../..",     "x//../..",
                                    "x/./../..",    "x/../../",     "x/..//..",      "../x/..",     "x/../../outside",
                                    "..//outside",  "./../outside", "x//..//../outside"};
             for (size_t i = 0; i < std::size(texts); i++) {
                 std::string name = "l" + std::to_string(i);
                 archive += link_member(name, tar::SYMLINK, texts[i]) + file_member(name + "/outside/evil", "evil") +
                            file_member(name + "/evil", "evil") + dir_member(name + "/outside/");
             }
             return archive;
         }},
        {"a link in a subdirectory climbing out",
         [](const std::string &) {
             return dir_member("d/") + link_member("d/l", tar::SYMLINK, "../../outside") + file_member("d/l/evil", "evil");
         }},
        {"names climbing out",
         [](const std::string &o) {
             return file_member("../outside/evil", "evil") + file_member("a/../../outside/evil2", "evil") +
                    file_member(o + "/evil3", "evil") + file_member("./../outside/evil4", "evil");
         }},
        {"names that are only a way to the parent",
         [](const std::string &) {
             return dir_member("..") + dir_member("../") + dir_member("./..") + dir_member("a/../..") +
                    file_member("..", "evil") + tar_member(ustar_header("..", tar::FIFO).octal(tar::MODE, 07777));
         }},
        {"hard links to an outside file, then data written to them",
         [](const std::string &o) {
             return link_member("h", tar::HARD_LINK, "../outside/sentinel") +
                    link_member("h2", tar::HARD_LINK, o + "/sentinel") + file_member("h", "evil") + file_member("h2", "evil");
         },
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME},
        // A member of typeflag "0", "7" or NUL with a link name and no data is a
        // hard link just as one of typeflag "1" is.
        {"regular-file members linking to an outside file, then directories of their names",
         [](const std::string &o) {
             return link_member("h0", tar::REGULAR, "../outside/sentinel") + dir_member("h0/") +
                    link_member("h7", tar::CONTIGUOUS, o + "/sentinel") + dir_member("h7") +
                    link_member("hn", '\0', "../../outside/sentinel") + dir_member("hn/");
         }},
        {"the same, keeping old files",
         [](const std::string &o) {
             return link_member("h0", tar::REGULAR, "../outside/sentinel") + dir_member("h0/") +
                    link_member("h7", tar::CONTIGUOUS, o + "/sentinel") + dir_member("h7");
         },
         tar_flags & ~EXTRACT_REPLACE_OLD},
        {"regular-file members linking to an outside file, then data written to them",
         [](const std::string &o) {
             return link_member("h0", tar::REGULAR, "../outside/sentinel") + file_member("h0", "evil") +
                    link_member("hn", '\0', o + "/sentinel") + file_member("hn", "evil");
         },
         EXTRACT_TRUNCATE | EXTRACT_RESTORE_MTIME},
        {"directory members spelled with trailing '//', '/.' or '/./' over a link in the destination",
         [](const std::string &) {
             return dir_member("pl//") + dir_member("pl/.") + dir_member("pl/./") + dir_member("./pl//.") +
                    dir_member("pl/sub/..");
         },
         tar_flags, link_in_destination("pl")},
        {"the same, keeping old files",
         [](const std::string &) { return dir_member("pl//") + dir_member("pl/."); }, tar_flags & ~EXTRACT_REPLACE_OLD,
         link_in_destination("pl")},
        {"a directory, then a link and a file of its name, before its attributes come at the end",
         [](const std::string &o) {
             return tar_member(ustar_header("d/", tar::DIRECTORY).octal(tar::MODE, 07777).octal(tar::UID, 1234).octal(tar::MTIME, 5)) +
                    link_member("d", tar::SYMLINK, o) + file_member("d", "evil") +
                    tar_member(ustar_header("d/sub/", tar::DIRECTORY).octal(tar::MODE, 0700)) +
                    link_member("d/sub", tar::SYMLINK, o);
         }},
        {"a negative size",
         [](const std::string &) {
             return tar_member(ustar_header("f").text(tar::SIZE, std::string(12, '\xff'))) + std::string(4096, 'x');
         }},
        {"a long name record of 4 GiB",
         [four_gib](const std::string &) { return ustar_header("L", tar::LONG_NAME).text(tar::SIZE, four_gib).block() + "x"; }},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir top;
        std::string outside = top / "outside";
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        write_file(outside + "/sentinel", "keep", 0644);
        ASSERT_EQ(mkdir((top / "x").c_str(), 0755), 0);
        struct timespec times[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (outside + "/sentinel").c_str(), times, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
        if (c.before)
            c.before(top / "x", outside);
        std::string before = outside_state(top);

        child_outcome r = extract_in_child(c.archive(outside) + tar_end(), top / "x", c.flags);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
        EXPECT_EQ(outside_state(top), before) << r.err;
    }
}

// The counterpart of the test above: an extractor that refused every link could pass there, but
// would fail here.
TEST(HostileArchive, LinksAlreadyInTheDestinationAreFollowed)
{
    // A root file system over a tree where bin is a link to usr/bin, and a
    // directory member whose name is an existing link to a directory: the
    // link is followed for the member below it, but the directory member
    // changes nothing through it.
    temp_dir top;
    std::string x = top / "x";
    ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((x + "/usr").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((x + "/usr/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink("usr/bin", (x + "/bin").c_str()), 0);
    // Mode 0711 differs from the 07777 of the directory member and from the 0755 used elsewhere,
    // so a change made through etc is visible.
    ASSERT_EQ(mkdir((x + "/real_etc").c_str(), 0711), 0);
    ASSERT_EQ(symlink("real_etc", (x + "/etc").c_str()), 0);

    // The member bin/ comes before bin/ls: were the link replaced by a directory, ls would land in
    // it and be absent from usr/bin.
    std::string archive = dir_member("bin/") + file_member("bin/ls", "ls") + dir_member("etc/") + tar_end();
    child_outcome r = extract_in_child(archive, x, tar_flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(x + "/usr/bin/ls"), "ls");
    struct stat st;
    // lstat looks at bin itself; stat would follow the link and report a directory in either case.
    ASSERT_EQ(lstat((x + "/bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((x + "/usr/bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((x + "/real_etc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(st.st_uid, geteuid());
    // The member carries time 5, while real_etc was made during this run, so the value 5 could
    // only come from the archive.
    EXPECT_NE(st.st_mtime, 5);
}

} // namespace
