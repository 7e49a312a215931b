// The archive handle and member pipeline: defaults, filters, the order of the
// actions, listings, and skipping input.
#include <gtest/gtest.h>

#include "archive.h"
#include "archive_harness.h"
#include "handle_release.h"
#include "llist.h"
#include "xfuncs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks a fresh handle's defaults, the name filters, the order in which run_member_pipeline calls
// its actions, the text of listings, and the skipping and copying of input. The pipeline tests
// install callbacks that append to the shared events vector, which must be cleared before a case
// compares it. Code that prints, changes the time zone or may exit runs in a child process, so the
// test process keeps its own state. Lists built here hold borrowed pointers to string literals, so
// releasing a list must free its nodes but not its items.
llist *make_list(const std::vector<const char *> &items)
{
    llist *list = nullptr;
    for (const char *item : items)
        llist_add_to_end(&list, const_cast<char *>(item));
    return list;
}

TEST(ArchiveHandle, InitHandleDefaults)
{
    owned_handle h;
    EXPECT_EQ(h->name_filter, filter_accept_all);
    EXPECT_EQ(h->on_header, header_skip);
    EXPECT_EQ(h->on_data, data_skip);
    EXPECT_EQ(h->skip_bytes, seek_by_jump);
    EXPECT_EQ(h->extract_flags, 0u);
    // Descriptor 0 is standard input, so a test that reads data has to set archive_fd first.
    EXPECT_EQ(h->archive_fd, 0);
    EXPECT_EQ(h->include_list, nullptr);
    EXPECT_EQ(h->exclude_list, nullptr);
    EXPECT_EQ(h->matched_names, nullptr);
    EXPECT_EQ(h->position, 0);
    EXPECT_EQ(h->zero_block_pending, 0);
    EXPECT_EQ(h->pending_long_name, nullptr);
    EXPECT_EQ(h->pending_long_link, nullptr);
    ASSERT_NE(h->member, nullptr);
    EXPECT_EQ(h->member->name, nullptr);
    EXPECT_EQ(h->member->size, 0);
    // No name: not accepted.
    EXPECT_EQ(filter_accept_all(h), 1);
}

struct filter_case {
    std::vector<const char *> include, exclude;
    const char *name;
    int result; // 0 accepted
};

TEST(ArchiveHandle, FilterAcceptRejectList)
{
    // Declared before the table because its last row keeps the c_str() pointer. All 5000
    // characters are 'x', so "x*" matches however much of the name is cut off.
    std::string long_name(5000, 'x');
    const filter_case cases[] = {
        {{"a"}, {}, "a", 0},
        {{"a"}, {}, "a/x", 0},
        {{"a"}, {}, "a/x/y", 0},
        {{"a"}, {}, "ab", 1},
        {{"a"}, {}, "b/a", 1},
        {{"*.txt"}, {}, "x.txt", 0},
        {{"*.txt"}, {}, "dir/x.txt", 1}, // cut to "dir" before matching
        {{"dir/*.c"}, {}, "dir/a.c", 0},
        {{"dir/*.c"}, {}, "dir/x.c/y", 0},
        {{"dir/*.c"}, {}, "dir/sub/a.c", 1},
        {{"b", "a"}, {}, "a/x", 0},         // any entry of the list
        {{"a"}, {"a"}, "a", 1},             // exclusion wins
        {{"a"}, {"*.o"}, "a/x.o", 1},       // an exclude pattern matches at any depth
        {{}, {"*.o"}, "x.o", 1},
        {{}, {"*.o"}, "x.c", 0},            // exclude only: everything else passes
        {{"x*"}, {}, long_name.c_str(), 0}, // names beyond the work buffer are cut, not overrun
    };
    owned_handle h;
    for (const filter_case &c : cases) {
        // The previous case's nodes go before new lists replace them; in the first case both lists
        // are still null. The items are literals, hence false.
        release_list_nodes(h->include_list, false);
        release_list_nodes(h->exclude_list, false);
        h->include_list = make_list(c.include);
        h->exclude_list = make_list(c.exclude);
        // The name is lent to the handle, not allocated for it, so it has to be taken back after
        // the loop.
        h->member->name = const_cast<char *>(c.name);
        EXPECT_EQ(filter_accept_reject_list(h), c.result)
            << c.name << " include " << (c.include.empty() ? "-" : c.include[0]);
    }
    // Takes back the last borrowed name before h goes out of scope, so that releasing the handle
    // cannot reach a literal or long_name's buffer.
    h->member->name = nullptr;
}

// The search returns the matching node, so comparing with list or list->next also tells which
// pattern matched. For "doc/x" the entry "doc" is found only by find_list_entry2, which accepts an
// entry that is a leading directory of the name.
TEST(ArchiveHandle, FindListEntryMatchesWholeNames)
{
    llist *list = make_list({"*.c", "doc"});
    EXPECT_EQ(find_list_entry(list, "sub/a.c"), list); // '*' also matches '/'
    EXPECT_EQ(find_list_entry(list, "doc"), list->next);
    EXPECT_EQ(find_list_entry(list, "doc/x"), nullptr);
    EXPECT_EQ(find_list_entry2(list, "doc/x"), list->next);
    EXPECT_EQ(find_list_entry(nullptr, "x"), nullptr);
    release_list_nodes(list, false);
}

// Recording slots for the pipeline tests.
std::vector<std::string> events;

// Keeps the name as the header action sees it: for a directory "d/" the slash is still there,
// while note_data later sees "d".
void note_header(const file_header *member)
{
    events.push_back(std::string("header ") + member->name);
}

void note_data(archive_handle *handle)
{
    events.push_back(std::string("data ") + handle->member->name);
}

// Ignores the descriptor and reads nothing, so a handle whose archive_fd is still 0 does not
// consume standard input.
void note_skip(int, int64_t count)
{
    events.push_back("skip " + std::to_string(count));
}

// Any member is turned down: a filter's nonzero result means rejected.
int reject_all(archive_handle *)
{
    return 1;
}

TEST(ArchiveHandle, PipelineOrderTrailingSlashAndMatchedNames)
{
    struct pipeline_case {
        const char *what;
        const char *name;
        bool use_list;
        bool reject;
        std::vector<std::string> events;
        const char *matched; // newest matched name, or null
    };
    const pipeline_case cases[] = {
        {"a directory is listed with its slash, extracted without",
         "d/", true, false, {"header d/", "data d"}, "d"},
        {"without name lists nothing is kept",
         "f", false, false, {"header f", "data f"}, nullptr},
        {"a rejected member's data is skipped whatever the data action is",
         "f", true, true, {"skip 700"}, nullptr},
    };
    for (const pipeline_case &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        owned_handle h;
        h->on_header = note_header;
        h->on_data = note_data;
        h->skip_bytes = note_skip;
        if (c.reject)
            h->name_filter = reject_all;
        // The pattern matches none of the names used. What counts is that a list exists: only then
        // does the pipeline keep the names it has accepted.
        if (c.use_list)
            h->exclude_list = make_list({"nothing"});
        h->position = 1024;
        // Allocated copies, because the pipeline disposes of the member's strings; both fields are
        // checked to be null after the call.
        h->member->name = xstrdup(c.name);
        h->member->link_to = xstrdup("target");
        h->member->size = 700;
        run_member_pipeline(h);
        EXPECT_EQ(events, c.events);
        if (c.matched) {
            ASSERT_NE(h->matched_names, nullptr);
            EXPECT_STREQ(h->matched_names->item, c.matched);
        } else {
            EXPECT_EQ(h->matched_names, nullptr);
        }
        EXPECT_EQ(h->member->name, nullptr);
        EXPECT_EQ(h->member->link_to, nullptr);
        // 1024 + 700: the position moves on by the member's size whether the data action or the
        // skip ran. Neither callback touches it, so the pipeline itself must do the adding.
        EXPECT_EQ(h->position, 1724);
    }
}

// Each accepted name goes to the head of matched_names, so after "one" and "two/" the list reads
// "two", "one", the slash being removed before the name is kept.
TEST(ArchiveHandle, MatchedNamesAreNewestFirst)
{
    owned_handle h;
    h->include_list = make_list({"*"});
    h->name_filter = filter_accept_reject_list;
    // Replaces seek_by_jump, so that no skip can move standard input, which archive_fd still names
    // here.
    h->skip_bytes = note_skip;
    for (const char *name : {"one", "two/"}) {
        h->member->name = xstrdup(name);
        run_member_pipeline(h);
    }
    ASSERT_NE(h->matched_names, nullptr);
    EXPECT_STREQ(h->matched_names->item, "two");
    ASSERT_NE(h->matched_names->next, nullptr);
    EXPECT_STREQ(h->matched_names->next->item, "one");
}

// Runs a header action in a child with TZ set and returns what it printed.
std::string listing(void (*action)(const file_header *), const file_header &member, const char *tz)
{
    // The child confines the changed TZ to this one listing and captures what the action prints.
    child_outcome r = run_in_child([&] {
        setenv("TZ", tz, 1);
        // Makes the C library read the new TZ now; a conversion such as localtime_r is not
        // required to look at it again.
        tzset();
        action(&member);
    });
    EXPECT_EQ(r.status, 0);
    return r.out;
}

TEST(ArchiveHandle, ListingLines)
{
    struct listing_case {
        const char *what;
        file_header member;
        const char *tz;
        const char *line;
    };
    // Writable arrays, since the name and link fields are plain char pointers. The rows below fill
    // file_header in the order name, link target, size, uid, gid, mode, modification time. EST5 is
    // five hours behind UTC, which turns 01:46:40 into 20:46:40 of the day before; time -1 is the
    // last second of 1969.
    char dir[] = "d/", file[] = "dir/file", link[] = "l", target[] = "t", hard[] = "h", big[] = "big";
    const listing_case cases[] = {
        {"a directory as stored, in UTC",
         {dir, nullptr, 0, 0, 0, S_IFDIR | 0755, 1000000000, 0}, "UTC",
         "drwxr-xr-x 0/0         0 2001-09-09 01:46:40 d/\n"},
        {"the time zone comes from the environment",
         {dir, nullptr, 0, 0, 0, S_IFDIR | 0755, 1000000000, 0}, "EST5",
         "drwxr-xr-x 0/0         0 2001-09-08 20:46:40 d/\n"},
        {"numeric owners and special bits",
         {file, nullptr, 123, 1234, 5678, S_IFREG | 06755, 0, 0}, "UTC",
         "-rwsr-sr-x 1234/5678       123 1970-01-01 00:00:00 dir/file\n"},
        {"a symbolic link shows its target",
         {link, target, 0, 0, 0, S_IFLNK | 0777, 86399, 0}, "UTC",
         "lrwxrwxrwx 0/0         0 1970-01-01 23:59:59 l -> t\n"},
        {"so does a hard link",
         {hard, target, 0, 1, 2, S_IFREG | 0644, 0, 0}, "UTC",
         "-rw-r--r-- 1/2         0 1970-01-01 00:00:00 h -> t\n"},
        {"sizes wider than nine columns widen the line",
         {big, nullptr, 12345678901LL, 0, 0, S_IFREG | 0600, -1, 0}, "UTC",
         "-rw------- 0/0 12345678901 1969-12-31 23:59:59 big\n"},
    };
    for (const listing_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing(header_verbose_list, c.member, c.tz), c.line);
    }
    EXPECT_EQ(listing(header_list, cases[0].member, "UTC"), "d/\n");
    EXPECT_EQ(listing(header_skip, cases[0].member, "UTC"), "");
}

TEST(ArchiveHandle, SeekByJumpOnFilesAndPipes)
{
    std::string bytes(3000, 'a');
    bytes[0] = 'S';
    bytes[1000] = 'J';
    bytes[2999] = 'E';
    // A pipe cannot seek, so the same calls must reach the same bytes there by reading.
    for (bool as_pipe : {false, true}) {
        SCOPED_TRACE(as_pipe ? "pipe" : "file");
        int fd = archive_source(bytes, as_pipe);
        // A zero count touches nothing: the first byte is still the next one.
        seek_by_jump(fd, 0);
        seek_by_read(fd, 0);
        char c;
        ASSERT_EQ(read(fd, &c, 1), 1);
        EXPECT_EQ(c, 'S');
        // Reading 'S' left the offset at 1, so 999 more bytes lead to 'J' at 1000. Reading that
        // gives 1001, and 1998 further bytes lead to 'E' at 2999, the last byte.
        seek_by_jump(fd, 999);
        ASSERT_EQ(read(fd, &c, 1), 1);
        EXPECT_EQ(c, 'J');
        // The handle keeps seek_by_jump; each skip tries seeking again.
        seek_by_jump(fd, 1998);
        ASSERT_EQ(read(fd, &c, 1), 1);
        EXPECT_EQ(c, 'E');
        close(fd);
    }
}

TEST(ArchiveHandle, SkipFailures)
{
    // The pipe holds one byte less than is asked for, so the skip meets the end of input and ends
    // the process with status 1.
    EXPECT_EXIT(
        {
            int fd = archive_source(std::string(100, 'x'), true);
            seek_by_jump(fd, 101);
        },
        testing::ExitedWithCode(1), "^strovek: short read\n$");
    // Uses seek_by_read because lseek may move past the end of a regular file without an error;
    // only reading notices that the eleventh byte is not there.
    EXPECT_EXIT(seek_by_read(archive_source(std::string(10, 'x'), false), 11), testing::ExitedWithCode(1),
                "^strovek: short read\n$");
    // A bad descriptor is a real failure, unlike an input that merely cannot seek, so it is
    // reported and not retried by reading.
    EXPECT_EXIT(seek_by_jump(-1, 5), testing::ExitedWithCode(1), "^strovek: seek failure: Bad file descriptor\n$");
}

TEST(ArchiveHandle, DataActionsConsumeExactlyTheSize)
{
    // Eleven bytes of data, one separator and four bytes that must remain: the copy takes 11, the
    // skip takes 1, and "next" is still unread.
    std::string bytes = "member data|next";
    child_outcome r = run_in_child([&] {
        archive_handle *h = init_handle();
        h->archive_fd = archive_source(bytes, true);
        h->member->size = 11;
        data_extract_to_stdout(h);
        h->member->size = 1;
        data_skip(h);
        char rest[8] = {};
        // The buffer is zeroed and longer than the text, so strcmp finds a terminator. Status 3
        // tells this mismatch from the status 1 of a failed read.
        if (read(h->archive_fd, rest, sizeof rest) != 4 || strcmp(rest, "next") != 0)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "member data");
    // Too little data left: the copy ends the run.
    r = run_in_child([&] {
        archive_handle *h = init_handle();
        h->archive_fd = archive_source("abc", false);
        h->member->size = 4;
        data_extract_to_stdout(h);
    });
    EXPECT_EQ(r.status, 1);
    // The three bytes present are written before the missing fourth is noticed, so output may
    // precede the error.
    EXPECT_EQ(r.out, "abc");
    EXPECT_EQ(r.err, "strovek: short read\n");
}

} // namespace
