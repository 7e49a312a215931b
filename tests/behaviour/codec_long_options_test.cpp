// The long option names of gzip, gunzip and zcat: each does what its letter
// does, and the outcome (files left, their data, standard output's data, a
// failed run) is the one GNU gzip gives for the same command line.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <map>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Two plain files and one compressed by Debian's gzip.
void make_fixture(const std::string &root)
{
    // The files must start out identical in every run. gzip -n leaves the name and time out of
    // c.gz, and touch then gives all three files one fixed time, so a header that records a's time
    // is the same from run to run. With set -e the status checked here covers each command, not
    // just the last.
    ASSERT_EQ(run_shell("set -e; echo first > a; echo second > b; echo third > c; gzip -n c; touch -d @1234567890 *",
                        {.cwd = root})
                  .status,
              0);
}

// Data as read back: gzip streams decompressed by Debian's gzip, so that
// the header fields in which the two writers differ do not count.
std::string as_data(const std::string &bytes)
{
    // Input shorter than two bytes, even empty, compares unequal and counts as plain. The prefix
    // keeps a file left uncompressed from matching a compressed one with the same data:
    // "plain:first\n" against "gzip:0:first\n".
    if (bytes.compare(0, 2, "\x1f\x8b") != 0)
        return "plain:" + bytes;
    run_result r = run_program({"gzip", "-dc"}, {.input = bytes});
    // The status is part of the text, so a damaged stream differs from a whole one even when both
    // yield the same bytes.
    return "gzip:" + std::to_string(r.status) + ":" + r.out;
}

// What one run left behind. out and err are the raw bytes, while files maps each path to its
// as_data text, so two outcomes can be compared with ==.
struct outcome {
    int status;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;
};

// Each call builds its own directory, because many of these commands remove or replace their input
// and would spoil it for a second run. With debian set, the applet's name is run as a program of
// the system; otherwise it is an applet of the executable under test.
outcome run_in_fixture(const std::string &applet, const strings &args, bool debian)
{
    temp_dir dir;
    make_fixture(dir.path());
    run_result r;
    if (debian) {
        strings argv{applet};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(argv, {.cwd = dir.path(), .no_stdin = true});
    } else {
        r = run_applet(applet, args, {.cwd = dir.path(), .no_stdin = true});
    }
    outcome o{r.status, r.out, r.err, {}};
    for (const auto &[path, bytes] : files_below(dir.path()))
        o.files[path] = as_data(bytes);
    return o;
}

// Both runs use the executable under test, so standard output is compared byte for byte, gzip
// headers included. Unambiguous abbreviations (--std, --suf) and both ways to give a suffix, after
// "=" or as the next argument, have rows too.
TEST(CodecLongOptions, EachNameDoesWhatItsLetterDoes)
{
    struct row {
        const char *applet;
        strings long_form;
        strings short_form;
    };
    const row rows[] = {
        {"gzip", {"--stdout", "a"}, {"-c", "a"}},
        {"gzip", {"--to-stdout", "a", "b"}, {"-c", "a", "b"}},
        {"gzip", {"--std", "a"}, {"-c", "a"}},
        {"gzip", {"--decompress", "c.gz"}, {"-d", "c.gz"}},
        {"gzip", {"--uncompress", "--stdout", "c.gz"}, {"-dc", "c.gz"}},
        {"gzip", {"--force", "a"}, {"-f", "a"}},
        {"gzip", {"--test", "c.gz"}, {"-t", "c.gz"}},
        {"gzip", {"--verbose", "--quiet", "--no-name", "a"}, {"-vqn", "a"}},
        {"gzip", {"--fast", "a"}, {"-1", "a"}},
        {"gzip", {"--best", "b"}, {"-9", "b"}},
        {"gzip", {"--keep", "a"}, {"-k", "a"}},
        {"gzip", {"--list", "c.gz"}, {"-l", "c.gz"}},
        {"gzip", {"--decompress", "--best", "c.gz"}, {"-d9", "c.gz"}},
        {"gunzip", {"--stdout", "c.gz"}, {"-c", "c.gz"}},
        {"gunzip", {"--test", "--verbose", "c.gz"}, {"-tv", "c.gz"}},
        {"gunzip", {"--force", "--no-name", "c.gz"}, {"-fn", "c.gz"}},
        {"gunzip", {"--keep", "c.gz"}, {"-k", "c.gz"}},
        {"gunzip", {"--list", "c.gz"}, {"-l", "c.gz"}},
        {"gunzip", {"--fast", "c.gz"}, {"-1", "c.gz"}},
        {"zcat", {"--force", "c.gz"}, {"-f", "c.gz"}},
        {"zcat", {"--quiet", "c.gz"}, {"-q", "c.gz"}},
        {"gzip", {"--recursive", "."}, {"-r", "."}},
        {"gzip", {"--suffix=.zz", "a"}, {"-S", ".zz", "a"}},
        {"gzip", {"--suf", ".zz", "a"}, {"-S.zz", "a"}},
        {"gzip", {"--silent", "c.gz"}, {"-q", "c.gz"}},
        {"gunzip", {"--name", "c.gz"}, {"-N", "c.gz"}},
        {"gunzip", {"--recursive", "--verbose", "."}, {"-rv", "."}},
        {"zcat", {"--recursive", "."}, {"-r", "."}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.applet) + " " + r.long_form[0]);
        outcome l = run_in_fixture(r.applet, r.long_form, false);
        outcome s = run_in_fixture(r.applet, r.short_form, false);
        EXPECT_EQ(l.status, s.status);
        EXPECT_EQ(l.out, s.out);
        if (s.status == 0) { // a usage error's complaint names the option as given
            EXPECT_EQ(l.err, s.err);
        }
        // These are decompressed texts, so the compression level does not show here, only names
        // and data.
        EXPECT_EQ(l.files, s.files);
    }
}

TEST(CodecLongOptions, OutcomesAsDebian)
{
    struct row {
        const char *applet;
        strings args;
    };
    const row rows[] = {
        {"gzip", {"--stdout", "a"}},
        {"gzip", {"--to-stdout", "a", "b"}},
        {"gzip", {"--best", "a"}},
        {"gzip", {"--fast", "--force", "a", "b"}},
        {"gzip", {"--no-name", "--verbose", "a"}},
        {"gzip", {"--decompress", "c.gz"}},
        {"gzip", {"--uncompress", "--stdout", "c.gz"}},
        {"gzip", {"--test", "c.gz"}},
        {"gzip", {"--test", "a"}},
        {"gzip", {"--bogus", "a"}},
        {"gzip", {"--stdout=yes", "a"}},
        {"gzip", {"--", "--stdout"}},
        {"gunzip", {"--stdout", "c.gz"}},
        {"gunzip", {"--force", "c.gz"}},
        {"gunzip", {"--test", "c.gz"}},
        {"zcat", {"--force", "c.gz"}},
        {"gzip", {"--recursive", "."}},
        {"gzip", {"--suffix=.zz", "a", "b"}},
        {"gunzip", {"--recursive", "."}},
        {"gunzip", {"--name", "c.gz"}},
    };
    for (const row &r : rows) {
        // Reads two arguments, so every row needs at least two.
        SCOPED_TRACE(std::string(r.applet) + " " + r.args[0] + " " + r.args[1]);
        outcome ours = run_in_fixture(r.applet, r.args, false);
        outcome theirs = run_in_fixture(r.applet, r.args, true);
        // Only success or failure has to agree: 1 and 2 count as alike. Messages are not compared,
        // just printed when this fails.
        EXPECT_EQ(ours.status != 0, theirs.status != 0) << ours.err << theirs.err;
        // Members written back to back decompress as one, so "--to-stdout a b" gives
        // "gzip:0:first\nsecond\n" on both sides.
        EXPECT_EQ(as_data(ours.out), as_data(theirs.out));
        EXPECT_EQ(ours.files, theirs.files);
    }
}

} // namespace
