// tar -r against Debian's tar: the same archive, the same appended members,
// the same listing afterwards; the archives it refuses.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// The tree both tars work on; `prepare` then makes the archive to append to.
// The directory gets a fixed time too: one row stores it.
void make_tree(const temp_dir &dir, const std::string &prepare)
{
    // The printf format prints one "n" per number and none of the number itself, giving a
    // 150-letter name. The directory d is touched after d/b exists, because creating an entry
    // changes its time; "." is touched last for the same reason, once the prepare command has made
    // its files.
    ASSERT_EQ(run_shell("mkdir d && echo a > a && echo b > d/b && touch -d @1000000000 a d/b d && "
                        "long=$(printf 'n%.0s' $(seq 1 150)) && echo l > \"$long\" && touch -d @1 \"$long\" && " +
                            prepare + " && touch -d @1000000000 .",
                        {.cwd = dir.path()})
                  .status,
              0);
}

// Each row runs twice in a fresh tree, first with Debian's tar and then with ours, so neither run
// sees what the other appended.
TEST(TarAppend, AsDebiansTar)
{
    struct row {
        const char *what;
        std::string prepare; // a shell command making the archive
        strings args;
        int status; // ours; Debian's is 2 where we fail
        std::string err = "";
    };
    // Must match the name the shell builds in make_tree. At 150 characters it is longer than the
    // 100-byte name field of a tar header.
    const std::string long_name(150, 'n');
    // For the rows cut with head, member a takes a 512-byte header and one 512-byte data block:
    // 1024 bytes end right after it, and 1536 keep just one of the zero blocks that close an
    // archive.
    const row rows[] = {
        {"files after a Debian archive", "tar -cf x.tar a", {"-rf", "x.tar", "d"}, 0},
        {"long option", "tar -cf x.tar a", {"--append", "--file=x.tar", "d/b", "a"}, 0},
        {"key letters", "tar -cf x.tar d", {"rf", "x.tar", "a"}, 0},
        {"a long name", "tar -cf x.tar a", {"-rf", "x.tar", long_name}, 0},
        {"after a long name", "tar -cf x.tar " + long_name, {"-rf", "x.tar", "a"}, 0},
        {"no end blocks", "tar -cf y.tar a && head -c 1024 y.tar > x.tar", {"-rf", "x.tar", "d"}, 0},
        {"a lone end block", "tar -cf y.tar a && head -c 1536 y.tar > x.tar", {"-rf", "x.tar", "d"}, 0},
        {"after absolute names", "tar -Pcf x.tar /dev/null", {"-rf", "x.tar", "d"}, 0},
        {"absolute names appended", "tar -cf x.tar a", {"-rf", "x.tar", "/dev/null"}, 0,
         "tar: removing leading '/' from member names\n"},
        {"a new archive", "true", {"-rf", "x.tar", "a"}, 0},
        {"an empty file", ": > x.tar", {"-rf", "x.tar", "a"}, 0},
        {"the archive itself is named", "tar -cf x.tar a", {"-rf", "x.tar", "."}, 0,
         "tar: ./x.tar: file is the archive; skipping\n"},
        {"a compressed archive", "tar -czf x.tar a", {"-rf", "x.tar", "d"}, 1,
         "tar: Cannot update compressed archives\n"},
        {"compression named", "tar -cf x.tar a", {"-rzf", "x.tar", "d"}, 1, "tar: Cannot update compressed archives\n"},
        {"standard input", "tar -cf x.tar a", {"-rf", "-", "d"}, 1, "tar: Options '-Aru' are incompatible with '-f -'\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string listings[2], errors[2];
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            make_tree(dir, r.prepare);
            strings argv = {"tar"};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            // The archive's bytes are also fed to standard input, which matters to the row that
            // passes "-f -"; the others name the file.
            run_options options{.input = read_file(dir / "x.tar"), .cwd = dir.path()};
            run_result result = ours ? run_applet("tar", r.args, options) : run_program(argv, options);
            // Doubling maps our failure status 1 to Debian's 2 and leaves success at 0.
            EXPECT_EQ(result.status, ours ? r.status : r.status * 2) << result.err;
            errors[ours] = result.err;
            // Debian's tar lists both results, so a difference comes from the archives and not
            // from two listing formats. This also runs for the refused rows, where both archives
            // must still list alike.
            listings[ours] = run_program({"tar", "--full-time", "-tvf", dir / "x.tar"}, {.env = {"TZ=UTC"}}).out;
        }
        EXPECT_EQ(listings[1], listings[0]);
        // Only our messages are compared with the row; Debian's are worded differently.
        EXPECT_EQ(errors[1], r.err);
    }
}

} // namespace
