// The tar header reader: archives written by Debian's tar in each format,
// read member by member, and hand-built header blocks for each rule and
// each fatal message.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "files.h"
#include "handle_release.h"
#include "pax_header.h"
#include "run_exe.h"
#include "strutil.h"
#include "tar_blocks.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <map>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// 65 bytes. With the 90 of the file name and a slash this can still be split at the last slash
// into a prefix of at most 155 bytes and a name of at most 100, which is what ustar needs.
const std::string long_dir = "tree/" + std::string(60, 'd');
const std::string long_name = long_dir + "/" + std::string(90, 'n'); // 156 bytes: beyond the name field
// 150 bytes against the 100 of the linkname field.
const std::string long_target = std::string(150, 't');

// The time is set on a symbolic link itself; following it would change file.txt instead. A failed
// assertion leaves this function only, so the caller goes on and the test is marked as failed.
void set_mtime(const std::string &path, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A small tree of every kind. As root it also has other owners and device
// nodes. with_long_name adds a path beyond the name field (gnu stores it in a
// long name record, ustar splits it into prefix and name, posix keeps it in an
// extended header); with_long_link adds a link target beyond the linkname
// field, which gnu and posix can store.
void make_tree(const temp_dir &dir, bool with_long_name, bool with_long_link)
{
    // Making device nodes and giving files to other owners takes root, so an ordinary user gets a
    // smaller tree; tree_entries counts with the same condition.
    bool root = geteuid() == 0;
    std::string t = dir / "tree";
    // The modes are cut by the umask, which does no harm: the members are later compared with what
    // lstat reports, not with the numbers given here.
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t + "/sub").c_str(), 0750), 0);
    write_file(t + "/file.txt", "hello\n", 0644);
    // 5000 bytes fill nine blocks and 392 bytes of a tenth, and the 513 bytes of deep.txt pass one
    // block by a single byte, so the padding after member data is used.
    write_file(t + "/exec", sample_data(5000), 0755);
    write_file(t + "/setid", "#!/bin/sh\n", 06755);
    write_file(t + "/empty", "", 0600);
    write_file(t + "/sub/deep.txt", sample_data(513, 2), 0640);
    ASSERT_EQ(symlink("file.txt", (t + "/symlink").c_str()), 0);
    // Both names share one inode. tar stores the data under the name it meets first and a link
    // record under the other.
    ASSERT_EQ(link((t + "/file.txt").c_str(), (t + "/hardlink").c_str()), 0);
    ASSERT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
    if (with_long_name) {
        ASSERT_EQ(mkdir((dir / long_dir).c_str(), 0700), 0);
        write_file(dir / long_name, "long\n", 0644);
        // The file's time comes first and the directory's after it, once nothing more is created
        // inside; a new entry would move the directory's time to the present.
        set_mtime(dir / long_name, 2000000000);
        set_mtime(dir / long_dir, 1500000000);
    }
    if (with_long_link) {
        ASSERT_EQ(symlink(long_target.c_str(), (t + "/longlink").c_str()), 0);
    }
    if (root) {
        ASSERT_EQ(mknod((t + "/chr").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
        // Both numbers are larger than the classic device layout of one byte each can hold, so
        // their high parts have to survive as well.
        ASSERT_EQ(mknod((t + "/blk").c_str(), S_IFBLK | 0660, makedev(259, 70000)), 0);
        ASSERT_EQ(chown((t + "/file.txt").c_str(), 1001, 1002), 0);
        ASSERT_EQ(lchown((t + "/sub").c_str(), 4321, 0), 0);
        ASSERT_EQ(chmod((t + "/setid").c_str(), 06755), 0);
    }
    // The times are set after all entries exist, since adding an entry changes the time of its
    // directory. Each name gets its own second, so a time taken from another member would show.
    // The hard link is not listed because it shares the inode of file.txt.
    time_t when = 1111111111;
    for (const char *name : {"file.txt", "exec", "setid", "empty", "sub/deep.txt", "symlink", "fifo", "sub"})
        set_mtime(t + "/" + name, when++);
    set_mtime(t, 1234567890);
}

// Directories are stored with a final slash, which is dropped to make the map key and the path for
// lstat: "tree/sub/" becomes "tree/sub". A lone "/" stays, or nothing would be left.
std::string trimmed(std::string name)
{
    if (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

// Every member matches the file it was made from; every file was stored.
void expect_members_match_tree(const std::vector<recorded_member> &members, const temp_dir &dir,
                               size_t expected_count)
{
    // Counts how often each name was listed. The checks at the end use it twice: the number of
    // keys shows a missing file, a count above 1 shows a duplicate.
    std::map<std::string, int> seen;
    for (const recorded_member &m : members) {
        std::string name = trimmed(m.name);
        SCOPED_TRACE(name);
        seen[name]++;
        struct stat st;
        // A member without a file behind it ends the whole check, since st would hold nothing to
        // compare with.
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(m.uid, st.st_uid);
        EXPECT_EQ(m.gid, st.st_gid);
        EXPECT_EQ(m.mtime, st.st_mtime);
        // lstat reports a regular file for both names of the pair, so the recorded link is what
        // tells the second one. The file type is tested first because symbolic links carry a link
        // as well and are checked further down.
        if (S_ISREG(st.st_mode) && m.has_link) {
            // The second name of the hard-linked pair.
            EXPECT_EQ(m.mode, S_IFREG | (st.st_mode & 07777));
            // The data is stored with the first name, so the link record has none of its own.
            EXPECT_EQ(m.size, 0);
            // The order in which tar reads the directory decides which of the two names is stored
            // first, so either may be the target.
            EXPECT_TRUE(m.link_to == "tree/file.txt" || m.link_to == "tree/hardlink") << m.link_to;
            continue;
        }
        EXPECT_EQ(m.mode, st.st_mode);
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(m.name.back(), '/'); // listed as stored
        }
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(m.size, st.st_size);
            EXPECT_EQ(m.data, read_file(dir / name));
            EXPECT_FALSE(m.has_link);
        } else {
            EXPECT_EQ(m.size, 0);
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminator, so the string is built from the returned length.
            ssize_t n = readlink((dir / name).c_str(), target, sizeof target);
            ASSERT_GT(n, 0);
            EXPECT_EQ(m.link_to, std::string(target, n));
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            // The file's numbers are taken apart and put together by sv_makedev, so the comparison
            // does not depend on how the C library packs st_rdev.
            EXPECT_EQ(m.device, sv_makedev(major(st.st_rdev), minor(st.st_rdev)));
        }
    }
    // Together with the counts below this proves that the archive was listed in full: the right
    // number of names, and each of them once.
    EXPECT_EQ(seen.size(), expected_count);
    for (const auto &[name, count] : seen)
        EXPECT_EQ(count, 1) << name;
}

// The flags count as 0 or 1. The gnu tree has 10 + 2 + 1 = 13 entries for an ordinary user and 15
// for root; the ustar tree, without the long link, has 12 and 14.
size_t tree_entries(bool with_long_name, bool with_long_link)
{
    // tree, sub, file.txt, exec, setid, empty, deep.txt, symlink, hardlink,
    // fifo; the long directory and name; longlink; chr and blk.
    return 10 + 2 * with_long_name + with_long_link + (geteuid() == 0 ? 2 : 0);
}

TEST(TarReader, ArchivesOfDebianTar)
{
    // Says what the format can store. ustar goes without the long link, as it has no place for a
    // target of 150 bytes.
    struct format_case {
        const char *format;
        bool long_name;
        bool long_link;
    };
    for (const format_case &f : {format_case{"gnu", true, true}, format_case{"ustar", true, false},
                                 format_case{"posix", true, true}}) {
        SCOPED_TRACE(f.format);
        temp_dir dir;
        make_tree(dir, f.long_name, f.long_link);
        std::string archive = dir / "a.tar";
        // Changing to the directory first makes the stored names start with "tree", which is what
        // expect_members_match_tree appends to the directory again.
        run_debian_tar({"--format=" + std::string(f.format), "-cf", archive, "-C", dir.path(), "tree"});
        // A pipe cannot seek, so data that is passed over has to be read there, while a file
        // allows jumping. Both ways must list the same.
        for (bool as_pipe : {false, true}) {
            SCOPED_TRACE(as_pipe ? "pipe" : "file");
            testing::internal::CaptureStderr();
            // The handle is kept after the reading because its position and pending fields are
            // examined below. It is released at the end of the round.
            archive_handle *handle;
            std::vector<recorded_member> members = read_members(read_file(archive), as_pipe, &handle);
            std::string warnings = testing::internal::GetCapturedStderr();
            expect_members_match_tree(members, dir, tree_entries(f.long_name, f.long_link));
            // Every block up to the end blocks was consumed, nothing after them counted.
            EXPECT_EQ(handle->position % 512, 0);
            // tar pads its output beyond the two end blocks, so the file may be longer than the
            // position but not shorter.
            EXPECT_LE(handle->position, static_cast<int64_t>(read_file(archive).size()));
            // A long name or link waits in the handle until the member it belongs to takes it.
            // After the last member nothing may be left waiting.
            EXPECT_EQ(handle->pending_long_name, nullptr);
            EXPECT_EQ(handle->pending_long_link, nullptr);
            // Extended headers holding only access and change times pass in
            // silence; the others are applied.
            EXPECT_EQ(warnings, "");
            // Makes sure that the long name came through in full, and that it is found just in the
            // trees that have it.
            bool found_long = false;
            for (const recorded_member &m : members)
                found_long |= m.name == long_name;
            EXPECT_EQ(found_long, f.long_name);
            release_archive_handle(handle);
        }
    }
}

TEST(TarReader, V7ArchivesOfDebianTar)
{
    // No magic, no prefix, no owner names: kinds '0' to '2', and a directory
    // as a regular member whose name ends in a slash.
    temp_dir dir;
    std::string t = dir / "tree";
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t + "/sub").c_str(), 0750), 0);
    write_file(t + "/file.txt", "hello\n", 0644);
    write_file(t + "/sub/deep.txt", sample_data(1500, 3), 0600);
    ASSERT_EQ(symlink("file.txt", (t + "/symlink").c_str()), 0);
    ASSERT_EQ(link((t + "/file.txt").c_str(), (t + "/hardlink").c_str()), 0);
    // The empty name stands for the tree directory itself and comes last. All entries get the same
    // time here.
    for (const char *name : {"file.txt", "sub/deep.txt", "symlink", "sub", ""})
        set_mtime(t + "/" + name, 1300000000);
    std::string archive = dir / "v7.tar";
    run_debian_tar({"--format=v7", "-cf", archive, "-C", dir.path(), "tree"});
    std::string bytes = read_file(archive);
    // Proves that tar left the magic out; with it, the test would take the path of the newer
    // formats and show nothing about old ones.
    ASSERT_EQ(bytes.substr(tar::MAGIC.offset, tar::MAGIC.width), std::string(6, '\0'));
    for (bool as_pipe : {false, true}) {
        SCOPED_TRACE(as_pipe ? "pipe" : "file");
        testing::internal::CaptureStderr();
        std::vector<recorded_member> members = read_members(bytes, as_pipe);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Six entries: the tree, its subdirectory, the two files, the symbolic link and the hard
        // link.
        expect_members_match_tree(members, dir, 6);
    }
}

// Expected members of the hand-built archives.
struct expected_member {
    // The name as the reader must report it, with unsafe leading parts removed and with a
    // directory's final slash kept.
    std::string name;
    const char *link_to; // null: none
    int64_t size;
    uint32_t mode;
};

void expect_members(const std::vector<recorded_member> &got, const std::vector<expected_member> &want)
{
    // Checked before the loop, which uses the same index for both lists; a short result would
    // otherwise be read past its end.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        // Compared apart from the text, so that an empty target is not taken for no link at all.
        EXPECT_EQ(got[i].has_link, want[i].link_to != nullptr);
        if (want[i].link_to) {
            EXPECT_EQ(got[i].link_to, want[i].link_to);
        }
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].mode, want[i].mode);
    }
}

// An archive and what a listing of it must give.
struct listing_case {
    // Shown with a failure to tell which row it came from.
    const char *what;
    std::string archive;
    std::vector<expected_member> members;
    // The whole text expected on standard error. An empty string demands silence, so an additional
    // warning fails the case too.
    const char *warnings;
};

// Reads the case's archive from a file and from a pipe: the members and the
// warnings must be the case's; more, if given, checks each reading further.
void expect_listing(const listing_case &c,
                    void (*more)(const archive_handle *, const std::vector<recorded_member> &) = nullptr)
{
    SCOPED_TRACE(c.what);
    for (bool as_pipe : {false, true}) {
        // The warning about removed leading parts is given once, and this flag remembers it.
        // Without the reset, the reading from the pipe would stay silent where the reading from
        // the file had warned.
        unsafe_prefix_warned = false;
        testing::internal::CaptureStderr();
        archive_handle *handle;
        std::vector<recorded_member> members = read_members(c.archive, as_pipe, &handle);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        expect_members(members, c.members);
        // The further checks run while the handle is still alive, so they may look at its fields.
        if (more)
            more(handle, members);
        // The descriptor is read out of the handle, so it has to be closed before the handle is
        // released.
        close(handle->archive_fd);
        release_archive_handle(handle);
    }
}

// The size counts the terminator: "first" has five characters and makes a record of 6 bytes.
std::string long_record(char kind, std::string_view text)
{
    // A GNU long name or long link record: its data is the text and a NUL.
    return tar_member(ustar_header("././@LongLink", kind, text.size() + 1), std::string(text) + '\0');
}

// The header with the checksum old tars computed: the sum of the bytes taken
// as signed (a byte of 0x80 or more counts 256 less).
tar_block signed_checksum(tar_block header)
{
    std::string bytes = header.block();
    // Counts the bytes with the high bit set, leaving out the checksum field itself, whose
    // contents are not part of the sum.
    unsigned high = 0;
    for (size_t i = 0; i < bytes.size(); i++)
        high += (i < tar::CHKSUM.offset || i >= tar::CHKSUM.offset + tar::CHKSUM.width) && (bytes[i] & 0x80);
    char digits[8];
    // Each high byte lowers the signed sum by 256. "caf\xe9" has one, so its sum is 256 less than
    // the unsigned one; "v7-\xe9\xe8" has two and loses 512.
    snprintf(digits, sizeof digits, "%06o", header.checksum() - 256 * high);
    // The field is six digits, a NUL and a space. The length is given for the last two, since a
    // plain literal would end at the NUL.
    return header.checksum_text(std::string(digits, 6) + std::string("\0 ", 2));
}

TEST(TarReader, HandBuiltHeaders)
{
    // Exactly as long as the name field, which leaves no room for a terminator.
    std::string hundred(100, 'h');
    // Many rows place a second member behind the one they are about, which is found only if the
    // first was passed over by the right number of blocks: 600 bytes take two, 1025 take three.
    // Kinds without data are given a size such as 5000 with nothing behind it, so believing it
    // would swallow the next headers. In the row with the lone zero block, 3 counts blocks: a
    // header, its data, then the zero block. "a/b/.." is kept while "a/../.." is emptied.
    const listing_case cases[] = {
        {"two zero blocks alone list nothing", tar_end(), {}, ""},
        {"a single zero block before a member is passed over",
         std::string(512, '\0') + tar_member(ustar_header("f", tar::REGULAR, 3), "abc") + tar_end(),
         {{"f", nullptr, 3, S_IFREG | 0644}}, ""},
        {"no name and no prefix make an end block whatever else is set",
         tar_member(ustar_header("", tar::REGULAR, 3)) + tar_end(), {}, ""},
        {"the older magic and version (\"ustar  \\0\") are read",
         tar_member(ustar_header("old", tar::REGULAR, 1).text(tar::MAGIC, "ustar ").text(tar::VERSION, " "), "x") +
             tar_end(),
         {{"old", nullptr, 1, S_IFREG | 0644}}, ""},
        {"a NUL typeflag is a regular file, \"7\" is one too",
         tar_member(ustar_header("nul", '\0', 2), "ab") + tar_member(ustar_header("contig", '7', 1), "c") + tar_end(),
         {{"nul", nullptr, 2, S_IFREG | 0644}, {"contig", nullptr, 1, S_IFREG | 0644}}, ""},
        {"a regular member named with a final slash is a directory; its data is passed over",
         tar_member(ustar_header("old/", tar::REGULAR, 600).octal(tar::MODE, 0755), std::string(600, 'd')) +
             tar_member(ustar_header("nul/", '\0')) + tar_member(ustar_header("contig/", '7', 1), "c") +
             tar_member(ustar_header("after", tar::REGULAR, 1), "a") + tar_end(),
         {{"old/", nullptr, 0, S_IFDIR | 0755},
          {"nul/", nullptr, 0, S_IFDIR | 0644},
          {"contig/", nullptr, 0, S_IFDIR | 0644},
          {"after", nullptr, 1, S_IFREG | 0644}},
         ""},
        {"kinds 1 to 6 have no data, whatever the size field holds",
         tar_member(ustar_header("hard", tar::HARD_LINK, 5000).text(tar::LINKNAME, "target")) +
             tar_member(ustar_header("sym", tar::SYMLINK, 7).text(tar::LINKNAME, "to")) +
             tar_member(ustar_header("chr", tar::CHAR_DEVICE, 1)) + tar_member(ustar_header("blk", tar::BLOCK_DEVICE)) +
             tar_member(ustar_header("dir/", tar::DIRECTORY, 9).octal(tar::MODE, 0755)) +
             tar_member(ustar_header("fifo", tar::FIFO)) + tar_end(),
         {{"hard", "target", 0, S_IFREG | 0644},
          {"sym", "to", 0, S_IFLNK | 0644},
          {"chr", nullptr, 0, S_IFCHR | 0644},
          {"blk", nullptr, 0, S_IFBLK | 0644},
          {"dir/", nullptr, 0, S_IFDIR | 0755},
          {"fifo", nullptr, 0, S_IFIFO | 0644}},
         ""},
        {"only the low 12 bits of the mode field are permission bits",
         tar_member(ustar_header("m").octal(tar::MODE, 0177777)) + tar_end(), {{"m", nullptr, 0, S_IFREG | 07777}}, ""},
        {"a name filling its field has no NUL and is read in full",
         tar_member(ustar_header(hundred)) + tar_end(), {{hundred, nullptr, 0, S_IFREG | 0644}}, ""},
        {"prefix and name are joined with a slash",
         tar_member(ustar_header("c").text(tar::PREFIX, "a/b")) +
             tar_member(ustar_header("/d").text(tar::PREFIX, "a/")) +
             tar_member(ustar_header("e").text(tar::PREFIX, std::string(155, 'p'))) + tar_end(),
         {{"a/b/c", nullptr, 0, S_IFREG | 0644},
          {"a/d", nullptr, 0, S_IFREG | 0644},
          {std::string(155, 'p') + "/e", nullptr, 0, S_IFREG | 0644}},
         ""},
        {"a long name and a long link go to the next member, across a pax header of unused keys",
         long_record(tar::LONG_NAME, long_name) + long_record(tar::LONG_LINK, long_target) +
             tar_member(ustar_header("PaxHeaders/x", tar::PAX_EXTENDED, 20), "20 atime=1234567890\n") +
             tar_member(ustar_header("short", tar::SYMLINK).text(tar::LINKNAME, "shortlink")) +
             tar_member(ustar_header("after")) + tar_end(),
         {{long_name, long_target.c_str(), 0, S_IFLNK | 0644}, {"after", nullptr, 0, S_IFREG | 0644}}, ""},
        {"a second long name replaces the first",
         long_record(tar::LONG_NAME, "first") + long_record(tar::LONG_NAME, "second") +
             tar_member(ustar_header("f")) + tar_end(),
         {{"second", nullptr, 0, S_IFREG | 0644}}, ""},
        {"every skipped kind is passed over with its data",
         tar_member(ustar_header("D", tar::GNU_DUMPDIR, 600), std::string(600, 'D')) +
             tar_member(ustar_header("M", tar::GNU_MULTIVOLUME, 1), "M") +
             tar_member(ustar_header("N", tar::GNU_NAMES)) +
             tar_member(ustar_header("V", tar::GNU_VOLUME_LABEL, 1025), std::string(1025, 'V')) +
             tar_member(ustar_header("kept", tar::REGULAR, 2), "ok") + tar_end(),
         {{"kept", nullptr, 2, S_IFREG | 0644}},
         "strovek: warning: skipping header 'D'\nstrovek: warning: skipping header 'M'\n"
         "strovek: warning: skipping header 'N'\n"
         "strovek: warning: skipping header 'V'\n"},
        {"a kind the reader does not know is a regular file with its data, listed without a warning",
         tar_member(ustar_header("z", 'Z', 600), std::string(600, 'z')) +
             tar_member(ustar_header("e", '\xe1', 1), "e") + tar_member(ustar_header("zd/", 'A', 5), "dirty") +
             tar_member(ustar_header("after", tar::REGULAR, 1), "a") + tar_end(),
         {{"z", nullptr, 600, S_IFREG | 0644},
          {"e", nullptr, 1, S_IFREG | 0644},
          {"zd/", nullptr, 0, S_IFDIR | 0644},
          {"after", nullptr, 1, S_IFREG | 0644}},
         ""},
        {"a v7 header: no magic, and what lies past the link name is not read",
         tar_member(ustar_header("v7", '\0', 3)
                        .text(tar::MAGIC, "")
                        .text(tar::VERSION, "")
                        .text(tar::PREFIX, "not/a/prefix")
                        .octal(tar::DEVMAJOR, 7)
                        .octal(tar::DEVMINOR, 9),
                    "abc") +
             tar_member(ustar_header("v7dir/", tar::REGULAR).text(tar::MAGIC, "").text(tar::VERSION, "")) +
             tar_member(ustar_header("v7link", tar::SYMLINK).text(tar::MAGIC, "").text(tar::LINKNAME, "v7")) +
             tar_end(),
         {{"v7", nullptr, 3, S_IFREG | 0644}, {"v7dir/", nullptr, 0, S_IFDIR | 0644}, {"v7link", "v7", 0, S_IFLNK | 0644}},
         ""},
        {"a checksum of the bytes taken as signed, as old tars wrote it, with the magic and without",
         tar_member(signed_checksum(ustar_header("caf\xe9", tar::REGULAR, 2)), "ok") +
             tar_member(signed_checksum(ustar_header("v7-\xe9\xe8").text(tar::MAGIC, ""))) + tar_end(),
         {{"caf\xe9", nullptr, 2, S_IFREG | 0644}, {"v7-\xe9\xe8", nullptr, 0, S_IFREG | 0644}}, ""},
        {"an archive may end after a member without its end blocks",
         tar_member(ustar_header("a", tar::REGULAR, 3), "abc") + tar_member(ustar_header("b", tar::REGULAR, 512),
                                                                           std::string(512, 'b')),
         {{"a", nullptr, 3, S_IFREG | 0644}, {"b", nullptr, 512, S_IFREG | 0644}}, ""},
        {"or with a lone end block, which is warned of",
         tar_member(ustar_header("a", tar::REGULAR, 3), "abc") + std::string(512, '\0'),
         {{"a", nullptr, 3, S_IFREG | 0644}}, "strovek: A lone zero block at 3\n"},
        {"unsafe leading parts are removed, the warning comes once",
         tar_member(ustar_header("/etc/x")) + tar_member(ustar_header("../../y")) + tar_member(ustar_header("a/b/..")) +
             tar_end(),
         {{"etc/x", nullptr, 0, S_IFREG | 0644}, {"y", nullptr, 0, S_IFREG | 0644}, {"a/b/..", nullptr, 0, S_IFREG | 0644}},
         "strovek: removing leading '/' from member names\n"},
        {"a hard link's target is cleaned like a name; a symbolic link's is not",
         tar_member(ustar_header("h", tar::HARD_LINK).text(tar::LINKNAME, "../../etc/passwd")) +
             tar_member(ustar_header("s", tar::SYMLINK).text(tar::LINKNAME, "/etc/passwd")) + tar_end(),
         {{"h", "etc/passwd", 0, S_IFREG | 0644}, {"s", "/etc/passwd", 0, S_IFLNK | 0644}},
         "strovek: removing leading '../../' from member names\n"},
        {"a name made only of unsafe parts is empty, and still listed",
         tar_member(ustar_header("/", tar::DIRECTORY)) + tar_member(ustar_header("a/../..")) + tar_end(),
         {{"", nullptr, 0, S_IFDIR | 0644}, {"", nullptr, 0, S_IFREG | 0644}},
         "strovek: removing leading '/' from member names\n"},
    };
    for (const listing_case &c : cases)
        expect_listing(c);
}

// get_header_tar gives 0 while reading may go on and 1 at the end of the archive. The first zero
// block is not yet the end: the call gives 0 and notes the block, and a second one right behind it
// makes the next call give 1.
TEST(TarReader, EndBlocksAndTrailingData)
{
    // Call by call: a member, the first end block, the second; everything
    // after the second end block is consumed unread.
    std::string archive = tar_member(ustar_header("f", tar::REGULAR, 5), "abcde") + tar_end() + std::string(3000, 'z');
    owned_handle h;
    h->archive_fd = archive_source(archive, true);
    EXPECT_EQ(get_header_tar(h), 0);
    // The position stands right behind the five data bytes, at 517. The padding up to 1024 is left
    // for the next call to pass over.
    EXPECT_EQ(h->position, 512 + 5);
    EXPECT_EQ(get_header_tar(h), 0);
    EXPECT_EQ(h->zero_block_pending, 1);
    EXPECT_EQ(get_header_tar(h), 1);
    // Four blocks: the header, the data with its padding and the two end blocks. The 3000 bytes
    // behind them are not counted.
    EXPECT_EQ(h->position, 512 * 4);
    char c;
    // The read gives end of input, so the trailing bytes were taken out of the source although no
    // position shows it.
    EXPECT_EQ(read(h->archive_fd, &c, 1), 0);
    close(h->archive_fd);
}

TEST(TarReader, NumberFieldsOfMembers)
{
    // Device numbers apply when devmajor is set; a member without them has
    // device 0, not the numbers of the member before; ids are numbers.
    std::string archive =
        tar_member(ustar_header("c", tar::CHAR_DEVICE).octal(tar::DEVMAJOR, 259).octal(tar::DEVMINOR, 70000)) +
        tar_member(ustar_header("b", tar::BLOCK_DEVICE).text(tar::DEVMAJOR, "").text(tar::DEVMINOR, "")) +
        tar_member(ustar_header("t").text(tar::MTIME, std::string("\x80\0\0\0\0\0\0\x01\0\0\0\x07", 12))) +
        tar_member(ustar_header("n").text(tar::MTIME, std::string(12, '\xff'))) +
        tar_member(ustar_header("ids").octal(tar::UID, 07654321).octal(tar::GID, 1).text(tar::MODE, "        ")) +
        tar_end();
    // The block device follows the character device with its number fields empty, so a device
    // number left in the handle from the member before would be noticed.
    std::vector<recorded_member> members = read_members(archive);
    ASSERT_EQ(members.size(), 5u);
    // Octal text in the header holds both numbers, and the result is packed by sv_makedev as for a
    // real node.
    EXPECT_EQ(members[0].device, sv_makedev(259, 70000));
    EXPECT_EQ(members[1].device, 0u);
    EXPECT_EQ(members[2].mtime, 7);
    // Twelve bytes of 0xff are a negative number in base 256, the two's complement form of -1. A
    // time may be negative, while the same bytes in a size field are fatal.
    EXPECT_EQ(members[3].mtime, -1);
    EXPECT_EQ(members[4].uid, 07654321u);
    EXPECT_EQ(members[4].gid, 1u);
    // A mode field of blanks reads as 0, so nothing but the file type remains.
    EXPECT_EQ(members[4].mode, static_cast<uint32_t>(S_IFREG));
}

// The sizes do not fit the eleven octal digits that a field with a terminator has room for.
TEST(TarReader, LargeSizes)
{
    // Sizes of 8 GiB and more, as twelve digits without terminator and in
    // base 256; the data is a hole in a sparse file that the reader seeks over.
    struct size_case {
        const char *what;
        std::string field;
        int64_t size;
    };
    // A 1 and eleven zeros in octal is 8^11, or 2^33, which is 8 GiB. In base 256 the first byte
    // marks the form; the byte 2 stands for 2 * 2^32, 0x40 adds 1 GiB and the last byte adds 1.
    const size_case cases[] = {
        {"twelve octal digits, no terminator", "100000000000", 8LL << 30},
        {"base 256", std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\x01", 12), (9LL << 30) + 1},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        int fd = open((dir / "big.tar").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::string header = ustar_header("big").text(tar::SIZE, c.field).block();
        ASSERT_EQ(write(fd, header.data(), header.size()), 512);
        // Rounds up to whole blocks: 8 GiB stays as it is, while 9 GiB and one byte become 9 GiB
        // and 512 bytes.
        int64_t padded = (c.size + 511) / 512 * 512;
        // Seeking past the end and writing there leaves a hole, which takes next to no disk space.
        ASSERT_EQ(lseek(fd, 512 + padded, SEEK_SET), 512 + padded);
        std::string end = tar_end();
        ASSERT_EQ(write(fd, end.data(), end.size()), 1024);
        // The reader starts at the descriptor's current offset, which the writing left at the end.
        lseek(fd, 0, SEEK_SET);
        archive_handle *h;
        std::vector<recorded_member> members = read_members_from(fd, &h);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].size, c.size);
        // The header, the padded data and both end blocks. The padding has to be in it, or the end
        // blocks would not have been found.
        EXPECT_EQ(h->position, 512 + padded + 1024);
        close(fd);
        release_archive_handle(h);
    }
}

// Six digits are enough for a header sum: 512 bytes of 255 add up to 130560, which is 377000 in
// octal.
std::string octal_text(unsigned value)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%06o", value);
    return digits;
}

// One extended header record, "LEN key=value\n", with its length computed.
std::string pax_record(std::string_view key, std::string_view value)
{
    size_t body = 1 + key.size() + 1 + value.size() + 1; // space, key, '=', value, newline
    // The length counts its own digits, so it is tried upwards until it fits. For "path" and "x"
    // the body is 8 and the first try, 9, holds. For "xx" the body is 9: a length of 10 would have
    // two digits and make 11, so the loop goes on to 11.
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        length++;
    return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// An extended header entry ('x') holding the records as its data.
std::string pax_entry(std::string_view records)
{
    // The size field is taken from the records, so a broken record in them does not disturb the
    // header around it.
    return tar_member(ustar_header("PaxHeaders/f", tar::PAX_EXTENDED, records.size()), records);
}

// A global header entry ('g') holding the records as its data.
std::string global_entry(std::string_view records)
{
    // Differs from pax_entry in the kind alone; the records have the same form.
    return tar_member(ustar_header("pax_global_header", tar::PAX_GLOBAL, records.size()), records);
}

// Each archive must end the program with its message. The same flaw gives different messages by
// place: a wrong checksum in the first block means that the input is no tar archive, while behind
// a good member it is an invalid header checksum.
TEST(TarReader, FatalHeaders)
{
    // A name byte of 0xe9 makes the signed sum (which counts it as 0xe9 - 256)
    // differ from the unsigned one; one more than either is no checksum.
    tar_block accented = ustar_header("caf\xe9");
    // One above the unsigned sum, the larger of the two that are accepted.
    std::string neither_sum = octal_text(accented.checksum() + 1);
    // The signed sum is 256 below the unsigned one, so 257 less lies just under it.
    std::string below_signed = octal_text(accented.checksum() - 257);
    std::string off_by_one = octal_text(ustar_header("f").checksum() + 1);
    // Headers after the first: the first block alone decides whether the
    // input is an archive at all.
    const std::string first = tar_member(ustar_header("first", tar::REGULAR, 1), "1");

    // The byte 1 stands in front of four zero bytes, which makes 2^32.
    const std::string four_gib_size = std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12);
    // 2^32 - 1, the largest size_t with 32 bits. One more byte for a terminator would wrap it to
    // 0.
    const std::string size_max_32 = std::string("\x80\0\0\0\0\0\0\0\xff\xff\xff\xff", 12);
    // With 32 bits such a length cannot be held in memory. With 64 bits it can be asked for, and
    // the reading ends at the end of the few bytes given.
    const char *too_big = sizeof(size_t) == 4 ? "out of memory" : "short read";
    struct fatal_case {
        const char *what;
        std::string archive;
        std::string message;
    };
    // An archive may stop cleanly between members, but not while a long name, long link or
    // extended header still waits for its member; those rows end in "short read". Compressed input
    // is known by its first bytes, even when there are just eight of them and no full block. The
    // headers cut short use block() alone, without the padding that tar_member would add.
    const fatal_case cases[] = {
        {"empty input", "", "not a tar archive"},
        {"text", std::string(700, 't'), "not a tar archive"},
        {"a first block whose checksum is off by one", ustar_header("f").checksum_text(off_by_one).block() + tar_end(),
         "not a tar archive"},
        {"gzip data", std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + std::string(600, 'z'), "gzip-compressed archive"},
        {"xz data", std::string("\xfd" "7zXZ\0\0\x04", 8) + std::string(600, 'z'), "xz-compressed archive"},
        {"zstd data", std::string("\x28\xb5\x2f\xfd", 4) + std::string(600, 'z'), "zstd-compressed archive"},
        {"lzip data", "LZIP\x01" + std::string(600, 'z'), "lzip-compressed archive"},
        {"compress data", std::string("\x1f\x9d\x90", 3) + std::string(600, 'z'), "compress-compressed archive"},
        {"xz data shorter than a block", std::string("\xfd" "7zXZ\0\0\x04", 8), "xz-compressed archive"},
        {"less than a block", ustar_header("f").block().substr(0, 300), "not a tar archive"},
        {"cut inside the second header", first + ustar_header("f").block().substr(0, 1), "short read"},
        {"cut inside member data", ustar_header("f", tar::REGULAR, 1000).block() + std::string(600, 'x'),
         "short read"},
        {"cut right after a header with data", ustar_header("f", tar::REGULAR, 1).block(), "short read"},
        {"cut inside the padding after member data",
         ustar_header("f", tar::REGULAR, 1000).block() + std::string(1000, 'x') + std::string(10, '\0'), "short read"},
        {"cut inside a long name record", ustar_header("L", tar::LONG_NAME, 2000).block() + std::string(1000, 'n'),
         "short read"},
        {"cut after a long name record", long_record(tar::LONG_NAME, "waiting"), "short read"},
        {"cut after a long link record", long_record(tar::LONG_LINK, "waiting"), "short read"},
        {"cut after an extended header", pax_entry(pax_record("path", "waiting")), "short read"},
        {"cut inside a skipped record", ustar_header("x", tar::PAX_EXTENDED, 2000).block() + std::string(1000, 'x'),
         "short read"},
        {"no magic and no checksum that holds",
         first + ustar_header("f").text(tar::MAGIC, "").checksum_text(off_by_one).block() + tar_end(),
         "invalid tar magic"},
        {"a checksum neither sum gives", first + accented.checksum_text(neither_sum).block() + tar_end(),
         "invalid tar header checksum"},
        {"a checksum below the signed sum", first + accented.checksum_text(below_signed).block() + tar_end(),
         "invalid tar header checksum"},
        {"checksum off by one", first + ustar_header("f").checksum_text(off_by_one).block() + tar_end(),
         "invalid tar header checksum"},
        {"checksum not octal", first + ustar_header("f").checksum_text("12x4567").block() + tar_end(),
         "invalid tar header checksum"},
        {"checksum with a sign", first + ustar_header("f").checksum_text("-0").block() + tar_end(),
         "invalid tar header checksum"},
        {"checksum field blank", first + ustar_header("f").checksum_text("        ").block() + tar_end(),
         "invalid tar header checksum"},
        {"mode not octal", ustar_header("f").text(tar::MODE, "12a").block() + tar_end(),
         "corrupted octal value in tar header"},
        {"size negative in base 256", ustar_header("f").text(tar::SIZE, std::string(12, '\xff')).block() + tar_end(),
         "corrupted octal value in tar header"},
        {"size negative with a sign", ustar_header("f").text(tar::SIZE, "-1000").block() + tar_end(),
         "corrupted octal value in tar header"},
        {"negative size of a skipped record",
         ustar_header("x", tar::PAX_EXTENDED).text(tar::SIZE, std::string(12, '\xff')).block() + tar_end(),
         "corrupted octal value in tar header"},
        {"a global header that is no records", global_entry("junk\n") + tar_member(ustar_header("f")) + tar_end(),
         "corrupted pax header"},
        {"a long name of 4 GiB", ustar_header("L", tar::LONG_NAME).text(tar::SIZE, four_gib_size).block() + "short",
         too_big},
        {"a long link of SIZE_MAX bytes on 32 bits",
         ustar_header("K", tar::LONG_LINK).text(tar::SIZE, size_max_32).block() + "short", too_big},
        {"a long name of 2^63-1 bytes",
         ustar_header("L", tar::LONG_NAME).text(tar::SIZE, std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12)).block() +
             "short",
         sizeof(size_t) == 4 ? "out of memory" : "short read"},
    };
    for (const fatal_case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool as_pipe : {false, true}) {
            // The reading runs in a child process, so its exit ends neither the test nor the loop.
            // The pattern is tied to the end of the output, which makes the message the last thing
            // printed.
            EXPECT_EXIT(read_members(c.archive, as_pipe), testing::ExitedWithCode(1), "strovek: " + c.message + "\n$");
        }
    }
}

TEST(TarReader, ExtendedHeaderValuesApplyToTheNextMember)
{
    // The 150 letters at the end carry it beyond the name field, and the accented and Japanese
    // characters must pass through byte for byte.
    const std::string utf8_name = "d/\xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-" + std::string(150, 'u');
    // 100 + 1 + 100 + 1 + 98 = 300 bytes, which no split into prefix and name could hold.
    const std::string name300 = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(98, 'c');
    const std::string target300(300, 't');
    // The rows fix which value wins: the member's own extended header, then the global one, then a
    // GNU long name, then the header's fields. For "f2" the own path beats "glob", while the
    // global size 2 beats the 1 in the header. In the merged row, "late" replaces "early" but the
    // size 3 of the first header stays. Where the size comes from the records, the following
    // member is found only if the data was passed over by that size.
    const listing_case cases[] = {
        {"path and linkpath beyond the fields, in UTF-8, replace the header's",
         pax_entry(pax_record("path", name300) + pax_record("linkpath", target300)) +
             tar_member(ustar_header("cut", tar::SYMLINK).text(tar::LINKNAME, "cut-target")) +
             pax_entry(pax_record("path", utf8_name)) + tar_member(ustar_header("cut2", tar::REGULAR, 2), "ok") +
             tar_end(),
         {{name300, target300.c_str(), 0, S_IFLNK | 0644}, {utf8_name, nullptr, 2, S_IFREG | 0644}}, ""},
        {"a size only the extended header carries; the header's size field is 0",
         pax_entry(pax_record("size", "700")) + tar_member(ustar_header("big"), std::string(700, 'b')) +
             tar_member(ustar_header("next", tar::REGULAR, 1), "n") + tar_end(),
         {{"big", nullptr, 700, S_IFREG | 0644}, {"next", nullptr, 1, S_IFREG | 0644}}, ""},
        {"a regular member whose path ends in a slash is a directory; its data is passed over",
         pax_entry(pax_record("path", "pax/") + pax_record("size", "700")) +
             tar_member(ustar_header("x", tar::REGULAR, 2), std::string(700, 'x')) +
             tar_member(ustar_header("next", tar::REGULAR, 1), "n") + tar_end(),
         {{"pax/", nullptr, 0, S_IFDIR | 0644}, {"next", nullptr, 1, S_IFREG | 0644}}, ""},
        {"values go to the next member only",
         pax_entry(pax_record("path", "first")) + tar_member(ustar_header("a")) + tar_member(ustar_header("b")) +
             tar_end(),
         {{"first", nullptr, 0, S_IFREG | 0644}, {"b", nullptr, 0, S_IFREG | 0644}}, ""},
        {"two extended headers merge, the later value wins, across a long name and a volume label",
         pax_entry(pax_record("path", "early") + pax_record("size", "3")) + long_record(tar::LONG_NAME, "gnu-name") +
             tar_member(ustar_header("V", tar::GNU_VOLUME_LABEL)) + pax_entry(pax_record("path", "late")) +
             tar_member(ustar_header("hdr"), "abc") + tar_end(),
         {{"late", nullptr, 3, S_IFREG | 0644}}, "strovek: warning: skipping header 'V'\n"},
        {"an empty value removes the key: the header's field counts again",
         pax_entry(pax_record("path", "gone") + pax_record("size", "9") + pax_record("path", "") +
                   pax_record("size", "")) +
             tar_member(ustar_header("kept", tar::REGULAR, 2), "ok") + tar_end(),
         {{"kept", nullptr, 2, S_IFREG | 0644}}, ""},
        {"a directory's path keeps its slash for the listing; links and nodes have no data",
         pax_entry(pax_record("path", "dir/") + pax_record("size", "5000")) +
             tar_member(ustar_header("d", tar::DIRECTORY).octal(tar::MODE, 0755)) + tar_end(),
         {{"dir/", nullptr, 0, S_IFDIR | 0755}}, ""},
        {"unsafe leading parts of the path are removed as from any name",
         pax_entry(pax_record("path", "../../etc/x")) + tar_member(ustar_header("safe")) +
             pax_entry(pax_record("path", "/abs/y")) + tar_member(ustar_header("safe2")) + tar_end(),
         {{"etc/x", nullptr, 0, S_IFREG | 0644}, {"abs/y", nullptr, 0, S_IFREG | 0644}},
         "strovek: removing leading '../../' from member names\n"},
        {"a path of unsafe parts only is emptied (its final slash made it a directory)",
         pax_entry(pax_record("path", "a/../../")) + tar_member(ustar_header("safe")) + tar_end(),
         {{"", nullptr, 0, S_IFDIR | 0644}}, "strovek: removing leading 'a/../../' from member names\n"},
        {"a hard link's linkpath is cleaned like a name",
         pax_entry(pax_record("linkpath", "/etc/passwd")) +
             tar_member(ustar_header("h", tar::HARD_LINK).text(tar::LINKNAME, "x")) + tar_end(),
         {{"h", "etc/passwd", 0, S_IFREG | 0644}}, "strovek: removing leading '/' from member names\n"},
        {"keys that change no member pass in silence: the records node's tar adds to a path",
         pax_entry(pax_record("ctime", "1798167412.066") + pax_record("atime", "1798167412.066") +
                   pax_record("SCHILY.dev", "65024") + pax_record("SCHILY.ino", "10952920") +
                   pax_record("SCHILY.nlink", "1") + pax_record("uname", "") + pax_record("gname", "staff")) +
             tar_member(ustar_header("node")) +
             pax_entry(pax_record("atime", "1.5") + pax_record("SCHILY.xattr.user.k", std::string("\0\x01\n", 3)) +
                       pax_record("charset", "ISO-IR 10646 2000 UTF-8") + pax_record("hdrcharset", "BINARY") +
                       pax_record("comment", "made by hand") + pax_record("LIBARCHIVE.creationtime", "1")) +
             tar_member(ustar_header("f")) + tar_end(),
         {{"node", nullptr, 0, S_IFREG | 0644}, {"f", nullptr, 0, S_IFREG | 0644}}, ""},
        {"an unknown key is lost and warned of; the known keys beside it are applied",
         pax_entry(pax_record("path", "named") + pax_record("realtime.any", "1") + pax_record("atime", "1")) +
             tar_member(ustar_header("f")) + pax_entry(pax_record("GNU.sparse.bogus", "1")) +
             tar_member(ustar_header("g")) + tar_end(),
         {{"named", nullptr, 0, S_IFREG | 0644}, {"g", nullptr, 0, S_IFREG | 0644}},
         "strovek: warning: skipping header 'x'\nstrovek: warning: skipping header 'x'\n"},
        {"a sparse map for a member that is no sparse file is lost and warned of",
         pax_entry(pax_record("GNU.sparse.map", "0,1") + pax_record("GNU.sparse.realsize", "1")) +
             tar_member(ustar_header("d/", tar::DIRECTORY)) + pax_entry(pax_record("GNU.sparse.name", "real")) +
             tar_member(ustar_header("l", tar::SYMLINK).text(tar::LINKNAME, "t")) + tar_end(),
         {{"d/", nullptr, 0, S_IFDIR | 0644}, {"l", "t", 0, S_IFLNK | 0644}},
         "strovek: warning: skipping header 'x'\nstrovek: warning: skipping header 'x'\n"},
        {"a global header's values hold for every later member, under the member's own extended header",
         global_entry(pax_record("path", "glob") + pax_record("size", "2")) + tar_member(ustar_header("f"), "ab") +
             pax_entry(pax_record("path", "own")) + tar_member(ustar_header("f2", tar::REGULAR, 1), "cd") +
             long_record(tar::LONG_NAME, "long") + tar_member(ustar_header("f3"), "ef") + tar_end(),
         {{"glob", nullptr, 2, S_IFREG | 0644}, {"own", nullptr, 2, S_IFREG | 0644}, {"glob", nullptr, 2, S_IFREG | 0644}},
         ""},
        {"the next global header replaces them all; an empty one clears them",
         global_entry(pax_record("path", "glob") + pax_record("linkpath", "gl")) +
             tar_member(ustar_header("s", tar::SYMLINK).text(tar::LINKNAME, "t")) +
             global_entry(pax_record("size", "1")) + tar_member(ustar_header("f"), "x") + global_entry("") +
             tar_member(ustar_header("g", tar::REGULAR, 3), "abc") + tar_end(),
         {{"glob", "gl", 0, S_IFLNK | 0644}, {"f", nullptr, 1, S_IFREG | 0644}, {"g", nullptr, 3, S_IFREG | 0644}},
         ""},
        {"an unknown key or a sparse map in a global header is warned of and dropped; Solaris' 'X' is an extended header",
         global_entry(pax_record("realtime.any", "1") + pax_record("uid", "7")) + tar_member(ustar_header("f")) +
             global_entry(pax_record("GNU.sparse.map", "0,1") + pax_record("GNU.sparse.realsize", "1")) +
             tar_member(ustar_header("g", tar::REGULAR, 1), "g") +
             tar_member(ustar_header("X", tar::SOLARIS_EXTENDED, 12), pax_record("path", "sun")) +
             tar_member(ustar_header("h")) + tar_end(),
         {{"f", nullptr, 0, S_IFREG | 0644}, {"g", nullptr, 1, S_IFREG | 0644}, {"sun", nullptr, 0, S_IFREG | 0644}},
         "strovek: warning: skipping header 'g'\nstrovek: warning: skipping header 'g'\n"},
        {"a global header of a comment only (git archive's commit id) passes in silence",
         global_entry(pax_record("comment", "37cb2168909c3794f55af776da3e0ec9ead3d0f3")) + tar_member(ustar_header("a", tar::REGULAR, 3), "hi\n") + tar_end(),
         {{"a", nullptr, 3, S_IFREG | 0644}}, ""},
    };
    for (const listing_case &c : cases) {
        // The lambda captures nothing, as expect_listing takes a plain function pointer.
        expect_listing(c, [](const archive_handle *handle, const std::vector<recorded_member> &members) {
            // Values for one member are dropped once it has been read, so none may remain after
            // the last.
            EXPECT_EQ(handle->pending_pax, nullptr);
            // Just one row has a first member of this name. Its header says size 0, so the 700
            // bytes show that the data too was read by the size of the extended header.
            if (!members.empty() && members[0].name == "big") {
                EXPECT_EQ(members[0].data, std::string(700, 'b'));
            }
        });
    }
}

TEST(TarReader, ExtendedHeaderNumbers)
{
    std::string archive = pax_entry(pax_record("mtime", "1700000000.987654321") + pax_record("uid", "4000000000") +
                                    pax_record("gid", "70000")) +
                          tar_member(ustar_header("t")) + pax_entry(pax_record("mtime", "-86400.5")) +
                          tar_member(ustar_header("before-1970")) + tar_end();
    // The user id is beyond 2^31 and the group id beyond 16 bits, so neither may pass through a
    // narrower or signed type.
    std::vector<recorded_member> members = read_members(archive);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].mtime, 1700000000);
    EXPECT_EQ(members[0].uid, 4000000000u);
    EXPECT_EQ(members[0].gid, 70000u);
    // -86400.5 lies between -86401 and -86400, and the earlier second is taken.
    EXPECT_EQ(members[1].mtime, -86401);
    // The first member's user id is not carried over; the second extended header has none, so the
    // header's own field counts.
    EXPECT_EQ(members[1].uid, 0u);

    // A fraction rounds towards the past, as GNU tar reads it: the second
    // that holds the instant.
    struct time_case {
        const char *text;
        int64_t seconds;
    };
    // "-0.5" is the awkward one: its whole part is 0, so the sign must be remembered apart for the
    // result to be -1. A fraction of zeros moves nothing, as "-1.000" shows, while one digit far
    // behind does. The longest row steps from -INT64_MAX to INT64_MIN, the lowest value there is.
    const time_case times[] = {
        {"1.5", 1},
        {"-1.5", -2},
        {"-0.5", -1},
        {"-1.000", -1},
        {"-1.0001", -2},
        {"-0", 0},
        {"-0.0", 0},
        {"-9223372036854775807.9", INT64_MIN},
        {"-9223372036854775807", -INT64_MAX},
    };
    for (const time_case &t : times) {
        SCOPED_TRACE(t.text);
        // Starts empty for each time, so has_mtime can only have been set by this record.
        pax_header header{};
        std::string record = pax_record("mtime", t.text);
        ASSERT_EQ(pax_parse_records(record.data(), record.size(), &header), pax_status::applied);
        // The flag is needed beside the value, because 0 and -1 are proper times and cannot stand
        // for a missing one.
        EXPECT_TRUE(header.has_mtime);
        EXPECT_EQ(header.mtime, t.seconds);
    }
}

TEST(TarReader, MalformedExtendedHeaders)
{
    // The number is too long for 64 bits, so the digits must not be allowed to wrap round to a
    // small length.
    const std::string past_end_length = "99999999999999999999999999 path=x\n";
    // Ties the broken records to the status that pax_parse_records must give. The reader turns all
    // of these into one message, so the reason can be told apart only by calling the parser
    // directly.
    struct malformed_case {
        const char *what;
        std::string records;
        pax_status reason;
    };
    // The claimed lengths are exact except where the row is about the length. "11 path=x\n" has 10
    // bytes and so ends one past the data. "10 pathxx\n" and "10 =value\n" have 10 bytes as they
    // say, so the parser gets as far as the missing equals sign and the empty key. In "4 =\n" the
    // length is turned down before the key is looked at.
    const malformed_case cases[] = {
        {"a length past the end of the data", "30 path=x\n", pax_status::length_past_end},
        {"a length past the end by one", "11 path=x\n", pax_status::length_past_end},
        {"a huge length", past_end_length, pax_status::length_past_end},
        {"a zero length", "0 path=x\n", pax_status::length_too_short},
        {"a length too short for its own digits", "3 path=x\n", pax_status::length_too_short},
        {"one byte shorter than the shortest record (\"5 k=\\n\")", "4 =\n", pax_status::length_too_short},
        {"no length", "path=x\n", pax_status::length_missing},
        {"digits without the space", "10path=xx\n", pax_status::length_missing},
        {"a digit and nothing else", "1", pax_status::length_missing},
        {"no '='", "10 pathxx\n", pax_status::no_equals},
        {"an empty key", "10 =value\n", pax_status::empty_key},
        {"no newline", "10 path=xx", pax_status::no_newline},
        {"a good record, then trailing zeros", pax_record("path", "x") + std::string(3, '\0'),
         pax_status::length_missing},
        {"a size that is not a number", pax_record("size", "12k"), pax_status::bad_number},
        {"a negative size", pax_record("size", "-1"), pax_status::bad_number},
        {"a size beyond 2^63-1", pax_record("size", "9223372036854775808"), pax_status::bad_number},
        {"a size with a space", pax_record("size", " 12"), pax_status::bad_number},
        {"a uid beyond 32 bits", pax_record("uid", "4294967296"), pax_status::bad_number},
        {"a gid that is not a number", pax_record("gid", "root"), pax_status::bad_number},
        {"an mtime with an empty fraction", pax_record("mtime", "12."), pax_status::bad_number},
        {"an mtime of letters", pax_record("mtime", "1e9"), pax_status::bad_number},
        {"a path with a NUL", pax_record("path", std::string("a\0b", 3)), pax_status::nul_in_path},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed heap memory, which is then handed to pax_header_release. The parse may have
        // stored a path before it failed, as in the row with trailing zeros, so releasing must
        // cope with a partly filled header.
        pax_header *header = static_cast<pax_header *>(calloc(1, sizeof(pax_header)));
        EXPECT_EQ(pax_parse_records(c.records.data(), c.records.size(), header), c.reason);
        pax_header_release(header);
        for (bool as_pipe : {false, true}) {
            // The good member behind the broken header is not reached. The pattern is tied at both
            // ends, so nothing but this one message may be printed.
            EXPECT_EXIT(read_members(pax_entry(c.records) + tar_member(ustar_header("f")) + tar_end(), as_pipe),
                        testing::ExitedWithCode(1), "^strovek: corrupted pax header\n$");
        }
    }
}

TEST(TarReader, OversizedExtendedHeaderCostsNoMoreThanItsInput)
{
    // A record claiming 1 GiB (2^62 bytes) over a few bytes of input: reading
    // ends at the input's end, not in an allocation of the claimed size. On 32
    // bits 2^62 bytes cannot be addressed at all.
    struct oversized_case {
        const char *what;
        std::string size_field;
        const char *message;
    };
    // Eleven octal digits, a 1 and ten zeros, are 8^10 or 2^30. In base 256 the byte 0x40 stands
    // above seven others, which makes 2^62.
    const oversized_case cases[] = {
        {"1 GiB", "10000000000", "short read"},
        {"2^62", std::string("\x80\0\0\0\x40\0\0\0\0\0\0\0", 12), sizeof(size_t) == 4 ? "out of memory" : "short read"},
    };
    for (const oversized_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record that follows has 9 bytes, "9 path=x\n", and the zeros add 600, far less than
        // either size claims. The record is well formed, so the outcome depends on the length
        // alone.
        std::string archive = ustar_header("x", tar::PAX_EXTENDED).text(tar::SIZE, c.size_field).block() +
                              pax_record("path", "x") + std::string(600, '\0');
        EXPECT_EXIT(read_members(archive), testing::ExitedWithCode(1), std::string("^strovek: ") + c.message + "\n$");
    }
}

} // namespace
