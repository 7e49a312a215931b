// tar --sort: with name, each directory's entries are stored in byte order
// of their names, so two trees made in different orders give the same
// archive bytes, and they are Debian's bytes.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Names whose byte order differs from the order of a dictionary or of the
// locale: upper case before lower, punctuation between, bytes past 0x7f last,
// a name before its extensions; made first to last or last to first.
void make_tree(const std::string &root, bool reversed)
{
    strings names = {"B", "_x", "a", "a-b", "a.b", "ab", "b", "sub/", "sub/z", "sub/Y", "sub/y1", "\xc3\xa9", ".h"};
    if (reversed)
        names = strings(names.rbegin(), names.rend());
    std::string script = "set -e; mkdir '" + root + "'; cd '" + root + "'; mkdir sub;";
    for (const std::string &name : names) {
        if (name.back() != '/')
            script += " echo '" + name + "' > '" + name + "';";
    }
    // The same times everywhere, so that only the order can differ.
    script += " find . -exec touch -h -d @1000000000 {} +";
    ASSERT_EQ(run_shell(script).status, 0);
}

std::string archive_of(bool ours, const std::string &root, const strings &options)
{
    strings args{"-cf", "-", "-C", root};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--mtime=@0", "--owner=0", "--group=0", "--numeric-owner", "."});
    run_result r;
    if (ours) {
        r = run_applet("tar", args);
    } else {
        strings argv{"tar"};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(argv);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(TarSort, ByNameTheBytesOfDebianWhateverTheOrderOfMaking)
{
    temp_dir dir;
    make_tree(dir / "first", false);
    make_tree(dir / "second", true);
    const std::vector<strings> rows = {
        {"--sort=name"},
        {"--sort=none", "--sort=name"},
        {"--sort=name", "--no-recursion"},
    };
    for (const strings &options : rows) {
        SCOPED_TRACE(options[0] + (options.size() > 1 ? " " + options[1] : ""));
        std::string first = archive_of(true, dir / "first", options);
        EXPECT_EQ(archive_of(true, dir / "second", options), first) << "depends on the order of making";
        // Debian pads to whole records of 10240 bytes; before that, the same.
        std::string theirs = archive_of(false, dir / "second", options);
        ASSERT_LE(first.size(), theirs.size());
        EXPECT_EQ(theirs.substr(0, first.size()), first);
        EXPECT_EQ(theirs.find_first_not_of('\0', first.size()), std::string::npos);
    }
}

// Without an order (--sort=none, the default), the entries come as the
// directory gives them, as Debian's tar takes them.
TEST(TarSort, NoneIsTheOrderOfTheDirectoryAsDebian)
{
    temp_dir dir;
    make_tree(dir / "tree", true);
    std::string ours = archive_of(true, dir / "tree", {"--sort=none"});
    std::string theirs = archive_of(false, dir / "tree", {"--sort=none"});
    ASSERT_LE(ours.size(), theirs.size());
    EXPECT_EQ(theirs.substr(0, ours.size()), ours);
}

// Words --sort does not take are refused before anything is written. Debian
// also sorts by inode; we refuse that word too.
TEST(TarSort, OtherOrdersAreRefused)
{
    temp_dir dir;
    write_file(dir / "f", "f\n");
    const struct {
        const char *order;
        bool debian_takes_it;
    } rows[] = {{"inode", true}, {"size", false}, {"", false}, {"Name", false}};
    for (const auto &row : rows) {
        std::string option = std::string("--sort=") + row.order;
        SCOPED_TRACE(option);
        run_result ours = run_applet("tar", {"-cf", "out.tar", option, "f"}, {.cwd = dir.path()});
        EXPECT_EQ(ours.status, 1);
        EXPECT_NE(ours.err.find("tar: invalid argument '" + std::string(row.order) + "' for '--sort'\n"),
                  std::string::npos) << ours.err;
        EXPECT_FALSE(path_exists(dir / "out.tar"));
        run_result theirs = run_program({"tar", "-cf", "theirs.tar", option, "f"}, {.cwd = dir.path()});
        EXPECT_EQ(theirs.status == 0, row.debian_takes_it);
        unlink((dir / "theirs.tar").c_str());
    }
}

} // namespace
