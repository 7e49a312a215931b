// The member names of a walked tree when the starting path has a leading
// part to remove: every entry below it loses the same part, however deep.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <sys/stat.h>

namespace {

TEST(TarCreateNames, EntriesBelowAnUnsafeStartLoseTheSameLeadingPart)
{
    temp_dir dir;
    std::string work = dir / "w";
    for (const char *sub : {"", "/d", "/d/e", "/d/e/g"})
        ASSERT_EQ(mkdir((work + sub).c_str(), 0755), 0);
    write_file(work + "/d/e/g/f", "x");
    std::string absolute = work.substr(1);
    struct row {
        std::string operand, members, err;
    } rows[] = {
        {"d", "d/\nd/e/\nd/e/g/\nd/e/g/f\n", ""},
        {"../w/d", "w/d/\nw/d/e/\nw/d/e/g/\nw/d/e/g/f\n", "tar: removing leading '../' from member names\n"},
        {"d/e/../e", "e/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../' from member names\n"},
        // The starting path keeps its name; what lies below it does not.
        {"d/e/..", "d/e/../\ne/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../' from member names\n"},
        {"..//w/./d/e/..", "w/./d/e/../\ne/\ne/g/\ne/g/f\n", "tar: removing leading '..//' from member names\n"},
        {"d/e/../e/../e/", "e/\ne/g/\ne/g/f\n", "tar: removing leading 'd/e/../e/../' from member names\n"},
        {"/.." + work + "/d", absolute + "/d/\n" + absolute + "/d/e/\n" + absolute + "/d/e/g/\n" + absolute + "/d/e/g/f\n",
         "tar: removing leading '/../' from member names\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.operand);
        run_result created = run_applet("tar", {"-cf", dir / "a.tar", r.operand}, {.cwd = work});
        EXPECT_EQ(created.status, 0);
        EXPECT_EQ(created.err, r.err);
        run_result listed = run_program({"tar", "-tf", dir / "a.tar"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, r.members);
    }
}

} // namespace
