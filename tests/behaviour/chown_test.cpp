// The chown applet on real trees: owner forms, -R, -h, symbolic links inside
// and outside the tree, failures as root and as an unprivileged user, and
// Debian's chown on the same trees.
#include <gtest/gtest.h>

#include "applets.h"
#include "files.h"
#include "help_texts.h"
#include "lines.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <map>
#include <set>
#include <stdio.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The machine's accounts, read from the files themselves so that the test
// does not depend on how its own C library reaches the databases.
struct accounts {
    std::map<std::string, std::pair<uint32_t, uint32_t>> users; // name -> uid, login gid
    std::map<uint32_t, uint32_t> login_gid_of_uid;
    std::map<std::string, uint32_t> groups;
    std::set<uint32_t> used_ids;

    static const accounts &get()
    {
        static accounts all = load();
        return all;
    }

private:
    static accounts load()
    {
        accounts a;
        auto fields = [](const std::string &line) {
            std::vector<std::string> out;
            std::stringstream s(line);
            std::string field;
            while (std::getline(s, field, ':'))
                out.push_back(field);
            return out;
        };
        std::stringstream passwd(read_file("/etc/passwd"));
        for (std::string line; std::getline(passwd, line);) {
            auto f = fields(line);
            if (f.size() < 4)
                continue;
            uint32_t uid = std::stoul(f[2]), gid = std::stoul(f[3]);
            a.users[f[0]] = {uid, gid};
            a.login_gid_of_uid[uid] = gid;
            a.used_ids.insert(uid);
        }
        std::stringstream group(read_file("/etc/group"));
        for (std::string line; std::getline(group, line);) {
            auto f = fields(line);
            if (f.size() < 3)
                continue;
            a.groups[f[0]] = std::stoul(f[2]);
            a.used_ids.insert(a.groups[f[0]]);
        }
        return a;
    }
};

// Accounts the tests rely on; the suite runs as root on Debian, where all exist.
bool have_accounts()
{
    const accounts &a = accounts::get();
    for (const char *user : {"daemon", "bin", "nobody"}) {
        if (!a.users.count(user))
            return false;
    }
    for (const char *group : {"staff", "nogroup"}) {
        if (!a.groups.count(group))
            return false;
    }
    return true;
}

// Ids no account or group has, to show that numbers need no name.
constexpr uint32_t NAMELESS_UID = 4321;
constexpr uint32_t NAMELESS_GID = 8765;

uint32_t uid_of(const std::string &user)
{
    return accounts::get().users.at(user).first;
}

uint32_t login_gid_of(const std::string &user)
{
    return accounts::get().users.at(user).second;
}

// The login group of the account with that uid, or the uid itself without one.
uint32_t login_gid_of_uid(uint32_t uid)
{
    const auto &by_uid = accounts::get().login_gid_of_uid;
    return by_uid.count(uid) ? by_uid.at(uid) : uid;
}

uint32_t gid_of(const std::string &group)
{
    return accounts::get().groups.at(group);
}

std::string ids_text(uint32_t uid, uint32_t gid)
{
    return std::to_string(uid) + ":" + std::to_string(gid);
}

std::string owner_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    return ids_text(st.st_uid, st.st_gid);
}

// "uid:gid" of every entry at and below root (links themselves), by path
// relative to root.
void collect_owners(const std::string &root, const std::string &relative, std::map<std::string, std::string> &out)
{
    std::string path = relative.empty() ? root : root + "/" + relative;
    out[relative.empty() ? "." : relative] = owner_of(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            collect_owners(root, relative.empty() ? name : relative + "/" + name, out);
    }
    closedir(dir);
}

std::map<std::string, std::string> owners_below(const std::string &root)
{
    std::map<std::string, std::string> out;
    collect_owners(root, "", out);
    return out;
}

// Start owners, each kind with ids of its own and none used by an owner
// operand below, so that a kept id and a changed one always differ, and the
// ids of a link never pass for those of its target.
constexpr uint32_t FILE_UID = 3, FILE_GID = 4;
constexpr uint32_t DIR_UID = 5, DIR_GID = 6;
constexpr uint32_t LINK_UID = 7, LINK_GID = 8;

void own(const std::string &path, uint32_t uid, uint32_t gid)
{
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}

void make_dir(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    own(path, DIR_UID, DIR_GID);
}

void make_file(const std::string &path)
{
    write_file(path, "data\n");
    own(path, FILE_UID, FILE_GID);
}

void make_link(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    own(path, LINK_UID, LINK_GID);
}

// In dir: the tree t, with every kind of entry and links pointing inside,
// outside (relative and absolute) and nowhere, and beside it a tree that
// nothing done to t may touch.
void make_fixture(const temp_dir &dir)
{
    make_dir(dir / "t");
    make_file(dir / "t/f");
    make_dir(dir / "t/empty");
    make_dir(dir / "t/a");
    make_dir(dir / "t/a/b");
    make_dir(dir / "t/a/b/c");
    make_file(dir / "t/a/b/c/deep");
    ASSERT_EQ(mkfifo((dir / "t/fifo").c_str(), 0644), 0);
    own(dir / "t/fifo", FILE_UID, FILE_GID);
    make_link("f", dir / "t/in_link");
    make_link("a", dir / "t/dir_link");
    make_link("../outside/secret", dir / "t/out_link");
    make_link(dir / "outside/secret", dir / "t/abs_out_link");
    make_link("../outside/dir", dir / "t/out_dir_link");
    make_link("nowhere", dir / "t/dangling");
    make_dir(dir / "outside");
    make_file(dir / "outside/secret");
    make_dir(dir / "outside/dir");
    make_file(dir / "outside/dir/inner");
}

run_result run_chown(const std::vector<std::string> &args, const std::string &cwd)
{
    return run_applet("chown", args, {.cwd = cwd});
}

// Whether the executable resolves account names where it runs (a static C
// library under an emulator may not reach the databases); rows that name
// accounts are skipped when it does not.
bool executable_resolves_names()
{
    static int known = -1;
    if (known < 0) {
        temp_dir dir;
        write_file(dir / "probe", "");
        run_result r = run_chown({"daemon:staff", "probe"}, dir.path());
        known = r.status == 0 && owner_of(dir / "probe") == ids_text(uid_of("daemon"), gid_of("staff"));
        if (!known)
            printf("note: the executable resolves no account names here (%s); rows naming accounts are skipped\n",
                   r.err.c_str());
    }
    return known == 1;
}

class Chown : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root";
        if (!have_accounts())
            GTEST_SKIP() << "the machine lacks daemon, bin, nobody, staff or nogroup";
        const accounts &a = accounts::get();
        if (a.used_ids.count(NAMELESS_UID) || a.used_ids.count(NAMELESS_GID))
            GTEST_SKIP() << "the nameless test ids have names here";
        names = executable_resolves_names();
    }
    bool names = true;
};

TEST_F(Chown, EachOwnerFormChangesWhatItNamesAndKeepsTheRest)
{
    const uint32_t daemon = uid_of("daemon"), bin = uid_of("bin"), staff = gid_of("staff");
    struct row {
        const char *spec;
        uint32_t uid, gid; // expected
        bool uses_names;
    } rows[] = {
        {"daemon", daemon, FILE_GID, true},
        {"daemon:staff", daemon, staff, true},
        {"daemon.staff", daemon, staff, true},
        {"daemon:", daemon, login_gid_of("daemon"), true},
        {"daemon.", daemon, login_gid_of("daemon"), true},
        {":staff", FILE_UID, staff, true},
        {".staff", FILE_UID, staff, true},
        {"bin:8765", bin, NAMELESS_GID, true},
        {"4321:staff", NAMELESS_UID, staff, true},
        // Numbers need no name, and a number is never looked up as a name.
        {"4321", NAMELESS_UID, FILE_GID, false},
        {":8765", FILE_UID, NAMELESS_GID, false},
        {"4321:8765", NAMELESS_UID, NAMELESS_GID, false},
        {"4321.8765", NAMELESS_UID, NAMELESS_GID, false},
        // A number without an account takes itself as group; one with an
        // account takes that account's login group.
        {"4321:", NAMELESS_UID, NAMELESS_UID, false},
        {"2:", 2, login_gid_of_uid(2), false},
        {"0", 0, FILE_GID, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.spec);
        if (r.uses_names && !names)
            continue;
        temp_dir dir;
        make_file(dir / "one");
        make_file(dir / "two");
        run_result result = run_chown({r.spec, "one", "two"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(owner_of(dir / "one"), ids_text(r.uid, r.gid));
        EXPECT_EQ(owner_of(dir / "two"), ids_text(r.uid, r.gid));
    }
}

TEST_F(Chown, UnknownNamesEndTheCommandBeforeAnyFileIsTouched)
{
    struct row {
        const char *spec;
        const char *message;
    } rows[] = {
        {"nosuchuserx", "chown: unknown user nosuchuserx\n"},
        // Only digits make a number.
        {"5x", "chown: unknown user 5x\n"},
        {"+5", "chown: unknown user +5\n"},
        {":nosuchgroupx", "chown: unknown group nosuchgroupx\n"},
        {".nosuchgroupx", "chown: unknown group nosuchgroupx\n"},
        {":", "chown: unknown group \n"},
        {"nosuchuserx:staff", "chown: unknown user/group nosuchuserx:staff\n"},
        {"nosuchuserx.staff", "chown: unknown user/group nosuchuserx:staff\n"},
        {"nosuchuserx:", "chown: unknown user/group nosuchuserx\n"},
        {"daemon:nosuchgroupx", "chown: unknown user/group daemon:nosuchgroupx\n"},
        {"4321:nosuchgroupx", "chown: unknown user/group 4321:nosuchgroupx\n"},
        {"daemon.st.aff", "chown: unknown user/group daemon:st.aff\n"},
        // The all-ones id means "no change" to chown(2): refused, not a
        // success that changed nothing.
        {"4294967295", "chown: unknown user 4294967295\n"},
        {":4294967295", "chown: unknown group 4294967295\n"},
        {"daemon:4294967295", "chown: unknown user/group daemon:4294967295\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.spec);
        temp_dir dir;
        make_fixture(dir);
        auto before = owners_below(dir.path());
        run_result result = run_chown({"-R", r.spec, "t", "outside"}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.message);
        EXPECT_EQ(owners_below(dir.path()), before);
    }
}

// The owners after the walk: every entry at and below `top` (or `top` alone)
// gets the ids, the rest keeps its own.
std::map<std::string, std::string> expect_changed(std::map<std::string, std::string> owners, const std::string &top,
                                                  bool whole_tree, int64_t uid, int64_t gid)
{
    for (auto &[path, ids] : owners) {
        bool below = path == top || (whole_tree && path.compare(0, top.size() + 1, top + "/") == 0);
        if (!below)
            continue;
        uint32_t old_uid = std::stoul(ids.substr(0, ids.find(':')));
        uint32_t old_gid = std::stoul(ids.substr(ids.find(':') + 1));
        ids = ids_text(uid < 0 ? old_uid : uid, gid < 0 ? old_gid : gid);
    }
    return owners;
}

TEST_F(Chown, RecursionChangesTheTreeItselfAndNothingALinkPointsTo)
{
    const int64_t daemon = uid_of("daemon"), bin = uid_of("bin"), staff = gid_of("staff");
    struct row {
        std::vector<std::string> args;
        bool whole_tree;
        int64_t uid, gid; // -1: kept
        bool uses_names;
    } rows[] = {
        {{"-R", "daemon:staff", "t"}, true, daemon, staff, true},
        {{"-Rh", "daemon:staff", "t"}, true, daemon, staff, true},
        {{"-h", "-R", "bin", "t"}, true, bin, -1, true},
        {{"-R", ":staff", "t"}, true, -1, staff, true},
        {{"-R", "4321:8765", "t/"}, true, NAMELESS_UID, NAMELESS_GID, false},
        {{"-R", "4321", "t"}, true, NAMELESS_UID, -1, false},
        {{"-R", "-h", ":8765", "t"}, true, -1, NAMELESS_GID, false},
        // Without -R a directory is changed alone.
        {{"daemon:staff", "t"}, false, daemon, staff, true},
        {{"-h", "4321", "t"}, false, NAMELESS_UID, -1, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        if (r.uses_names && !names)
            continue;
        temp_dir dir;
        make_fixture(dir);
        auto expected = expect_changed(owners_below(dir.path()), "t", r.whole_tree, r.uid, r.gid);
        run_result result = run_chown(r.args, dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(owners_below(dir.path()), expected);
    }
}

TEST_F(Chown, OperandsOneByOne)
{
    // Numbers, so that these rows hold wherever names cannot be resolved.
    const std::string bin = std::to_string(uid_of("bin"));
    const std::string staff = std::to_string(gid_of("staff"));
    struct row {
        std::vector<std::string> args;
        std::map<std::string, std::string> changed; // path -> ids, all else kept
        int status;
        std::string err;
    } rows[] = {
        // A link operand: its target changes and keeps its own other id.
        {{bin, "t/in_link"}, {{"t/f", bin + ":4"}}, 0, ""},
        {{":" + staff, "t/out_link"}, {{"outside/secret", "3:" + staff}}, 0, ""},
        {{"-h", bin, "t/in_link"}, {{"t/in_link", bin + ":8"}}, 0, ""},
        {{"-h", ":" + staff, "t/abs_out_link"}, {{"t/abs_out_link", "7:" + staff}}, 0, ""},
        // A link to a directory as operand of -R: -P, the default, follows
        // no link, so the link itself is changed, with -h as without.
        {{"-R", bin, "t/out_dir_link"}, {{"t/out_dir_link", bin + ":8"}}, 0, ""},
        {{"-R", "-h", bin, "t/dir_link"}, {{"t/dir_link", bin + ":8"}}, 0, ""},
        // A dangling link has nothing to follow to.
        {{bin, "t/dangling"}, {}, 1, "chown: t/dangling: No such file or directory\n"},
        {{"-h", bin, "t/dangling"}, {{"t/dangling", bin + ":8"}}, 0, ""},
        // A missing operand is reported; the others are still changed.
        {{bin, "t/f", "t/missing", "t/fifo"}, {{"t/f", bin + ":4"}, {"t/fifo", bin + ":4"}}, 1,
         "chown: t/missing: No such file or directory\n"},
        {{"-R", bin, "t/missing/", "t/empty", "t/f/x"},
         {{"t/empty", bin + ":6"}},
         1,
         "chown: t/missing/: No such file or directory\nchown: t/f/x: Not a directory\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        temp_dir dir;
        make_fixture(dir);
        auto expected = owners_below(dir.path());
        for (const auto &[path, ids] : r.changed)
            expected[path] = ids;
        run_result result = run_chown(r.args, dir.path());
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(owners_below(dir.path()), expected);
    }
}

// Debian's chown and ours on identical fresh trees, for the cases where the
// two behave alike (Debian's -R changes a link operand itself and takes no
// numeric "UID:" without an account, so those stay out).
TEST_F(Chown, SameOwnersAsDebiansChown)
{
    const std::vector<std::vector<std::string>> cases = {
        {"daemon", "t/f"},
        {"daemon:staff", "t/f", "t/fifo"},
        {":staff", "t/f"},
        {"daemon:", "t/f"},
        {"4321", "t/f"},
        {"4321:8765", "t/f"},
        {"daemon", "t"},
        {"bin", "t/in_link"},
        {"bin:staff", "t/abs_out_link"},
        {"bin", "t/out_dir_link"},
        {"-h", "bin", "t/in_link"},
        {"-h", "bin", "t/dangling"},
        {"bin", "t/dangling"},
        {"daemon", "t/f", "t/missing", "t/fifo"},
        {"-R", "daemon:staff", "t"},
        {"-R", ":staff", "t"},
        {"-R", "bin", "t/a", "t/empty"},
        {"-R", "-h", "4321:staff", "t"},
        {"-Rh", "daemon", "t/dir_link"},
        {"--recursive", "daemon:staff", "t"},
        {"--no-dereference", "bin", "t/in_link"},
        {"--rec", "--no-deref", "4321:staff", "t"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::string &spec = *std::find_if(args.begin(), args.end(), [](auto &a) { return a[0] != '-'; });
        if (!names && spec.find_first_not_of("0123456789:.") != std::string::npos)
            continue;
        temp_dir ours, debians;
        make_fixture(ours);
        make_fixture(debians);
        run_result mine = run_chown(args, ours.path());
        std::vector<std::string> peer_args = {"chown"};
        peer_args.insert(peer_args.end(), args.begin(), args.end());
        run_result peer = run_program(peer_args, {.cwd = debians.path()});
        EXPECT_EQ(mine.status, peer.status) << mine.err << peer.err;
        EXPECT_EQ(owners_below(ours.path()), owners_below(debians.path()));
    }
}

// Where our chown and Debian's part on a command line, each row saying why.
enum : unsigned {
    DIFF_STATUS = 1,
    DIFF_OWNERS = 2,
    DIFF_OUT = 4, // the -v or -c lines
    DIFF_ERR = 8, // whether anything is said on standard error
};

// Command lines of scripts, run with our chown and Debian's on identical
// fresh trees: status, the owners of every entry after the run, the lines on
// standard output (sorted: the two walks read directories in their own
// order) and whether anything went to standard error (the texts differ: ours
// name the file and the system's error, Debian's say what failed).
TEST_F(Chown, CommandLinesOfScriptsAgainstDebiansChown)
{
    struct row {
        std::vector<std::string> args;
        unsigned differs;
        const char *extra_file;    // made in t/ in both trees, or null
        const char *extra_link_to; // if set, extra_file is a symbolic link to it
    } rows[] = {
        {{"-v", "nobody", "t/f"}, 0, nullptr},
        {{"--verbose", "nobody:nogroup", "t/f", "t/fifo"}, 0, nullptr},
        {{"-v", ":nogroup", "t/f"}, 0, nullptr},
        {{"-v", "nobody:", "t/f"}, 0, nullptr},
        {{"-v", "4321:8765", "t/f"}, 0, nullptr},
        {{"-v", "3:4", "t/f"}, 0, nullptr},
        {{"-v", ":4", "t/f"}, 0, nullptr},
        {{"-c", "nobody", "t/f", "t/a"}, 0, nullptr},
        {{"--changes", "3", "t/f", "t/a"}, 0, nullptr},
        {{"-cv", "3", "t/f", "t/a"}, 0, nullptr},
        {{"-vc", "3", "t/f", "t/a"}, 0, nullptr},
        {{"-v", "nobody", "t/in_link"}, 0, nullptr},
        {{"-vh", "nobody", "t/in_link"}, 0, nullptr},
        {{"-vh", "nobody", "t/dangling"}, 0, nullptr},
        // Debian's line for a link to nothing names ids from a record it
        // never filled (of the file before, or nothing at all); ours names
        // the link's.
        {{"-v", "nobody", "t/dangling"}, DIFF_OUT, nullptr},
        {{"-v", "nobody", "t/f", "t/missing", "t/a"}, 0, nullptr},
        {{"-vR", "nobody:nogroup", "t"}, 0, nullptr},
        {{"-cR", "4321:8765", "t"}, 0, nullptr},
        {{"-R", "nobody", "t/out_dir_link"}, 0, nullptr},
        {{"-Rv", "nobody", "t/dir_link"}, 0, nullptr},
        {{"-RPv", ":nogroup", "t"}, 0, nullptr},
        {{"-RHv", "nobody", "t/out_dir_link"}, 0, nullptr},
        {{"-RHv", "nobody", "t"}, DIFF_OUT, nullptr}, // t/dangling, as above
        {{"-RHhv", "nobody", "t/out_dir_link"}, 0, nullptr},
        {{"-RLv", "nobody:nogroup", "t"}, DIFF_OUT, nullptr}, // t/dangling, as above
        {{"-RLhv", "4321", "t"}, 0, nullptr},
        {{"-RLP", "4321", "t"}, 0, nullptr},
        {{"-RPL", "4321", "t"}, 0, nullptr},
        {{"-RH", "--dereference", "nobody", "t"}, 0, nullptr},
        {{"-RL", "-h", "--dereference", "nobody", "t"}, 0, nullptr},
        {{"-R", "--dereference", "nobody", "t"}, 0, nullptr},
        {{"-Rf", "nobody", "t/missing", "t"}, 0, nullptr},
        {{"-f", "nobody", "t/missing"}, 0, nullptr},
        {{"--silent", "nobody", "t/dangling", "t/f"}, 0, nullptr},
        {{"--quiet", "-v", "nobody", "t/missing"}, 0, nullptr},
        {{"-v", "--from=3", "nobody", "t/f", "t/a"}, 0, nullptr},
        {{"-Rv", "--from=:6", ":nogroup", "t"}, 0, nullptr},
        {{"-Rc", "--from=3:4", "4321", "t"}, 0, nullptr},
        {{"-R", "--from", "7", "nobody", "t"}, 0, nullptr},
        {{"--from=", "nobody", "t/f"}, 0, nullptr},
        {{"--from=nosuchuserx", "nobody", "t/f"}, 0, nullptr},
        {{"-v", "--reference=t/a", "t/f"}, 0, nullptr},
        {{"-R", "--reference=t/in_link", "t/a"}, 0, nullptr},
        {{"--reference=t/missing", "t/f"}, 0, nullptr},
        {{"-v", "nosuchuserx", "t/f"}, 0, nullptr},
        // --from with ids no file has: nothing is touched even if "/" were
        // walked.
        {{"-R", "--preserve-root", "--from=4321:8765", "nobody", "/"}, 0, nullptr},
        {{"-R", "--preserve-root", "--from=4321:8765", "nobody", "//", "/.", "t/f"}, 0, nullptr},
        {{"-R", "--no-preserve-root", "--preserve-root", "--from=4321:8765", "nobody", "/"}, 0, nullptr},
        {{"--preserve-root", "--from=4321:8765", "nobody", "/"}, 0, nullptr},
        // -L through a link back up the tree: the link's target is changed
        // once more, not entered again.
        {{"-RLv", "nobody", "t"}, DIFF_OUT, "a/b/up", "../.."}, // t/dangling, as above
        {{"-RL", "4321:8765", "t"}, 0, "a/b/up", "../.."},
        {{"-RLc", "4321:8765", "t"}, 0, "a/b/up", "../.."},
        {{"-RHc", "4321:8765", "t"}, 0, "a/b/up", "../.."},
        {{"-RLc", "nobody", "t/a"}, 0, "a/b/c/loop", "."},
        // A link to "/" met on a -L walk is refused like an operand "/".
        {{"-RLc", "--preserve-root", "--from=4321:8765", "nobody", "t"}, 0, "root", "/"},
        // Debian warns that '.' should be ':'.
        {{"nobody.nogroup", "t/f"}, DIFF_ERR, nullptr},
        // Debian takes no numeric "UID:" without an account.
        {{"4321:", "t/f"}, DIFF_STATUS | DIFF_OWNERS | DIFF_ERR, nullptr},
        // A name that could drive the terminal: ours escapes it as listings
        // do, Debian quotes it as its shell would.
        {{"-v", "nobody", "t/e\033[1mx"}, DIFF_OUT, "e\033[1mx"},
        {{"-v", "nobody", "t/it's"}, DIFF_OUT, "it's"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const std::string &spec = *std::find_if(r.args.begin(), r.args.end(), [](auto &a) { return a[0] != '-'; });
        bool shows_names = std::any_of(r.args.begin(), r.args.end(), [](auto &a) {
            return a[0] == '-' && a[1] != '-' && a.find_first_of("vc") != std::string::npos;
        });
        if (!names && (shows_names || spec.find_first_not_of("0123456789:./") != std::string::npos))
            continue;
        temp_dir ours, debians;
        make_fixture(ours);
        make_fixture(debians);
        for (const temp_dir *tree : {&ours, &debians}) {
            if (r.extra_link_to)
                make_link(r.extra_link_to, *tree / ("t/" + std::string(r.extra_file)));
            else if (r.extra_file)
                make_file(*tree / ("t/" + std::string(r.extra_file)));
        }
        run_result mine = run_chown(r.args, ours.path());
        std::vector<std::string> peer_args = {"chown"};
        peer_args.insert(peer_args.end(), r.args.begin(), r.args.end());
        run_result peer = run_program(peer_args, {.cwd = debians.path()});
        bool as_expected = true;
        auto check = [&](unsigned aspect, const auto &a, const auto &b) {
            if (r.differs & aspect)
                EXPECT_NE(a, b);
            else
                EXPECT_EQ(a, b);
            as_expected = as_expected && ((r.differs & aspect) ? a != b : a == b);
        };
        check(DIFF_STATUS, mine.status, peer.status);
        check(DIFF_OWNERS, owners_below(ours.path()), owners_below(debians.path()));
        check(DIFF_OUT, sorted_lines(mine.out), sorted_lines(peer.out));
        check(DIFF_ERR, mine.err.empty(), peer.err.empty());
        if (!as_expected)
            printf("ours:\n%s%s\nDebian's:\n%s%s\n", mine.out.c_str(), mine.err.c_str(), peer.out.c_str(),
                   peer.err.c_str());
    }
}

// Our own words where they are not Debian's: names as listings show them,
// in the walker's messages, ours and the -v lines alike, and the refusal of
// "/" (the --from ids match nothing, so nothing is touched should "/" be
// walked all the same).
TEST_F(Chown, MessagesShowNamesEscaped)
{
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } rows[] = {
        {{"4321", "t/e\033]0;x\a"}, 1, "", "chown: t/e\\033]0;x\\a: No such file or directory\n"},
        {{"-f", "4321", "t/e\033]0;x\a"}, 1, "", ""},
        {{"-v", "4321", "t/\xff\r"}, 0, "changed ownership of 't/\\377\\r' from sys to 4321\n", ""},
        {{"-v", "4321", "t/\xc3\xa9t\xc3\xa9"}, 0, "changed ownership of 't/\xc3\xa9t\xc3\xa9' from sys to 4321\n", ""},
        {{"-vh", "4321", "t/\xff\r", "t/\\"}, 1,
         "changed ownership of 't/\\377\\r' from sys to 4321\nfailed to change ownership of 't/\\\\' to 4321\n",
         "chown: t/\\\\: No such file or directory\n"},
        {{"-R", "--preserve-root", "--from=4321:8765", "0", "/", "//", "t/../../../../../../../../../.."}, 1, "",
         "chown: it is dangerous to operate recursively on '/'\n"
         "chown: use --no-preserve-root to override this failsafe\n"
         "chown: it is dangerous to operate recursively on '//' (same as '/')\n"
         "chown: use --no-preserve-root to override this failsafe\n"
         "chown: it is dangerous to operate recursively on 't/../../../../../../../../../..' (same as '/')\n"
         "chown: use --no-preserve-root to override this failsafe\n"},
        {{"-RH", "--preserve-root", "--from=4321:8765", "0", "t/\033"}, 1, "",
         "chown: it is dangerous to operate recursively on 't/\\033' (same as '/')\n"
         "chown: use --no-preserve-root to override this failsafe\n"},
        {{"-R", "--dereference", "0", "t"}, 1, "", "chown: -R --dereference requires either -H or -L\n"},
        {{"--reference=t/no\033", "t"}, 1, "", "chown: failed to get attributes of 't/no\\033': No such file or directory\n"},
        // Owner operands name nothing in the databases.
        {{"no\033[1m\r", "t"}, 1, "", "chown: unknown user no\\033[1m\\r\n"},
        {{":no\033[1m", "t"}, 1, "", "chown: unknown group no\\033[1m\n"},
        {{"--from=no\033[1m", "0", "t"}, 1, "", "chown: unknown user no\\033[1m\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        if (!names && r.out.find("from sys") != std::string::npos)
            continue;
        temp_dir dir;
        make_fixture(dir);
        make_file(dir / "t/\xff\r");
        make_file(dir / "t/\xc3\xa9t\xc3\xa9");
        make_link("/", dir / "t/\033");
        auto before = owners_below(dir.path());
        run_result result = run_chown(r.args, dir.path());
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
        if (r.out.empty()) {
            EXPECT_EQ(owners_below(dir.path()), before);
        }
    }
}

// Runs the executable as chown under the account nobody (group nogroup, no
// supplementary groups), through a link in a directory anyone may enter.
run_result run_chown_as_nobody(const temp_dir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::string emulator = STROVEK_EMULATOR;
    if (!emulator.empty()) {
        std::stringstream words(emulator);
        for (std::string word; words >> word;)
            argv.push_back(word);
        argv.insert(argv.end(), {"-0", "chown", strovek_path()});
    } else {
        std::string link = dir / "bin/chown";
        mkdir((dir / "bin").c_str(), 0755);
        symlink(strovek_path().c_str(), link.c_str());
        argv.push_back(link);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {.cwd = dir / "work"});
}

TEST_F(Chown, UnprivilegedFailuresAreReportedWhileTheWalkGoesOn)
{
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const uint32_t nobody = uid_of("nobody"), nogroup = gid_of("nogroup");
    const std::string mine = ids_text(nobody, uid_of("daemon"));
    auto entry = [&](const std::string &name, bool directory, bool owned, mode_t mode = 0755) {
        std::string path = dir / ("work/" + name);
        if (directory)
            ASSERT_EQ(mkdir(path.c_str(), mode), 0);
        else
            write_file(path, "x");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (owned)
            own(path, nobody, uid_of("daemon"));
    };
    // nobody may give its own files its own group; root's entries refuse.
    entry("", true, false);
    entry("u", true, false);
    entry("u/own", false, true, 0644);
    entry("u/root_file", false, false, 0644);
    entry("u/sub", true, true);
    entry("u/sub/own", false, true, 0644);
    entry("u/sub/root_file", false, false, 0644);
    entry("u/rootdir", true, false);
    entry("u/rootdir/own", false, true, 0644);
    entry("u/rootdir/root_file", false, false, 0644);
    entry("u/locked", true, false, 0700);
    entry("u/locked/own", false, true, 0644);
    ASSERT_EQ(symlink("/etc/passwd", (dir / "work/u/sub/link").c_str()), 0);
    own(dir / "work/u/sub/link", nobody, uid_of("daemon"));

    auto expected = owners_below(dir / "work");
    for (const char *changed : {"u/own", "u/sub", "u/sub/own", "u/sub/link", "u/rootdir/own"})
        expected[changed] = ids_text(nobody, nogroup);

    run_result r = run_chown_as_nobody(dir, {"-R", names ? ":nogroup" : ":" + std::to_string(nogroup), "u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(owners_below(dir / "work"), expected);

    // One line per refused entry, a directory being walked included; an
    // unreadable one is not entered.
    std::vector<std::string> lines;
    std::stringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line);
    const std::string denied = ": Operation not permitted";
    std::multiset<std::string> got(lines.begin(), lines.end());
    std::multiset<std::string> want = {
        "chown: u/root_file" + denied,      "chown: u/sub/root_file" + denied,
        "chown: u/rootdir/root_file" + denied, "chown: u/rootdir" + denied,
        "chown: u/locked: Permission denied", "chown: u" + denied,
    };
    EXPECT_EQ(got, want) << r.err;

    // Post-order: a directory's lines come after those of its contents.
    auto first_line = [&](const std::string &text) {
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i] == text)
                return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_LT(first_line("chown: u/rootdir/root_file" + denied), first_line("chown: u/rootdir" + denied));
    ASSERT_EQ(lines.size(), want.size());
    EXPECT_EQ(lines[lines.size() - 1], "chown: u" + denied);
}

// A tree of nobody's and root's entries in dir/work/u, in a directory
// anyone may enter.
void make_unprivileged_fixture(const temp_dir &dir)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const uint32_t nobody = uid_of("nobody"), daemon_gid = gid_of("daemon");
    auto entry = [&](const std::string &name, bool directory, bool nobodys, mode_t mode) {
        std::string path = dir / ("work/" + name);
        if (directory)
            ASSERT_EQ(mkdir(path.c_str(), mode), 0);
        else
            write_file(path, "x");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        if (nobodys)
            own(path, nobody, daemon_gid);
    };
    entry("", true, false, 0755);
    entry("u", true, false, 0755);
    entry("u/own", false, true, 0644);
    entry("u/root_file", false, false, 0644);
    entry("u/sub", true, true, 0755);
    entry("u/sub/own", false, true, 0644);
    entry("u/locked", true, false, 0700);
    ASSERT_EQ(symlink("own", (dir / "work/u/link").c_str()), 0);
    own(dir / "work/u/link", nobody, daemon_gid);
}

// The same command lines as nobody (group nogroup), with our chown and with
// Debian's, on identical trees: status, owners, -v and -c lines, and whether
// anything went to standard error.
// The walker's own messages, about a directory it cannot read, show the
// name escaped too.
TEST_F(Chown, WalkerMessagesShowNamesEscaped)
{
    temp_dir dir;
    make_unprivileged_fixture(dir);
    std::string locked = dir / "work/u/sub/l\033cked";
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    run_result r = run_chown_as_nobody(dir, {"-R", std::to_string(gid_of("nogroup")).insert(0, ":"), "u/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chown: u/sub/l\\033cked: Permission denied\n");
}

TEST_F(Chown, UnprivilegedCommandLinesAgainstDebiansChown)
{
    if (!names)
        GTEST_SKIP() << "the rows name accounts";
    struct row {
        std::vector<std::string> args;
        unsigned differs;
    } rows[] = {
        {{"-v", ":nogroup", "u/own"}, 0},
        {{"-v", "nobody", "u/own"}, 0},
        {{"-v", "daemon", "u/own"}, 0},
        {{"-c", ":nogroup", "u/own", "u/root_file"}, 0},
        {{"-v", ":nogroup", "u/root_file", "u/own"}, 0},
        {{"-f", ":nogroup", "u/root_file", "u/own"}, 0},
        {{"-Rc", ":nogroup", "u/sub"}, 0},
        {{"-Rf", ":nogroup", "u"}, 0},
        {{"-Rfc", ":nogroup", "u"}, 0},
        {{"-Rv", "--from=:daemon", ":nogroup", "u/sub"}, 0},
        {{"-v", "--reference=u/own", "u/sub", "u/root_file"}, 0},
        {{"-vh", ":nogroup", "u/link"}, 0},
        // Debian also lists "failed to change ownership of 'u/locked'",
        // which it could not read; ours reports it on standard error alone.
        {{"-Rv", ":nogroup", "u"}, DIFF_OUT},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        temp_dir ours, debians;
        make_unprivileged_fixture(ours);
        make_unprivileged_fixture(debians);
        run_result mine = run_chown_as_nobody(ours, r.args);
        std::vector<std::string> peer_args = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              "chown"};
        peer_args.insert(peer_args.end(), r.args.begin(), r.args.end());
        run_result peer = run_program(peer_args, {.cwd = debians / "work"});
        EXPECT_EQ(mine.status, peer.status);
        EXPECT_EQ(owners_below(ours / "work"), owners_below(debians / "work"));
        if (r.differs & DIFF_OUT)
            EXPECT_NE(sorted_lines(mine.out), sorted_lines(peer.out));
        else
            EXPECT_EQ(sorted_lines(mine.out), sorted_lines(peer.out)) << peer.err;
        EXPECT_EQ(mine.err.empty(), peer.err.empty()) << mine.err << peer.err;
    }
}

TEST_F(Chown, UsageErrorsSayWhatIsWrongAndPrintTheUsage)
{
    const std::string usage = expected_usage(sv_banner, "chown", help_texts_from_file()["chown"]);
    // The first line says what is wrong, in our words or, for an unknown
    // option, in those of the C library's scanner (glibc's or musl's), always
    // after the applet's name rather than the path it was started by.
    struct row {
        std::vector<std::string> args;
        const char *complaint;      // null: the usage alone
        const char *musl_complaint; // musl's words, where they differ
    } rows[] = {
        {{"--help"}, nullptr, nullptr},
        {{"--help", "0", "f"}, nullptr, nullptr},
        {{}, "chown: missing operand", nullptr},
        {{"-R"}, "chown: missing operand", nullptr},
        {{"0"}, "chown: missing operand after '0'", nullptr},
        {{"-R", "0"}, "chown: missing operand after '0'", nullptr},
        {{"-v", "a\033b"}, "chown: missing operand after 'a\\033b'", nullptr},
        {{"--reference=f"}, "chown: missing operand", nullptr},
        {{"-Z", "0", "f"}, "chown: invalid option -- 'Z'", "chown: unrecognized option: Z"},
        {{"-RZ", "0", "f"}, "chown: invalid option -- 'Z'", "chown: unrecognized option: Z"},
        {{"--recurse", "0", "f"}, "chown: unrecognized option '--recurse'", "chown: unrecognized option: recurse"},
        {{"--re", "0", "f"}, "chown: option '--re' is ambiguous", "chown: option is ambiguous: re"},
        // --from takes "0" as its argument: "f" alone is left, the owner
        // without a file.
        {{"--from", "0", "f"}, "chown: missing operand after 'f'", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        temp_dir dir;
        make_file(dir / "f");
        run_result result = run_chown(r.args, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        ASSERT_GE(result.err.size(), usage.size());
        EXPECT_EQ(result.err.substr(result.err.size() - usage.size()), usage);
        std::string before = result.err.substr(0, result.err.size() - usage.size());
        if (!r.complaint) {
            EXPECT_EQ(before, "");
        } else {
            std::string line = before.substr(0, before.find('\n'));
            EXPECT_EQ(before, line + "\n");
            EXPECT_TRUE(line.rfind(r.complaint, 0) == 0 || (r.musl_complaint && line.rfind(r.musl_complaint, 0) == 0))
                << line;
        }
        EXPECT_EQ(owner_of(dir / "f"), ids_text(FILE_UID, FILE_GID));
    }
}

// --from is a promise about the files changed: only those with the owner
// given. A second user who may write to the directory swaps its names, as
// fast as it can, between files of its own and links of root's file (moved
// in and out of the names, as any writer of the directory may), while root
// changes the user's files there: root's file must keep its owner. A bounded
// number of runs; a look at the name and then a change of it by name again
// failed within a few dozen.
TEST(ChownRace, SwappedNameNeverGivesAFileOfAnotherOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user";
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "w").c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir / "w").c_str(), 0777), 0);
    const std::string w = dir / "w";
    constexpr int names = 4;
    write_file(dir / "w/.h0", "root's\n", 0644);
    for (int i = 1; i < names; i++)
        ASSERT_EQ(link((dir / "w/.h0").c_str(), (dir / ("w/.h" + std::to_string(i))).c_str()), 0);
    int root_file = open((dir / "w/.h0").c_str(), O_RDONLY);
    ASSERT_GE(root_file, 0);

    std::vector<pid_t> swappers;
    for (int i = 0; i < names; i++) {
        pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 || chdir(w.c_str()) != 0)
                _exit(1);
            const std::string own = ".o" + std::to_string(i), held = ".h" + std::to_string(i),
                              name = "f" + std::to_string(i);
            for (;;) {
                unlink(own.c_str());
                int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    close(fd);
                    rename(own.c_str(), name.c_str());
                }
                rename(held.c_str(), name.c_str());
                rename(name.c_str(), held.c_str());
            }
        }
        swappers.push_back(swapper);
    }
    int changed = 0;
    for (int run = 0; run < 400 && !HasFailure(); run++) {
        run_result r = run_applet("chown", {"-Rc", "--from=65534", "4321", "."}, {.cwd = w});
        changed += r.out.find("changed ownership") != std::string::npos;
        struct stat st;
        ASSERT_EQ(fstat(root_file, &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "run " << run << ": " << r.out;
    }
    for (pid_t swapper : swappers) {
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
    }
    close(root_file);
    EXPECT_GT(changed, 0);
}

} // namespace
