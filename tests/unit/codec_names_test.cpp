// Output names of gzip and gunzip: which suffixes gunzip takes; the input
// name is left as it was.
#include <gtest/gtest.h>

#include "codec_commands.h"

#include <stdlib.h>
#include <string>

namespace {

TEST(CodecNames, GunzipOutputName)
{
    struct row {
        const char *input;
        const char *output; // null: refused
    } rows[] = {
        {"a.gz", "a"},
        {"dir/a.b.gz", "dir/a.b"},
        {".gz", ""},
        {"a.tgz", "a.tar"},
        {"dir.d/x.tgz", "dir.d/x.tar"},
        {"a.GZ", nullptr},
        {"a.gzip", nullptr},
        {"a.gz.", nullptr},
        {"agz", nullptr},
        {"dir.gz/file", nullptr},
        {"a", nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.input);
        std::string buffer = r.input;
        char *output = gunzip_output_name(buffer.c_str(), nullptr);
        EXPECT_EQ(buffer, r.input);
        if (!r.output) {
            EXPECT_EQ(output, nullptr);
            continue;
        }
        ASSERT_NE(output, nullptr);
        EXPECT_STREQ(output, r.output);
        free(output);
    }
}

TEST(CodecNames, GzipOutputNameAppendsTheExtension)
{
    char name[] = "dir.d/a.gz";
    char *output = gzip_output_name(name, "gz");
    EXPECT_STREQ(output, "dir.d/a.gz.gz");
    EXPECT_STREQ(name, "dir.d/a.gz");
    free(output);
}

} // namespace
