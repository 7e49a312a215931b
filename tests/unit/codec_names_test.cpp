// Output names of gzip and gunzip: which suffixes gunzip takes, and that a
// name cut short in place is the input's own memory.
#include <gtest/gtest.h>

#include "codec_commands.h"

#include <stdlib.h>
#include <string>

namespace {

// Runs gunzip_output_name over a table of names and checks the returned pointer as well as the
// text: null for a refusal, the input pointer itself when the suffix is cut off, or separate
// memory when .tgz becomes .tar. A second test checks that gzip_output_name returns a new string
// and leaves its argument intact.
TEST(CodecNames, GunzipOutputName)
{
    struct row {
        const char *input;
        const char *output; // null: refused
        bool in_place;
    } rows[] = {
        {"a.gz", "a", true},
        {"dir/a.b.gz", "dir/a.b", true},
        {".gz", "", true},
        {"a.tgz", "a.tar", false},
        {"dir.d/x.tgz", "dir.d/x.tar", false},
        {"a.GZ", nullptr, false},
        {"a.gzip", nullptr, false},
        {"a.gz.", nullptr, false},
        {"agz", nullptr, false},
        {"dir.gz/file", nullptr, false},
        {"a", nullptr, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.input);
        std::string buffer = r.input;
        char *name = buffer.data();
        char *output = gunzip_output_name(name, nullptr);
        if (!r.output) {
            EXPECT_EQ(output, nullptr);
            // A refusal must leave the caller's buffer exactly as it was.
            EXPECT_EQ(buffer, r.input);
            continue;
        }
        ASSERT_NE(output, nullptr);
        EXPECT_STREQ(output, r.output);
        EXPECT_EQ(output == name, r.in_place);
        if (output != name) {
            EXPECT_EQ(std::string(name), r.input);
            // Only a separate result is freed; an in-place one belongs to the std::string.
            free(output);
        }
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
