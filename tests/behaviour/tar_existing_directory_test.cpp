// An existing directory that an archive's directory member lands on, with
// and without --no-overwrite-dir, against Debian's tar.
#include <gtest/gtest.h>

#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Unpacks an archived directory d over a standing x/d that differs from it in mode, time and, as
// root, owner, then reads back with stat what x/d ended up with. Each set of options runs through
// Debian's tar and then ours, in a fresh directory each time, and both must match the same
// expected line.
TEST(TarExistingDirectory, KeepsOrTakesTheArchivedAttributes)
{
    const bool root = geteuid() == 0;
    struct row {
        strings options;
        const char *expected; // mode, owner (as root) and time of x/d afterwards
    };
    const row rows[] = {
        {{}, "755 root 1000"},
        {{"--overwrite-dir"}, "755 root 1000"},
        {{"--no-overwrite-dir"}, "700 nobody 1000"}, // the times still come from the archive
        {{"--no-overwrite-dir", "-p"}, "700 nobody 1000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.options.empty() ? "(none)" : r.options[0]);
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            // The file goes into src/d before touch, because creating it changes the directory's
            // time. As root, x/d starts as 700, nobody, 5000, so each expected column shows
            // whether the archive or the directory won.
            ASSERT_EQ(run_shell("mkdir -p src/d x/d && echo f > src/d/f && chmod 755 src/d && touch -d @1000 src/d && "
                                "tar -C src -cf a.tar d && chmod 700 x/d && touch -d @5000 x/d" +
                                    std::string(root ? " && chown nobody x/d" : ""),
                                {.cwd = dir.path()}).status, 0);
            strings args = {"-xf", "a.tar", "-C", "x"};
            args.insert(args.end(), r.options.begin(), r.options.end());
            strings argv = {"tar"};
            argv.insert(argv.end(), args.begin(), args.end());
            run_result result = ours ? run_applet("tar", args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
            EXPECT_EQ(result.status, 0) << result.err;
            std::string expected = r.expected;
            std::string stated = run_shell(root ? "stat -c '%a %U %Y' x/d" : "stat -c '%a %Y' x/d", {.cwd = dir.path()}).out;
            // Without root no owner is printed: "755 root 1000" loses the five characters from its
            // first space up to its last and becomes "755 1000".
            if (!root)
                expected.erase(expected.find(' '), expected.rfind(' ') - expected.find(' '));
            EXPECT_EQ(stated, expected + "\n") << (ours ? "ours" : "Debian's");
        }
    }
}

} // namespace
