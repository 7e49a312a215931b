// Extraction against Debian's tar on the same archives: members that cannot
// be made among good ones.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"
#include "tree.h"

#include <string>
#include <sys/stat.h>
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
                  void (*prepare)(const std::string &root), bool as_nobody = false)
{
    for (const char *side : {"ours", "theirs"}) {
        ASSERT_EQ(mkdir((b.dir / side).c_str(), 0777), 0);
        ASSERT_EQ(chmod((b.dir / side).c_str(), 0777), 0);
        if (prepare)
            prepare(b.dir / side);
    }
    ASSERT_EQ(chmod(b.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0644), 0);
    std::string nobody = as_nobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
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

} // namespace
