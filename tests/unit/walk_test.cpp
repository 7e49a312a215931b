// The directory walker: visiting order, flags, callback results and failures.
#include <gtest/gtest.h>

#include "files.h"
#include "temp_dir.h"
#include "walk.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the callbacks saw, and what they answer for given paths (default 1).
struct walk_record {
    // Has to match the front of the walked paths: relative() leaves a path without this prefix
    // whole, so a wrong root shows up as mismatched events.
    std::string root;                        // stripped from the paths seen
    // Keys are spelled as relative() yields them, so top/sub and the linked top/to_sub can be
    // given different answers although they are the same directory.
    std::map<std::string, int> answers;      // relative path -> callback result
    // The depth is the one the walker passes, counted from the 0 given at the start: top is 0,
    // top/f1 is 1 and top/sub/f2 is 2.
    std::vector<std::string> events;         // "D path depth" / "F path depth type"
};

std::string relative(const walk_record &record, const char *path)
{
    std::string text = path;
    // The slash is part of the comparison: with root /tmp/a, /tmp/a/top/f1 becomes top/f1, while
    // /tmp/ab/f1 and /tmp/a itself stay whole.
    if (text.compare(0, record.root.size() + 1, record.root + "/") == 0)
        text.erase(0, record.root.size() + 1);
    return text;
}

// A failing answer leaves an error behind, as a failing system call would.
int answer_for(walk_record &record, const std::string &path)
{
    auto found = record.answers.find(path);
    // Looking up with find() matters: operator[] would insert a 0 for an unlisted path and so turn
    // the default of 1 into a failure.
    int answer = found == record.answers.end() ? 1 : found->second;
    if (answer == 0)
        errno = EPERM;
    return answer;
}

// The type letter comes from the record the walker hands over, not from a fresh look at the path,
// so the events show whether a link was passed on as a link or as its target.
int record_file(const char *path, struct stat *st, void *user_data, int depth, const walk_location &)
{
    auto &record = *static_cast<walk_record *>(user_data);
    std::string rel = relative(record, path);
    char type = S_ISLNK(st->st_mode) ? 'l' : S_ISDIR(st->st_mode) ? 'd' : '-';
    record.events.push_back("F " + rel + " " + std::to_string(depth) + " " + type);
    return answer_for(record, rel);
}

int record_dir(const char *path, struct stat *st, void *user_data, int depth, const walk_location &)
{
    auto &record = *static_cast<walk_record *>(user_data);
    std::string rel = relative(record, path);
    // EXPECT_TRUE and not ASSERT_TRUE, since the fatal form returns without a value and does not
    // compile in a function returning int.
    EXPECT_TRUE(S_ISDIR(st->st_mode)) << rel;
    record.events.push_back("D " + rel + " " + std::to_string(depth));
    return answer_for(record, rel);
}

// For "F top/f1 1 -" the path starts at 2 and the next space is at 8, which gives the six
// characters top/f1. This works only while no recorded path holds a space.
std::string event_path(const std::string &event)
{
    size_t start = event.find(' ') + 1;
    return event.substr(start, event.find(' ', start) - start);
}

// Every directory's event comes before (pre-order) or after (post-order) the
// events of everything below it.
void expect_order(const std::vector<std::string> &events, bool dir_after)
{
    for (size_t d = 0; d < events.size(); d++) {
        if (events[d][0] != 'D')
            continue;
        // With the slash, top/sub does not claim a sibling such as top/sub2, and the directory's
        // own event, which has no slash at its end, is not compared with itself.
        std::string below = event_path(events[d]) + "/";
        for (size_t i = 0; i < events.size(); i++) {
            if (event_path(events[i]).compare(0, below.size(), below) != 0)
                continue;
            // i is the position of the entry below and d that of the directory. In post-order
            // top/sub/f2 might be at 0 and top/sub at 1, and 0 < 1 holds; in pre-order the
            // positions are the other way round.
            if (dir_after)
                EXPECT_LT(i, d) << events[i] << " after " << events[d];
            else
                EXPECT_GT(i, d) << events[i] << " before " << events[d];
        }
    }
}

// Takes a copy, so that the recorded events keep their real order for expect_order(). Sorting is
// needed because a directory lists its entries in no promised order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. from must not be empty, or the loop would find a match at each
    // position.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// top/f1, top/sub/f2, top/to_sub -> sub, top/dangling -> missing,
// top_link -> top.
class WalkTree : public testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so no walk runs on half a tree.
    // The fixture is built anew for each test, which lets one of them change the tree without
    // disturbing the others.
    void SetUp() override
    {
        ASSERT_EQ(mkdir((tmp / "top").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "top/sub").c_str(), 0755), 0);
        write_file(tmp / "top/f1", "one");
        write_file(tmp / "top/sub/f2", "two");
        // A relative target is resolved from the directory holding the link, so this one means
        // top/sub. Creating a link does not check its target, which is what allows the dangling
        // one below.
        ASSERT_EQ(symlink("sub", (tmp / "top/to_sub").c_str()), 0);
        ASSERT_EQ(symlink("missing", (tmp / "top/dangling").c_str()), 0);
        ASSERT_EQ(symlink("top", (tmp / "top_link").c_str()), 0);
        record.root = tmp.path();
    }

    int walk(const std::string &start, unsigned flags)
    {
        return recursive_action((tmp / start).c_str(), flags, record_file, record_dir, &record, 0);
    }

    temp_dir tmp;
    walk_record record;
};

// One run of walk() with everything expected of it: the returned value, the set of events and the
// whole text on standard error.
struct walk_case {
    const char *what;
    const char *start;
    unsigned flags;
    std::map<std::string, int> answers;
    // A recursive walk gives 1 or 0, while a single entry handled without entering a directory
    // passes its callback's answer through, hence the 7 and the 5 in the table.
    int result;
    std::vector<std::string> events; // in any order; the order is checked apart
    // Compared with the complete output, so an empty string demands that nothing is printed.
    const char *diagnostics;         // "{T}" stands for the temporary directory
};

// Has to stay above walk_cases, which copies it during initialization: objects in one source file
// are initialized in the order of their definitions. Cases in which no directory is skipped share
// this set.
const std::vector<std::string> whole_tree_unfollowed = {
    "D top 0", "F top/f1 1 -", "D top/sub 1", "F top/sub/f2 2 -", "F top/to_sub 1 l", "F top/dangling 1 l"};

const walk_case walk_cases[] = {
    {"a plain file goes to the file callback only, its result returned as it is",
     "top/f1", WALK_RECURSE, {{"top/f1", 7}}, 7, {"F top/f1 0 -"}, ""},
    {"without recursion a directory goes to the directory callback, result as it is",
     "top", 0, {{"top", 5}}, 5, {"D top 0"}, ""},
    {"a directory callback failing without recursion is not reported by the walker",
     "top", 0, {{"top", 0}}, 0, {"D top 0"}, ""},
    {"recursion visits everything, links as links",
     "top", WALK_RECURSE, {}, 1, whole_tree_unfollowed, ""},
    {"post-order visits the same entries",
     "top", WALK_RECURSE | WALK_DIR_AFTER, {}, 1, whole_tree_unfollowed, ""},
    {"answer 2 keeps the walk out of a directory without failing",
     "top", WALK_RECURSE, {{"top/sub", 2}}, 1,
     {"D top 0", "F top/f1 1 -", "D top/sub 1", "F top/to_sub 1 l", "F top/dangling 1 l"}, ""},
    {"answer 2 for the starting directory gives 1 and nothing else",
     "top", WALK_RECURSE, {{"top", 2}}, 1, {"D top 0"}, ""},
    {"a failing file callback fails the walk silently, siblings still visited",
     "top", WALK_RECURSE, {{"top/f1", 0}}, 0, whole_tree_unfollowed, ""},
    {"a failing directory callback in pre-order is reported and its contents skipped",
     "top", WALK_RECURSE, {{"top/sub", 0}}, 0,
     {"D top 0", "F top/f1 1 -", "D top/sub 1", "F top/to_sub 1 l", "F top/dangling 1 l"},
     "strovek: {T}/top/sub: Operation not permitted\n"},
    {"a failing directory callback in post-order is reported after its contents",
     "top", WALK_RECURSE | WALK_DIR_AFTER, {{"top/sub", 0}}, 0, whole_tree_unfollowed,
     "strovek: {T}/top/sub: Operation not permitted\n"},
    {"following links enters a linked directory and reports a dangling link",
     "top", WALK_RECURSE | WALK_FOLLOW_LINKS, {}, 0,
     {"D top 0", "F top/f1 1 -", "D top/sub 1", "F top/sub/f2 2 -", "D top/to_sub 1",
      "F top/to_sub/f2 2 -"},
     "strovek: {T}/top/dangling: No such file or directory\n"},
    {"a dangling link may go to the file callback",
     "top", WALK_RECURSE | WALK_FOLLOW_LINKS | WALK_DANGLING_OK, {}, 1,
     {"D top 0", "F top/f1 1 -", "D top/sub 1", "F top/sub/f2 2 -", "D top/to_sub 1",
      "F top/to_sub/f2 2 -", "F top/dangling 1 l"},
     ""},
    {"quiet walks fail without a word",
     "top", WALK_RECURSE | WALK_FOLLOW_LINKS | WALK_QUIET, {{"top/sub", 0}}, 0,
     {"D top 0", "F top/f1 1 -", "D top/sub 1", "D top/to_sub 1", "F top/to_sub/f2 2 -"}, ""},
    {"a dangling starting link is followed and reported",
     "top/dangling", WALK_FOLLOW_TOP_LINKS, {}, 0, {}, "strovek: {T}/top/dangling: No such file or directory\n"},
    {"a starting link is not followed by default",
     "top_link", WALK_RECURSE, {}, 1, {"F top_link 0 l"}, ""},
    {"a starting link is followed with top-links only, the inner one is not",
     "top_link", WALK_RECURSE | WALK_FOLLOW_TOP_LINKS, {}, 1,
     {"D top_link 0", "F top_link/f1 1 -", "D top_link/sub 1", "F top_link/sub/f2 2 -",
      "F top_link/to_sub 1 l", "F top_link/dangling 1 l"},
     ""},
    {"a missing starting path is reported",
     "nothing", WALK_RECURSE, {}, 0, {}, "strovek: {T}/nothing: No such file or directory\n"},
    {"a reported name is escaped for the terminal",
     "no\033[2Jthing\r", WALK_RECURSE, {}, 0, {}, "strovek: {T}/no\\033[2Jthing\\r: No such file or directory\n"},
    {"a path through a file is reported",
     "top/f1/x", WALK_RECURSE, {}, 0, {}, "strovek: {T}/top/f1/x: Not a directory\n"},
};

TEST_F(WalkTree, FlagsAndCallbackResults)
{
    for (const walk_case &c : walk_cases) {
        // Names the case in each failure message, including those raised inside expect_order().
        // The checks are not fatal, so the remaining cases still run.
        SCOPED_TRACE(c.what);
        // The fixture lives through the whole loop, so events of the previous case would otherwise
        // be counted again.
        record.events.clear();
        record.answers = c.answers;
        // googletest allows one capture of standard error at a time, so it is ended right after
        // the walk and before the next case starts another.
        testing::internal::CaptureStderr();
        int result = walk(c.start, c.flags);
        std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sorted(record.events), sorted(c.events));
        // The set bit converts to true, whatever its value. Cases with a single event or none pass
        // this check trivially and rest on the comparison above.
        expect_order(record.events, c.flags & WALK_DIR_AFTER);
        EXPECT_EQ(diagnostics, replace_all(c.diagnostics, "{T}", tmp.path()));
    }
}

TEST_F(WalkTree, MissingCallbacksAccept)
{
    // Without callbacks nothing reads the user data, so that may be null as well.
    EXPECT_EQ(recursive_action((tmp / "top").c_str(), WALK_RECURSE, nullptr, nullptr, nullptr, 0), 1);
    // No directory events are expected here, yet top/sub/f2 is: a missing directory callback
    // counts as consent to enter.
    EXPECT_EQ(recursive_action((tmp / "top").c_str(), WALK_RECURSE, record_file, nullptr, &record, 0), 1);
    EXPECT_EQ(sorted(record.events),
              sorted({"F top/f1 1 -", "F top/sub/f2 2 -", "F top/to_sub 1 l", "F top/dangling 1 l"}));
}

TEST_F(WalkTree, ChildPathsAreJoinedWithOneSlash)
{
    // The slash at the end is the point of the test: joining it blindly with f2 would give
    // sub//f2.
    std::string start = tmp / "top/sub/";
    // Moved one level down from what SetUp() chose, so the events begin with sub/ and show the
    // joint directly.
    record.root = tmp / "top";
    EXPECT_EQ(recursive_action(start.c_str(), WALK_RECURSE, record_file, record_dir, &record, 0), 1);
    // The starting path is handed over as given, its children get no "//".
    EXPECT_EQ(sorted(record.events), sorted({"D sub/ 0", "F sub/f2 1 -"}));
}

// Only "." and ".." are no entries: names that merely begin or end with
// dots are visited.
TEST(WalkNames, EveryNameButDotAndDotDotIsVisited)
{
    temp_dir tmp;
    ASSERT_EQ(mkdir((tmp / "top").c_str(), 0755), 0);
    const char *const names[] = {".a", "..a", "...", "a..", ". ", ".. "};
    std::vector<std::string> expected = {"D top 0"};
    for (const char *name : names) {
        write_file(tmp / ("top/" + std::string(name)), name);
        expected.push_back(std::string("F top/") + name + " 1 -");
    }
    walk_record record;
    record.root = tmp.path();
    EXPECT_EQ(recursive_action((tmp / "top").c_str(), WALK_RECURSE, record_file, record_dir, &record, 0), 1);
    EXPECT_EQ(sorted(record.events), sorted(expected));
}

// In post-order the directory's record is the one taken before its contents
// changed it: here the file callback adds a subdirectory, which raises the
// parent's link count.
int add_directory_beside(const char *path, struct stat *, void *, int, const walk_location &)
{
    // For top/sub/f2 this creates top/sub/added. It can succeed only once per directory, which is
    // enough as sub holds a single file; a second call would fail with EEXIST and so fail the
    // walk.
    std::string dir = path;
    dir = dir.substr(0, dir.rfind('/')) + "/added";
    return mkdir(dir.c_str(), 0755) == 0;
}

int remember_link_count(const char *path, struct stat *st, void *user_data, int, const walk_location &)
{
    auto &counts = *static_cast<std::map<std::string, nlink_t> *>(user_data);
    // Keyed by the full path, so that a record for the added directory, should the walk meet it
    // too, does not overwrite the one for sub.
    counts[path] = st->st_nlink;
    return 1;
}

TEST_F(WalkTree, PostOrderGetsTheRecordTakenBefore)
{
    std::string sub = tmp / "top/sub";
    struct stat before;
    ASSERT_EQ(stat(sub.c_str(), &before), 0);
    std::map<std::string, nlink_t> counts;
    EXPECT_EQ(recursive_action(sub.c_str(), WALK_RECURSE | WALK_DIR_AFTER, add_directory_beside,
                               remember_link_count, &counts, 0), 1);
    struct stat after;
    ASSERT_EQ(stat(sub.c_str(), &after), 0);
    // Shows that the callback really changed the count. On a file system that does not count
    // subdirectories, the last check would hold even for a record taken too late.
    ASSERT_EQ(after.st_nlink, before.st_nlink + 1);
    // Had the directory callback not run, operator[] would yield 0 here, which no existing
    // directory has as its link count.
    EXPECT_EQ(counts[sub], before.st_nlink);
}

// A link to an ancestor is entered again and again; the walk still ends, once
// the system refuses the ever longer path, and reports that as a failure.
TEST(WalkCycle, LinkToAncestorEndsInFailure)
{
    temp_dir tmp;
    ASSERT_EQ(mkdir((tmp / "loop").c_str(), 0755), 0);
    // The link leads to the temporary directory, which contains loop again, so the path grows as
    // loop/up/loop/up and so on.
    ASSERT_EQ(symlink("..", (tmp / "loop/up").c_str()), 0);
    testing::internal::CaptureStderr();
    int result = recursive_action((tmp / "loop").c_str(), WALK_RECURSE | WALK_FOLLOW_LINKS, nullptr,
                                  nullptr, nullptr, 0);
    std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    // Two rounds in the path prove that the link was entered more than once. The rest is left
    // open, since how deep the walk gets depends on the system's limits.
    EXPECT_NE(diagnostics.find("strovek: " + tmp.path() + "/loop/up/loop/up/"), std::string::npos);
}

} // namespace

namespace {

// Before the walker opens top/sub, the pre-order callback puts a link to a
// directory outside the tree, or that directory itself, in its place, as a
// user racing a privileged walk would; the files below are recorded.
struct swap_walk {
    bool by_link;
    std::vector<std::string> seen;
};

int swap_sub(const char *path, struct stat *, void *user_data, int, const walk_location &)
{
    auto &walk = *static_cast<swap_walk *>(user_data);
    std::string dir = path;
    walk.seen.push_back(dir.substr(dir.rfind('/') + 1));
    if (walk.seen.back() == "sub") {
        std::string outside = dir.substr(0, dir.rfind("/top/")) + "/outside";
        if (rename(path, (dir + ".old").c_str()) != 0)
            return 0;
        if (walk.by_link ? symlink("../outside", path) != 0 : rename(outside.c_str(), path) != 0)
            return 0;
    }
    return 1;
}

int record_name(const char *path, struct stat *, void *user_data, int, const walk_location &)
{
    std::string name = path;
    static_cast<swap_walk *>(user_data)->seen.push_back(name.substr(name.rfind('/') + 1));
    return 1;
}

TEST(WalkSwap, DirectoryReplacedAfterItsLookIsNotEntered)
{
    for (bool by_link : {true, false}) {
        SCOPED_TRACE(by_link ? "a link" : "another directory");
        temp_dir tmp;
        ASSERT_EQ(mkdir((tmp / "top").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "top/sub").c_str(), 0755), 0);
        write_file(tmp / "top/sub/inside", "");
        ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0755), 0);
        write_file(tmp / "outside/secret", "");

        swap_walk walk{by_link, {}};
        testing::internal::CaptureStderr();
        int result = recursive_action((tmp / "top").c_str(), WALK_RECURSE, record_name, swap_sub, &walk, 0);
        std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(walk.seen, (std::vector<std::string>{"top", "sub"}));
        EXPECT_EQ(diagnostics.find("strovek: " + tmp.path() + "/top/sub: "), 0u) << diagnostics;
    }
}

// Every callback can reach its entry through its location: the directory
// descriptor and name there name the same file as the path, with and without
// following links, in both orders, and in a tree deep enough that the paths
// are long.
struct location_check {
    int visited = 0;
    int mismatched = 0;
};

int check_location(const char *path, struct stat *st, void *user_data, int, const walk_location &at)
{
    auto *check = static_cast<location_check *>(user_data);
    struct stat by_location, by_path;
    check->visited++;
    // Both lookups describe the link itself, not its target, so their inodes can be compared. The
    // record handed over may describe the target of a followed link, therefore only its device is
    // checked. The order matters: the two structures are read only after both calls have filled
    // them.
    if (!at.name || fstatat(at.dir_fd, at.name, &by_location, AT_SYMLINK_NOFOLLOW) != 0 ||
        lstat(path, &by_path) != 0 || by_location.st_ino != by_path.st_ino || by_location.st_dev != st->st_dev)
        check->mismatched++;
    return 1;
}

TEST(WalkLocation, CallbacksReachTheirEntryRelativeToItsDirectory)
{
    temp_dir tmp;
    std::string path = tmp / "top";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // Each level adds a file, a link and a directory, and lengthens the path by 27 bytes. Sixty
    // levels make about 1620 bytes, long but still acceptable to the lstat() in the callback.
    for (int level = 0; level < 60; level++) {
        write_file(path + "/file", "x");
        ASSERT_EQ(symlink("file", (path + "/link").c_str()), 0);
        path += "/directory-with-a-long-name";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    for (unsigned flags : {unsigned{WALK_RECURSE}, unsigned{WALK_RECURSE | WALK_DIR_AFTER},
                           unsigned{WALK_RECURSE | WALK_FOLLOW_LINKS}}) {
        location_check check;
        EXPECT_EQ(recursive_action((tmp / "top").c_str(), flags, check_location, check_location, &check, 0), 1);
        // The start plus three entries on each of 60 levels, 181 in all. Following links does not
        // change the number, since each link leads to a file and is still one entry.
        EXPECT_EQ(check.visited, 1 + 60 * 3) << flags;
        EXPECT_EQ(check.mismatched, 0) << flags;
    }
}

// A path the system takes whole is at most PATH_MAX - 1 bytes long: the walk
// hands that one to its callback and refuses the one a byte longer, with the
// error the system would give. The tree is made relative to its directories,
// as no system call takes the longer path.
int record_file_name(const char *path, struct stat *, void *user_data, int, const walk_location &)
{
    std::string name = path;
    static_cast<std::vector<std::string> *>(user_data)->push_back(name.substr(name.rfind('/') + 1));
    return 1;
}

TEST(WalkPathMax, LongestPathIsWalkedOneByteMoreIsRefused)
{
    temp_dir tmp;
    std::string path = tmp / "top";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string directory(200, 'd');
    // Goes down only while at least 10 bytes stay free for a file name. With a PATH_MAX of 4096
    // the path ends up between 3884 and 4084 bytes, so the names made below have 10 to 211
    // characters and stay under the usual limit of 255 for a single name.
    while (path.size() + 1 + directory.size() + 1 + 10 < PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, directory.c_str(), 0755), 0);
        int inner = openat(fd, directory.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(inner, 0);
        // The outer directory may be closed only after the inner one has been opened relative to
        // it.
        close(fd);
        fd = inner;
        path += "/" + directory;
    }
    // One byte is kept for the terminating NUL and one for the slash. With a path of 3900 bytes
    // the room is 4096 - 1 - 3900 - 1 = 194, and 3900 + 1 + 194 gives 4095.
    const size_t room = PATH_MAX - 1 - path.size() - 1;
    const std::string fits(room, 'f'), too_long(room + 1, 'g');
    for (const std::string &name : {fits, too_long}) {
        int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    close(fd);
    ASSERT_EQ((path + "/" + fits).size(), size_t{PATH_MAX - 1});

    std::vector<std::string> seen;
    testing::internal::CaptureStderr();
    int result = recursive_action((tmp / "top").c_str(), WALK_RECURSE, record_file_name, nullptr, &seen, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "strovek: " + path + "/" + too_long + ": File name too long\n");
    EXPECT_EQ(result, 0);
    // Holds whichever of the two names the directory lists first, as the refused one does not end
    // the walk for its sibling.
    EXPECT_EQ(seen, std::vector<std::string>{fits});
}

} // namespace

namespace {

// The walk reads a directory's names and closes it while it is below it, so
// it must find each directory again on the way back up. A callback run
// inside top/a/b moves things about as a user racing the walk would; the walk
// goes on in the directory it left, wherever that is now, or stops there
// with a report, and never visits what was put in its place (top/a/planted).
// Whether top/a/z comes before or after b is the system's choice: where the
// walk stops, it is visited only if it came before.
struct move_case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> renames; // done when top/a/b/f is visited
    bool make_new_a;                                            // then a fresh top/a/planted
    int result;
    bool z_visited;
    const char *diagnostics;
};

struct move_walk {
    std::string root;
    const move_case *c;
    std::vector<std::string> seen;
};

int move_while_inside(const char *path, struct stat *, void *user_data, int, const walk_location &)
{
    auto &walk = *static_cast<move_walk *>(user_data);
    std::string name = path;
    walk.seen.push_back(name.substr(walk.root.size() + 1));
    if (walk.seen.back() == "top/a/b/f") {
        for (auto [from, to] : walk.c->renames)
            EXPECT_EQ(rename((walk.root + "/" + from).c_str(), (walk.root + "/" + to).c_str()), 0) << from;
        if (walk.c->make_new_a) {
            EXPECT_EQ(mkdir((walk.root + "/top/a").c_str(), 0755), 0);
            write_file(walk.root + "/top/a/planted", "");
        }
    }
    return 1;
}

const move_case move_cases[] = {
    {"a directory moved out from under the walk: its holder is found by its path", {{"top/a/b", "top/b-moved"}},
     false, 1, true, ""},
    {"the holder moved as well: the walk stops there with a report", {{"top/a/b", "top/b-moved"}, {"top/a", "top/a-old"}},
     true, 0, false, "strovek: {T}/top/a: No such file or directory\n"},
    {"the holder moved with it: the walk goes on where it is now", {{"top/a", "top/a-moved"}}, false, 1, true, ""},
};

TEST(WalkMoves, DirectoriesAreFoundAgainOrNotAtAll)
{
    for (const move_case &c : move_cases) {
        SCOPED_TRACE(c.what);
        temp_dir tmp;
        ASSERT_EQ(mkdir((tmp / "top").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "top/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "top/a/b").c_str(), 0755), 0);
        write_file(tmp / "top/a/b/f", "");
        write_file(tmp / "top/a/z", "");
        move_walk walk{tmp.path(), &c, {}};
        testing::internal::CaptureStderr();
        int result = recursive_action((tmp / "top").c_str(), WALK_RECURSE, move_while_inside, nullptr, &walk, 0);
        std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        std::vector<std::string> seen = sorted(walk.seen);
        bool z_first = !seen.empty() && walk.seen.front() == "top/a/z";
        std::vector<std::string> expected{"top/a/b/f"};
        if (c.z_visited || z_first)
            expected.push_back("top/a/z");
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(diagnostics, replace_all(c.diagnostics, "{T}", tmp.path()));
    }
}

} // namespace

namespace {

// The descriptors open in this process.
int open_descriptors()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            count++;
        closedir(dir);
    }
    return count;
}

struct descriptor_count {
    int most = 0;
    int visited = 0;
};

int count_descriptors(const char *, struct stat *, void *user_data, int, const walk_location &)
{
    auto *count = static_cast<descriptor_count *>(user_data);
    count->most = std::max(count->most, open_descriptors());
    count->visited++;
    return 1;
}

// However deep the tree, a callback finds no more than the one directory the
// walk holds open, in both orders.
TEST(WalkDescriptors, OneDirectoryOpenAtAnyDepth)
{
    temp_dir tmp;
    std::string path = tmp / "top";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    for (int level = 0; level < 200; level++) {
        write_file(path + "/f", "");
        path += "/d";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    const int before = open_descriptors();
    for (unsigned flags : {unsigned{WALK_RECURSE}, unsigned{WALK_RECURSE | WALK_DIR_AFTER}}) {
        descriptor_count count;
        EXPECT_EQ(recursive_action((tmp / "top").c_str(), flags, count_descriptors, count_descriptors, &count, 0), 1);
        EXPECT_EQ(count.visited, 1 + 200 * 2);
        EXPECT_EQ(count.most, before + 1) << flags;
        EXPECT_EQ(open_descriptors(), before);
    }
}

} // namespace

namespace {

int record_in_order(const char *path, struct stat *, void *user_data, int, const walk_location &at)
{
    auto &record = *static_cast<walk_record *>(user_data);
    std::string rel = relative(record, path);
    record.events.push_back((at.leaving ? "L " : "V ") + rel);
    return answer_for(record, (at.leaving ? "L " : "V ") + rel);
}

// Sorted, the entries come in byte order of their names; leaving, each
// directory gets a second call after its contents, whatever they answered,
// and its answer is the walk's.
TEST_F(WalkTree, SortedEntriesAndTheCallOnLeaving)
{
    write_file(tmp / "top/F0", "upper case first");
    write_file(tmp / "top/f1.x", "after its prefix");
    const struct {
        unsigned flags;
        std::map<std::string, int> answers;
        int result;
        std::vector<std::string> events;
    } rows[] = {
        {WALK_RECURSE | WALK_SORTED, {}, 1,
         {"V top", "V top/F0", "V top/dangling", "V top/f1", "V top/f1.x", "V top/sub", "V top/sub/f2", "V top/to_sub"}},
        {WALK_RECURSE | WALK_SORTED | WALK_DIR_LEAVE, {{"V top/sub/f2", 0}}, 0,
         {"V top", "V top/F0", "V top/dangling", "V top/f1", "V top/f1.x", "V top/sub", "V top/sub/f2", "L top/sub",
          "V top/to_sub", "L top"}},
        {WALK_RECURSE | WALK_SORTED | WALK_DIR_LEAVE, {{"L top/sub", 0}}, 0,
         {"V top", "V top/F0", "V top/dangling", "V top/f1", "V top/f1.x", "V top/sub", "V top/sub/f2", "L top/sub",
          "V top/to_sub", "L top"}},
        {WALK_RECURSE | WALK_SORTED | WALK_DIR_LEAVE, {{"V top/sub", 2}}, 1,
         {"V top", "V top/F0", "V top/dangling", "V top/f1", "V top/f1.x", "V top/sub", "V top/to_sub", "L top"}},
    };
    for (const auto &row : rows) {
        record.events.clear();
        record.answers = row.answers;
        EXPECT_EQ(recursive_action((tmp / "top").c_str(), row.flags, record_in_order, record_in_order, &record, 0),
                  row.result);
        EXPECT_EQ(record.events, row.events);
    }
}

} // namespace

namespace {

// What a callback learnt of each entry handed to it: the descriptor (or
// none), and for one, whether it is the file the record describes and what
// it holds. The callback for top/a puts a link and a FIFO in the place of
// the regular files b and c, listed already and visited after it.
struct opened_record {
    std::string root;
    std::map<std::string, std::string> seen; // relative path -> "-" or "fd <content>"
    std::vector<int> descriptors;
};

int record_opened(const char *path, struct stat *st, void *user_data, int, const walk_location &at)
{
    auto &record = *static_cast<opened_record *>(user_data);
    std::string rel = path;
    rel.erase(0, record.root.size() + 1);
    if (rel == "top/a") {
        EXPECT_EQ(rename((record.root + "/link").c_str(), (record.root + "/top/b").c_str()), 0);
        EXPECT_EQ(rename((record.root + "/fifo").c_str(), (record.root + "/top/c").c_str()), 0);
    }
    if (at.file_fd < 0) {
        record.seen[rel] = S_ISLNK(st->st_mode) ? "link" : S_ISFIFO(st->st_mode) ? "fifo" : "-";
        return 1;
    }
    record.descriptors.push_back(at.file_fd);
    struct stat opened;
    EXPECT_EQ(fstat(at.file_fd, &opened), 0);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(opened.st_ino, st->st_ino);
    char data[16] = {};
    ssize_t got = pread(at.file_fd, data, sizeof data - 1, 0);
    record.seen[rel] = "fd " + std::string(data, got > 0 ? static_cast<size_t>(got) : 0);
    return 1;
}

// Regular files below the start come open, their records from the open
// descriptor, which is closed after the callback. What is not a regular
// file when it is opened, as a name the directory listed as one and that is
// a link or a FIFO by then, is never handed over open, and a link there is
// not followed.
TEST(WalkOpenFiles, RegularFilesComeOpenedAndNothingElseDoes)
{
    temp_dir tmp;
    const std::string top = tmp / "top";
    for (const char *sub : {"", "/d"})
        ASSERT_EQ(mkdir((top + sub).c_str(), 0755), 0);
    for (const char *name : {"a", "d/e"})
        write_file(top + "/" + name, std::string("in ") + name);
    write_file(tmp / "secret", "secret");
    const struct {
        const char *start;
        unsigned flags;
        std::map<std::string, std::string> seen;
    } rows[] = {
        {"top", WALK_RECURSE | WALK_SORTED | WALK_OPEN_FILES,
         {{"top", "-"}, {"top/a", "fd in a"}, {"top/b", "link"}, {"top/c", "fifo"}, {"top/d", "-"},
          {"top/d/e", "fd in d/e"}}},
        {"top/a", WALK_RECURSE | WALK_OPEN_FILES, {{"top/a", "-"}}},
        {"top", WALK_RECURSE | WALK_SORTED,
         {{"top", "-"}, {"top/a", "-"}, {"top/b", "link"}, {"top/c", "fifo"}, {"top/d", "-"}, {"top/d/e", "-"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.start);
        // The same names before every walk: b and c regular files, their
        // replacements beside the tree.
        for (const char *name : {"b", "c"}) {
            unlink((top + "/" + name).c_str());
            write_file(top + "/" + name, std::string("in ") + name);
        }
        ASSERT_EQ(symlink((tmp / "secret").c_str(), (tmp / "link").c_str()), 0);
        ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0644), 0);
        opened_record record{tmp.path(), {}, {}};
        const int before = open_descriptors();
        EXPECT_EQ(recursive_action((tmp / row.start).c_str(), row.flags, record_opened, record_opened, &record, 0), 1);
        EXPECT_EQ(open_descriptors(), before);
        for (int fd : record.descriptors)
            EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed after its callback";
        EXPECT_EQ(record.seen, row.seen);
    }
}

} // namespace
