// Output names of gzip and gunzip: which suffixes gunzip takes (those of GNU
// gzip, without case), and which names gzip leaves alone; the input name is
// left as it was.
#include <gtest/gtest.h>

#include "codec_commands.h"

#include <stdlib.h>
#include <string>

namespace {

// An output name as a row expects it: none, or new memory holding expected.
void expect_output_name(char *output, const char *expected)
{
    if (!expected) {
        EXPECT_EQ(output, nullptr);
        return;
    }
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(output, expected);
    free(output);
}

TEST(CodecNames, GunzipNameFor)
{
    struct row {
        const char *input;
        const char *output; // null: refused
    } rows[] = {
        {"a.gz", "a"},
        {"dir/a.b.gz", "dir/a.b"},
        {".gz", ""},
        {"a.GZ", "a"},
        {"a.gZ", "a"},
        {"a-gz", "a"},
        {"a.z", "a"},
        {"a.Z", "a"},
        {"a-z", "a"},
        {"a_z", "a"},
        {"a_Z", "a"},
        {"a.tgz", "a.tar"},
        {"a.TGZ", "a.tar"},
        {"dir.d/x.taz", "dir.d/x.tar"},
        {"z", nullptr},
        {"gz", nullptr},
        {"a.gzip", nullptr},
        {"a.gz.", nullptr},
        {"agz", nullptr},
        {"a~z", nullptr},
        {"a\x7fz", nullptr},
        {"a\x0egz", nullptr},
        {"dir.gz/file", nullptr},
        {"a", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.input);
        std::string buffer = r.input;
        char *output = gunzip_name_for(buffer.c_str(), false);
        EXPECT_EQ(buffer, r.input);
        expect_output_name(output, r.output);
    }
}

TEST(CodecNames, GzipOutputName)
{
    codec_job job{};
    job.options.suffix = ".gz";
    struct row {
        const char *input;
        bool force;
        const char *output; // null: refused
    } rows[] = {
        {"dir.d/a", false, "dir.d/a.gz"},
        {"a.gzip", false, "a.gzip.gz"},
        {"dir.d/a.gz", false, nullptr},
        {"a.TGZ", false, nullptr},
        {"a_z", false, nullptr},
        {"dir.d/a.gz", true, "dir.d/a.gz.gz"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.input);
        job.options.force = r.force;
        std::string buffer = r.input;
        char *output = gzip_output_name(buffer.c_str(), job);
        EXPECT_EQ(buffer, r.input);
        expect_output_name(output, r.output);
    }
}

} // namespace
