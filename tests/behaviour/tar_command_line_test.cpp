// tar command lines as GNU tar users type them: traditional key letters, long
// option names, --exclude, --strip-components and -C before each name. Each
// row runs here and with Debian's tar on a copy of the same small fixture;
// the outcomes (files made, archive contents, listed names, member data, and
// whether the run failed) must agree, whatever the messages say.
#include <gtest/gtest.h>

#include "files.h"
#include "lines.h"
#include "run_exe.h"
#include "tar_blocks.h"
#include "temp_dir.h"
#include "tree.h"

#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// Three directories for -C chains, a source tree with objects to exclude and
// a hard link, a symbolic link to follow, list files for -T and -X, and
// archives of the tree made by Debian's tar (plain and compressed, with
// owners that only root extraction restores). Made once, then copied with its
// times for every run, so that both runs of a row start from the same bytes.
void make_fixture(const std::string &root)
{
    static temp_dir original;
    static bool made = false;
    if (!made) {
        std::string setup =
            "set -e; mkdir d1 d2 d3 dest; echo one > d1/a; echo two > d2/b; echo three > d3/c; echo other > d1/b;"
            "mkdir -p src/sub/deep; echo code > src/y.c; echo obj > src/x.o; echo obj2 > src/sub/z.o;"
            "echo deep > src/sub/deep/w; ln src/y.c src/sub/hard; ln -s ../d1 src/to-d1;"
            "printf 'd1\\nd2\\n' > list.txt; printf 'd2/b\\n\\nd1/a' > order.txt; printf 'd3\\n' > more.txt;"
            "printf -- '-C d1\\na\\n-C ../d2\\nb\\n' > dirs.txt; printf -- '-Cd1\\na\\n-C../d2\\nb\\n' > joined.txt; printf 'd2/b\\0d1/a\\0' > null.txt;"
            "printf -- '-C d1\\nsrc/y.c\\n-C ../d2\\nsrc/sub\\n' > members.txt;"
            "mkdir src/.git && echo vcs > src/.git/config && echo ign > src/.gitignore;"
            " printf '*.o\\n' > excl.txt; printf 'b\\n' > names.txt;"
            "tar --owner=1234 --group=5678 -cf in.tar src; tar -czf in.tgz src; tar -cf dot.tar -C src .;"
            // A link that stays inside, in the plain archive only.
            "ln -s sub/deep src/to-deep; tar --owner=1234 --group=5678 -rf in.tar src/to-deep; rm src/to-deep;"
            "touch -h -d @1234567890 * */* */*/* */*/*/*";
        ASSERT_EQ(run_shell(setup, {.cwd = original.path()}).status, 0);
        made = true;
    }
    ASSERT_EQ(run_shell("cp -a '" + original.path() + "/.' '" + root + "'").status, 0);
}

struct outcome {
    bool failed;
    std::string out;
    std::string files;                  // the fixture after the run, archives made left out
    std::map<std::string, std::string> archives; // archive made -> compressed?, its tree as Debian extracts it
};

// What one run leaves: each archive the row names is taken out of the tree
// and described by what Debian's tar extracts from it.
outcome run_row(bool ours, const strings &args, const strings &archives_made, bool compare_out)
{
    temp_dir dir;
    make_fixture(dir.path());
    run_result r;
    if (ours) {
        r = run_applet("tar", args, {.cwd = dir.path(), .no_stdin = true});
    } else {
        strings argv{"tar"};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(argv, {.cwd = dir.path(), .no_stdin = true});
    }
    outcome o{r.status != 0, compare_out ? r.out : "", "", {}};
    for (const std::string &name : archives_made) {
        std::string path = dir / name;
        if (!path_exists(path)) {
            o.archives[name] = "missing";
            continue;
        }
        std::string out = dir / ("extracted-" + name);
        EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
        run_result x = run_program({"tar", "-xf", path, "-C", out});
        std::string head = read_file(path).substr(0, 2);
        o.archives[name] = std::string(head == "\x1f\x8b" ? "gzip\n" : "plain\n") + std::to_string(x.status) +
                           "\n" + describe_tree(out);
        EXPECT_EQ(unlink(path.c_str()), 0);
        EXPECT_EQ(run_shell("rm -rf '" + out + "'").status, 0);
    }
    o.files = describe_tree(dir.path());
    return o;
}

struct row {
    const char *what;
    strings args;
    strings archives_made = {};
    bool compare_out = false; // listings and member data: standard output must agree
    // Where we differ from Debian on purpose: why. The outcomes must then
    // differ, so the row fails when the difference goes away unnoticed.
    const char *differs = nullptr;
};

void expect_rows_as_debian(const std::vector<row> &rows)
{
    for (const row &r : rows) {
        std::string line;
        for (const std::string &a : r.args)
            line += " " + a;
        SCOPED_TRACE(std::string(r.what) + ": tar" + line);
        outcome ours = run_row(true, r.args, r.archives_made, r.compare_out);
        outcome theirs = run_row(false, r.args, r.archives_made, r.compare_out);
        if (r.differs) {
            EXPECT_FALSE(ours.failed == theirs.failed && sorted_lines(ours.out) == sorted_lines(theirs.out) &&
                         ours.files == theirs.files && ours.archives == theirs.archives)
                << "no longer differs: " << r.differs;
            continue;
        }
        EXPECT_EQ(ours.failed, theirs.failed);
        EXPECT_EQ(sorted_lines(ours.out), sorted_lines(theirs.out));
        EXPECT_EQ(ours.files, theirs.files);
        EXPECT_EQ(ours.archives, theirs.archives);
    }
}

// The first word without a dash: each letter taking an argument takes the
// next word, in the order of the letters.
TEST(TarCommandLine, TraditionalKeyLettersAsDebian)
{
    expect_rows_as_debian({
        {"f", {"cf", "out.tar", "d1"}, {"out.tar"}},
        {"f then C", {"cfC", "out.tar", "d1", "a"}, {"out.tar"}},
        {"C then f", {"cCf", "d2", "out.tar", "b"}, {"out.tar"}},
        {"f before z", {"cfz", "out.tgz", "src"}, {"out.tgz"}},
        {"f before v and z", {"cfvz", "out.tgz", "src"}, {"out.tgz"}},
        {"T and f", {"cTf", "list.txt", "out.tar"}, {"out.tar"}},
        {"X and f", {"cXf", "excl.txt", "out.tar", "src"}, {"out.tar"}},
        {"later words are options", {"cf", "out.tar", "-C", "d3", "c"}, {"out.tar"}},
        {"extract", {"xf", "in.tar"}},
        {"f before v", {"xfv", "in.tar"}},
        {"f then C", {"xfC", "in.tar", "dest"}},
        {"C then f, a name", {"xCf", "dest", "in.tar", "src/y.c"}},
        {"compressed", {"xzf", "in.tgz"}},
        {"list", {"tf", "in.tar"}, {}, true},
        {"member data", {"xOf", "in.tar", "src/sub/deep/w"}, {}, true},
        {"no word left for f", {"cf"}},
        {"no word left for C", {"xfC", "in.tar"}},
        {"unknown letter", {"xqf", "in.tar"}},
        {"a missing archive", {"xf", "missing.tar"}},
        {"a missing name", {"xf", "in.tar", "nothing"}},
        {"a member two names select", {"tf", "in.tar", "src", "src/y.c"}, {}, true,
         "a member counts for every name that selects it; GNU's second name is not found"},
    });
}

// GNU's long names, in both forms and abbreviated.
TEST(TarCommandLine, LongOptionsAsDebian)
{
    std::vector<row> rows = {
        {"create", {"--create", "--file=out.tar", "d1"}, {"out.tar"}},
        {"create, arguments in the next word", {"--create", "--file", "out.tar", "--directory", "d1", "a"}, {"out.tar"}},
        {"gzip", {"--create", "--gzip", "--file=out.tgz", "src"}, {"out.tgz"}},
        {"exclude-from and files-from", {"-c", "--exclude-from", "excl.txt", "--files-from=list.txt", "-f", "out.tar"},
         {"out.tar"}},
        {"exclude-from", {"-cf", "out.tar", "--exclude-from=excl.txt", "src"}, {"out.tar"}},
        {"dereference", {"-c", "--dereference", "-f", "out.tar", "src"}, {"out.tar"}},
        {"verbose", {"-c", "--verbose", "-f", "out.tar", "d1"}, {"out.tar"}},
        {"extract", {"--extract", "--file=in.tar", "--directory=dest"}},
        {"abbreviations", {"--extr", "--fi=in.tar", "--dir", "dest"}},
        {"get", {"--get", "-f", "in.tar", "src/sub"}},
        {"gunzip", {"-x", "--gunzip", "-f", "in.tgz"}},
        {"ungzip", {"-x", "--ungzip", "-f", "in.tgz"}},
        {"list", {"--list", "--file", "in.tar"}, {}, true},
        {"to-stdout", {"-x", "--to-stdout", "-f", "in.tar", "src/y.c"}, {}, true},
        {"no-same-owner", {"-x", "--no-same-owner", "-f", "in.tar"}},
        {"same-permissions", {"-x", "--same-permissions", "-f", "in.tar"}},
        {"preserve-permissions", {"-x", "--preserve-permissions", "-f", "in.tar"}},
        {"an unknown name", {"-x", "--bogus", "-f", "in.tar"}},
        {"an ambiguous abbreviation", {"-x", "--g", "-f", "in.tar"}},
        {"a flag given an argument", {"--extract=yes", "-f", "in.tar"}},
        {"a missing argument", {"-x", "--file"}},
        {"two operations", {"--create", "--list", "-f", "in.tar"}},
    };
    expect_rows_as_debian(rows);
}

// A long name does what its letter does: -k and its fatal end, which the
// peer does not share, and the listing counter.
TEST(TarCommandLine, LongNamesDoWhatTheirLettersDo)
{
    const std::vector<std::pair<strings, strings>> pairs = {
        {{"--extract", "--keep-old-files", "--file=in.tar"}, {"-xkf", "in.tar"}},
        {{"--list", "--verbose", "--file=in.tar"}, {"-tvf", "in.tar"}},
        {{"--extract", "--verbose", "--verbose", "--file=in.tar"}, {"-xvvf", "in.tar"}},
    };
    for (const auto &[long_form, short_form] : pairs) {
        SCOPED_TRACE(long_form[0] + " " + long_form[1]);
        temp_dir a, b;
        make_fixture(a.path());
        make_fixture(b.path());
        for (const temp_dir *d : {&a, &b})
            ASSERT_EQ(run_shell("echo old > src/y.c && touch -d @1234567890 src/y.c", {.cwd = d->path()}).status, 0);
        run_result l = run_applet("tar", long_form, {.cwd = a.path()});
        run_result s = run_applet("tar", short_form, {.cwd = b.path()});
        EXPECT_EQ(l.status, s.status);
        EXPECT_EQ(l.out, s.out);
        EXPECT_EQ(l.err, s.err);
        EXPECT_EQ(describe_tree(a.path()), describe_tree(b.path()));
    }
}

// --exclude adds one pattern to the list -X fills, on creation and
// extraction alike.
TEST(TarCommandLine, ExcludeAsDebian)
{
    expect_rows_as_debian({
        {"a pattern", {"-cf", "out.tar", "--exclude=*.o", "src"}, {"out.tar"}},
        {"a directory, in the next word", {"-cf", "out.tar", "--exclude", "sub", "src"}, {"out.tar"}},
        {"repeated", {"-cf", "out.tar", "--exclude=*.o", "--exclude=y.c", "src"}, {"out.tar"}},
        {"with -X", {"-cf", "out.tar", "-X", "excl.txt", "--exclude=deep", "src"}, {"out.tar"}},
        {"a trailing slash matches no name", {"-cf", "out.tar", "--exclude=sub/", "src"}, {"out.tar"}},
        {"a directory on extraction", {"-xf", "in.tar", "--exclude=src/sub"}},
        {"a pattern on extraction", {"-xf", "in.tar", "--exclude=src/*.c"}},
        {"an excluded name counts as found", {"-xf", "in.tar", "--exclude=*.c", "src/y.c"}},
    });
}

// --strip-components: names and hard-link targets less their first
// components on extraction; listings show them whole.
TEST(TarCommandLine, StripComponentsAsDebian)
{
    expect_rows_as_debian({
        {"one", {"-xf", "in.tar", "--strip-components=1"}},
        {"two, in the next word", {"-xf", "in.tar", "--strip-components", "2"}},
        {"abbreviated, with a name", {"-xf", "in.tar", "--strip=1", "src/sub"}},
        {"into a directory", {"-xf", "in.tar", "-C", "dest", "--strip-components=1"}},
        {"more than any name has", {"-xf", "in.tar", "--strip-components=9"}},
        {"compressed", {"-xzf", "in.tgz", "--strip-components=2"}},
        {"member data", {"-xOf", "in.tar", "--strip-components=2"}, {}, true},
        {"verbose names stay whole", {"-xvf", "in.tar", "--strip-components=2"}, {}, true},
        {"listing", {"-tf", "in.tar", "--strip-components=1"}, {}, true},
        {"no number", {"-xf", "in.tar", "--strip-components=x"}},
        // Names "./y.c", "./sub/z.o": the "." is a component.
        {"./ names", {"-xf", "dot.tar", "--strip-components=1"}},
        {"./ names, two", {"-xf", "dot.tar", "--strip-components=2"}},
    });
}

// -C before each name on creation, each relative to the one before.
TEST(TarCommandLine, DirectoryPerNameAsDebian)
{
    expect_rows_as_debian({
        {"one", {"-cf", "out.tar", "-C", "d1", "a"}, {"out.tar"}},
        {"a chain of three", {"-cf", "out.tar", "-C", "d1", "a", "-C", "../d2", "b", "-C", "../d3", "c"}, {"out.tar"}},
        {"a chain, every spelling", {"-cf", "out.tar", "-C", "d1", "a", "--directory=../d2", "b", "-C../d3", "c"},
         {"out.tar"}},
        {"two in a row", {"-cf", "out.tar", "-C", "d1", "-C", "../d2", "b"}, {"out.tar"}},
        {"an absolute one", {"-cf", "out.tar", "-C", "d1", "a", "-C", "/", "-C", "tmp/..", "-C", "-"}, {"out.tar"}},
        {"the same name from two", {"-cf", "out.tar", "-C", "d1", "b", "-C", "../d2", "b"}, {"out.tar"}},
        {"with key letters", {"cfC", "out.tar", "d1", "a", "-C", "../d3", "c"}, {"out.tar"}},
        {"compressed", {"-czf", "out.tgz", "-C", "d1", "a", "-C", "../src", "sub"}, {"out.tgz"}},
        // A -T file is read from the starting directory; its names are taken
        // from the -C before it.
        {"-T after the second", {"-cf", "out.tar", "-C", "d1", "a", "-C", "../d2", "-T", "names.txt"}, {"out.tar"}},
        {"-T between", {"-cf", "out.tar", "-C", "d1", "-Tnames.txt", "-C", "../d3", "c", "--files-from=names.txt"},
         {"out.tar"}},
        // The archive may be left behind empty: compared by its members, not by
        // the second it was made in.
        {"a missing directory", {"-cf", "out.tar", "-C", "d1", "a", "-C", "../none", "b"}, {"out.tar"}},
        {"no name", {"-cf", "out.tar", "-C", "d1"}, {"out.tar"}},
    });
}

// -C before each name on listing and extraction: the members a name selects
// go to its directory, each -C relative to the one before; with no names
// all the -C lead to one directory; a -C after the last name does nothing.
TEST(TarCommandLine, DirectoryPerNameOnExtractionAsDebian)
{
    expect_rows_as_debian({
        {"two", {"-xf", "in.tar", "-C", "d1", "src/y.c", "-C", "../d2", "src/sub"}},
        {"against archive order", {"-xf", "in.tar", "-C", "d1", "src/sub", "-C", "../d2", "src/y.c"}},
        {"a chain of three", {"-xf", "in.tar", "-C", "d1", "src/y.c", "-C", "../d2", "src/x.o", "-C", "/", "-C",
                              "tmp/..", "-C", "-", "src/sub"}},
        {"each relative to the one before", {"-xf", "in.tar", "-C", "dest", "src/y.c", "-C", "d2", "src/sub"}},
        {"no names", {"-xf", "in.tar", "-C", "d1", "-C", "../d2"}},
        {"after the last name", {"-xf", "in.tar", "src/y.c", "-C", "none"}},
        {"compressed", {"-xzf", "in.tgz", "-C", "d1", "src/y.c", "-C", "../d3", "src/sub/deep"}},
        {"member data", {"-xOf", "in.tar", "-C", "d1", "src/y.c", "-C", "../d2", "src/sub/deep"}, {}, true},
        {"listing", {"-tf", "in.tar", "-C", "d1", "src/y.c", "-C", "../d2", "src/sub"}, {}, true},
        {"with --strip-components", {"-xf", "in.tar", "--strip-components=1", "-C", "d1", "src/y.c", "-C", "../d2",
                                     "src/sub"}},
        {"-C lines of a -T list", {"-xf", "in.tar", "-T", "members.txt"}},
        // Symbolic links with ".." are made at the end, in the directory of
        // their name; those that stay inside at once.
        {"a symbolic link, then another directory", {"-xf", "in.tar", "-C", "d1", "src/to-d1", "-C", "../d2", "src/sub"}},
        {"a link made at once, then another directory",
         {"-xf", "in.tar", "-C", "d1", "src/to-deep", "src/to-d1", "-C", "../d2", "src/sub", "src/y.c"}},
        {"a symbolic link among others", {"-xf", "in.tar", "-C", "d3", "src/to-d1", "src/sub", "-C", "../d2",
                                          "src/x.o"}},
        {"a missing directory", {"-xf", "in.tar", "-C", "none", "src/y.c"}},
    });
}

// A link of the archive is made only at the end, whichever -C directories
// the names lead through: a member under the link's name that comes after
// a member of another directory must not be written through it, even when
// the run has gone back to the link's directory. Members: the link d/l, a
// file of another -C, then d/l/... below the link.
TEST(TarCommandLine, LinksOfTheArchiveStayPendingAcrossDirectories)
{
    temp_dir dir;
    const std::string outside = dir / "outside";
    const struct {
        const char *what;
        std::string target, below;
    } rows[] = {
        {"a relative link", "../../outside", "d/l/pwned"},
        {"an absolute link", outside, "d/l/pwned"},
        {"parents made below the link", "../../outside", "d/l/sub/pwned"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::string cmd = "rm -rf x y outside && mkdir x y outside";
        ASSERT_EQ(run_shell(cmd, {.cwd = dir.path()}).status, 0);
        tar_block link = ustar_header("d/l", tar::SYMLINK);
        link.text(tar::LINKNAME, row.target);
        write_file(dir / "a.tar", tar_member(link) + tar_member(ustar_header("e/x", tar::REGULAR, 2), "e\n") +
                                      tar_member(ustar_header(row.below, tar::REGULAR, 6), "pwned\n") + tar_end());
        run_result r = run_applet("tar", {"-xf", "a.tar", "-C", "x", "d", "-C", "../y", "e"}, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(run_shell("find outside | sort", {.cwd = dir.path()}).out, "outside\n");
        char text[256] = {};
        EXPECT_GT(readlink((dir / "x/d/l").c_str(), text, sizeof text - 1), 0);
        EXPECT_EQ(text, row.target);
        EXPECT_EQ(read_file(dir / "y/e/x"), "e\n");
    }
}

// One meaning of an exclude pattern on creation, listing and extraction:
// the whole name or any trailing run of its components, with or without
// what lies below, wildcards matching '/'.
TEST(TarCommandLine, ExcludeOnEveryOperationAsDebian)
{
    const char *patterns[] = {
        "*.o",     // at any depth
        "sub",     // a directory and all below it
        "src/sub", // a trailing run of two
        "deep/w",  // a run that ends the name
        "s*b",     // a wildcard across components: "src/sub", not "src/sub/hard"
        "*/z.o",   // '*' matches '/'
        "*c/s*",   // through several components
        "su?",     // '?'
        "[st]ub",  // a set
        "sub/",    // a trailing '/' matches no name
        "ub",      // part of a component matches nothing
        "src",     // the top
    };
    std::vector<row> rows;
    for (const char *p : patterns) {
        std::string option = std::string("--exclude=") + p;
        rows.push_back({p, {"-cf", "out.tar", option, "src"}, {"out.tar"}});
        rows.push_back({p, {"-tf", "in.tar", option}, {}, true});
        rows.push_back({p, {"-xf", "in.tar", option}});
    }
    // GNU matches a leading '/' against the name as given; we drop it.
    for (const char *p : {"/src/sub", "//src/sub"}) {
        std::string option = std::string("--exclude=") + p;
        rows.push_back({p, {"-cf", "out.tar", option, "src"}, {"out.tar"}, false, "leading '/'s go"});
        rows.push_back({p, {"-tf", "in.tar", option}, {}, true, "leading '/'s go"});
        rows.push_back({p, {"-xf", "in.tar", option}, {}, false, "leading '/'s go"});
    }
    rows.push_back({"an -X list on listing", {"-tf", "in.tar", "-X", "excl.txt"}, {}, true});
    rows.push_back({"an -X list on extraction", {"-xf", "in.tar", "-X", "excl.txt"}});
    expect_rows_as_debian(rows);
}

// Leading '/'s of an exclude pattern go, all of them, as they go from member
// names: "/src/sub" and "///src/sub" leave out src/sub on every operation.
// GNU matches them against the names as given, so for it they leave out
// nothing from a relative tree: these rows differ from it.
TEST(TarCommandLine, EveryLeadingSlashOfAnExcludePatternGoes)
{
    for (const char *pattern : {"/src/sub", "//src/sub", "///src/s*b"}) {
        SCOPED_TRACE(pattern);
        temp_dir dir;
        make_fixture(dir.path());
        std::string option = std::string("--exclude=") + pattern;
        ASSERT_EQ(run_applet("tar", {"-cf", "out.tar", option, "src"}, {.cwd = dir.path()}).status, 0);
        run_result created = run_program({"tar", "-tf", dir / "out.tar"});
        run_result listed = run_applet("tar", {"-tf", "in.tar", option}, {.cwd = dir.path()});
        // (src/y.c is stored as a link to src/sub/hard, which is left out.)
        run_applet("tar", {"-xf", "in.tar", "-C", "dest", option}, {.cwd = dir.path()});
        run_result extracted = run_shell("find src | sort", {.cwd = dir / "dest"});
        for (const std::string &out : {created.out, listed.out, extracted.out}) {
            EXPECT_NE(out.find("src/x.o"), std::string::npos) << out;
            EXPECT_EQ(out.find("src/sub"), std::string::npos) << out;
        }
    }
}

// -T lists as GNU reads them: in order, several in order and at their place
// among the operands, empty lines skipped, a last line without a newline,
// NUL-separated with --null, "-C DIR" lines. The members must come in the
// same order as Debian's.
TEST(TarCommandLine, NameListsInOrderAsDebian)
{
    const std::vector<strings> rows = {
        {"-T", "order.txt"},
        {"-T", "order.txt", "-T", "more.txt"},
        {"src/y.c", "-T", "order.txt", "src/x.o", "--files-from=more.txt"},
        {"--null", "-T", "null.txt"},
        {"-T", "dirs.txt"},
        {"-T", "dirs.txt", "-C", "../d3", "c"},
        {"-T", "joined.txt"},
        {"-C", "d1", "a", "-T", "dirs.txt"},
        {"-T", "-"},
    };
    for (const strings &names : rows) {
        strings args{"-cf", "out.tar"};
        args.insert(args.end(), names.begin(), names.end());
        std::string line;
        for (const std::string &a : args)
            line += " " + a;
        SCOPED_TRACE("tar" + line);
        std::string listings[2];
        int statuses[2];
        for (int ours = 0; ours < 2; ours++) {
            temp_dir dir;
            make_fixture(dir.path());
            run_options how{.input = "d3\nd2/b\n", .cwd = dir.path()};
            strings argv{"tar"};
            argv.insert(argv.end(), args.begin(), args.end());
            run_result r = ours ? run_applet("tar", args, how) : run_program(argv, how);
            statuses[ours] = r.status != 0;
            listings[ours] = run_program({"tar", "-tvf", dir / "out.tar"}).out;
        }
        EXPECT_EQ(statuses[1], statuses[0]);
        EXPECT_EQ(listings[1], listings[0]);
    }
}

// Archive bytes for reproducible builds: with the owners, groups and time
// given, ours are Debian's bytes (before its padding to whole records of
// 10240), and a second run over the same tree with other times and owners
// gives the same bytes.
TEST(TarCommandLine, ReproducibleArchivesAsDebian)
{
    const std::vector<strings> rows = {
        {"--owner=0", "--group=0", "--mtime=@1234567890"},
        {"--owner=root:7", "--group=wheel:8", "--mtime=2020-01-02 03:04:05"},
        {"--owner=1234", "--group=5678", "--mtime=2020-01-02T03:04:05+0130"},
        {"--numeric-owner", "--owner=nobody", "--group=nogroup", "--mtime=2001-02-03"},
        {"--owner=someone-unknown", "--group=65534", "--mtime=./d1/a"},
        {"--mtime=@-5", "--owner=0:0", "--group=0:0"},
        {"--owner=0", "--group=0", "--mtime=2020-01-02 03:04:05 -01:30"},
    };
    for (const strings &options : rows) {
        std::string line;
        for (const std::string &a : options)
            line += " " + a;
        SCOPED_TRACE("tar -cf out.tar" + line + " d1 src");
        std::string bytes[3];
        for (int run = 0; run < 3; run++) {
            temp_dir dir;
            make_fixture(dir.path());
            // The third run: the same tree with other times and owners.
            if (run == 2) {
                ASSERT_EQ(run_shell("touch src/y.c d1 && chown -R 42:43 src", {.cwd = dir.path()}).status, 0);
            }
            strings args{"-cf", "out.tar"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"d1", "src"});
            strings argv{"tar"};
            argv.insert(argv.end(), args.begin(), args.end());
            run_result r = run == 1 ? run_program(argv, {.cwd = dir.path()}) : run_applet("tar", args, {.cwd = dir.path()});
            ASSERT_EQ(r.status, 0) << r.err;
            bytes[run] = read_file(dir / "out.tar");
        }
        ASSERT_LE(bytes[0].size(), bytes[1].size());
        EXPECT_TRUE(bytes[1].compare(0, bytes[0].size(), bytes[0]) == 0) << "differs from Debian's bytes";
        EXPECT_EQ(bytes[1].find_first_not_of('\0', bytes[0].size()), std::string::npos);
        if (options[2] != "--mtime=./d1/a") {
            EXPECT_EQ(bytes[2], bytes[0]) << "depends on the tree's times or owners";
        }
    }
}

// Selection and extraction options of scripts, as Debian's tar takes them.
TEST(TarCommandLine, SelectionOptionsAsDebian)
{
    expect_rows_as_debian({
        {"no recursion", {"-cf", "out.tar", "--no-recursion", "src", "src/sub", "d1/a"}, {"out.tar"}},
        {"no recursion, listing", {"-tf", "in.tar", "--no-recursion", "src/sub", "src/y.c"}, {}, true},
        {"no recursion, extraction", {"-xf", "in.tar", "--no-recursion", "src/sub/deep", "src/sub/deep/w"}},
        {"no recursion, a pattern", {"-tf", "in.tar", "--no-recursion", "--wildcards", "src/*"}, {}, true},
        {"recursion", {"-cf", "out.tar", "--recursion", "src"}, {"out.tar"}},
        {"wildcards", {"-tf", "in.tar", "--wildcards", "src/*.c"}, {}, true},
        {"no wildcards, a literal name", {"-tf", "in.tar", "--no-wildcards", "src/sub"}, {}, true},
        {"no wildcards, a pattern is a name", {"-tf", "in.tar", "--no-wildcards", "src/*.c"}},
        {"exclude-vcs", {"-cf", "out.tar", "--exclude-vcs", "src"}, {"out.tar"}},
        {"exclude-vcs, listing", {"-tf", "in.tar", "--exclude-vcs"}, {}, true,
         "what a VCS directory holds is left out with it; GNU lists it"},
        {"exclude-vcs, extraction", {"-xf", "in.tar", "--exclude-vcs"}, {}, false,
         "what a VCS directory holds is left out with it; GNU extracts it"},
        {"numeric-owner", {"-xf", "in.tar", "--numeric-owner"}},
        {"same-owner", {"-xf", "in.tar", "--no-same-owner", "--same-owner"}},
        {"no-same-permissions", {"-xf", "in.tar", "--no-same-permissions"}},
        {"keep-directory-symlink", {"-xf", "in.tar", "--keep-directory-symlink"}},
        {"overwrite", {"-xf", "in.tar", "--overwrite"}},
        {"overwrite-dir", {"-xf", "in.tar", "--overwrite-dir"}},
        {"null", {"-cf", "out.tar", "--null", "-T", "null.txt"}, {"out.tar"}},
        {"a bad date", {"-cf", "out.tar", "--mtime=yesterday-ish", "d1"}, {}, false,
         "refused; GNU warns and stores the least time"},
    });
}

// -m leaves extracted files the time of extraction.
TEST(TarCommandLine, TouchLeavesTheTimeOfExtraction)
{
    temp_dir dir;
    make_fixture(dir.path());
    for (const char *option : {"-m", "--touch"}) {
        ASSERT_EQ(run_applet("tar", {"-xf", "in.tar", "-C", "dest", option}, {.cwd = dir.path()}).status, 0);
        struct stat st;
        ASSERT_EQ(stat((dir / "dest/src/y.c").c_str(), &st), 0);
        EXPECT_GT(st.st_mtime, 1234567890 + 86400) << option;
        ASSERT_EQ(run_shell("rm -rf dest/src", {.cwd = dir.path()}).status, 0);
    }
}

// -vv on creation prints the long lines the listing of the archive shows.
TEST(TarCommandLine, DoubleVerboseCreationListsLongLines)
{
    temp_dir dir;
    make_fixture(dir.path());
    run_result made = run_applet("tar", {"-cvvf", "out.tar", "src", "--owner=7", "--mtime=@99"}, {.cwd = dir.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    run_result listed = run_applet("tar", {"-tvf", "out.tar"}, {.cwd = dir.path()});
    EXPECT_EQ(made.out, listed.out);
    EXPECT_NE(made.out.find(" -> ../d1\n"), std::string::npos) << made.out;
    run_result to_stdout = run_applet("tar", {"-cvvf", "-", "src"}, {.cwd = dir.path()});
    EXPECT_NE(to_stdout.err.find(" src/x.o\n"), std::string::npos) << to_stdout.err;
    EXPECT_EQ(to_stdout.out.find(" src/x.o\n"), std::string::npos);
}

// --one-file-system stores a directory of another file system, not what it
// holds, as Debian's tar does (a link followed with -h leads there).
TEST(TarCommandLine, OneFileSystemAsDebian)
{
    temp_dir probe;
    char other_template[] = "/dev/shm/strovek-xdev-XXXXXX";
    struct stat here, shm;
    if (stat(probe.path().c_str(), &here) != 0 || !mkdtemp(other_template))
        GTEST_SKIP() << "no directory at /dev/shm";
    std::string other = other_template;
    struct remove_other {
        std::string path;
        ~remove_other() { run_shell("rm -rf '" + path + "'"); }
    } cleanup{other};
    if (stat(other.c_str(), &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is no second file system";
    ASSERT_EQ(run_shell("mkdir -p sub && echo x > sub/f", {.cwd = other}).status, 0);
    std::string listings[2];
    for (int ours = 0; ours < 2; ours++) {
        temp_dir dir;
        ASSERT_EQ(run_shell("mkdir t && echo b > t/b && ln -s '" + other + "' t/link", {.cwd = dir.path()}).status,
                  0);
        strings args{"-chf", "out.tar", "--one-file-system", "t"};
        strings argv{"tar"};
        argv.insert(argv.end(), args.begin(), args.end());
        run_result r = ours ? run_applet("tar", args, {.cwd = dir.path()}) : run_program(argv, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        listings[ours] = run_program({"tar", "-tf", dir / "out.tar"}).out;
    }
    EXPECT_EQ(sorted_lines(listings[1]), sorted_lines(listings[0]));
    EXPECT_EQ(listings[1].find("t/link/sub"), std::string::npos);
}

// Whether our tar takes the option (it may still want more of the command
// line): neither unknown nor ambiguous.
bool takes_option(const std::string &option)
{
    run_result r = run_applet("tar", {option}, {.no_stdin = true});
    return r.err.find("unrecognized option") == std::string::npos &&
           r.err.find("invalid option") == std::string::npos && r.err.find("ambiguous") == std::string::npos;
}

std::set<std::string> options_in(const std::string &text, const std::regex &pattern)
{
    std::set<std::string> found;
    for (std::sregex_iterator i(text.begin(), text.end(), pattern), end; i != end; ++i)
        found.insert((*i)[1]);
    return found;
}

// The help lists what the parser takes: every option the help names is
// taken, and of every option Debian's tar knows, each we take is listed.
TEST(TarCommandLine, HelpListsExactlyTheOptionsTaken)
{
    std::string help = run_applet("tar", {"--help"}).err;
    const std::regex long_name("(--[a-z][a-z0-9-]*)");
    const std::regex letter_line("\n\t([A-Za-z])[,\t]");
    std::set<std::string> ours = options_in(help, long_name);
    for (const std::string &letter : options_in(help, letter_line))
        ours.insert("-" + letter);
    EXPECT_GT(ours.size(), 40u);
    for (const std::string &option : ours)
        EXPECT_TRUE(takes_option(option)) << option << " is in the help but not taken";

    std::string theirs_help = run_program({"tar", "--help"}, {.env = {"LC_ALL=C"}}).out;
    std::set<std::string> theirs = options_in(theirs_help, long_name);
    for (const std::string &letter : options_in(theirs_help, std::regex("\n  (-[A-Za-z0-9]),")))
        theirs.insert(letter);
    // --help and --version, which every applet knows, are not listed.
    theirs.erase("--help");
    theirs.erase("--version");
    for (const std::string &option : theirs) {
        if (takes_option(option)) {
            EXPECT_TRUE(ours.count(option)) << option << " is taken but not in the help";
        }
    }
}

// Names before the first -C are taken from the starting directory, as GNU
// has it.
TEST(TarCommandLine, NamesBeforeTheFirstDirectoryComeFromTheStart)
{
    temp_dir dir;
    make_fixture(dir.path());
    run_result r =
        run_applet("tar", {"-cf", "out.tar", "names.txt", "-C", "d1", "b", "-C", "../d2", "b"}, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    run_result listed = run_program({"tar", "-tf", dir / "out.tar"});
    EXPECT_EQ(listed.out, "names.txt\nb\nb\n");
    EXPECT_EQ(run_shell("tar -xOf out.tar", {.cwd = dir.path()}).out, "b\nother\ntwo\n");
}

std::string file_member(const std::string &name, const std::string &data)
{
    return tar_member(ustar_header(name, tar::REGULAR, data.size()), data);
}

std::string link_member(const std::string &name, char kind, const std::string &target)
{
    tar_block header = ustar_header(name, kind);
    header.text(tar::LINKNAME, target);
    return tar_member(header);
}

// Hostile names with --strip-components: the components go after the unsafe
// parts and after the name has its one spelling, and what is left passes the
// checks of every name, so nothing reaches outside the extraction directory.
TEST(TarCommandLine, StrippedHostileNamesStayInside)
{
    temp_dir top;
    std::string x = top / "x";
    ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top / "outside").c_str(), 0755), 0);
    write_file(top / "outside/victim", "safe");
    std::string archive =
        file_member("x/../../e", "1") +            // "e" once "x/../../" is gone: one component, skipped
        file_member("top/../../../up/f", "2") +    // "up/f": becomes "f"
        file_member("k/./..", "3") +               // names nothing
        file_member("k/./../../z", "4") +          // "z": skipped
        file_member("ok//a/./b", "5") +            // "ok/a/b": becomes "a/b"
        file_member("/ok/keep", "6") +             // "ok/keep": becomes "keep"
        link_member("ok/hl", tar::HARD_LINK, "q/../../../ok/keep") + // target "ok/keep": "keep"
        link_member("ok/up", tar::HARD_LINK, "../../outside/victim") + // target "outside/victim": "victim", absent
        link_member("ok/sl", tar::SYMLINK, "../../../outside") +      // a link's text is not stripped
        file_member("ok/sl/through", "7") + tar_end(); // through the link: refused, the run ends
    write_file(top / "h.tar", archive);
    std::string before = describe_tree(top / "outside", {.all_times = true});
    run_result r = run_applet("tar", {"-xf", "../h.tar", "--strip-components=1"}, {.cwd = x});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(describe_tree(top / "outside", {.all_times = true}), before);
    EXPECT_EQ(sorted_lines(run_shell("find . | sort", {.cwd = top.path()}).out),
              sorted_lines(".\n./h.tar\n./outside\n./outside/victim\n./x\n./x/f\n./x/a\n./x/a/b\n./x/keep\n./x/hl\n"
                           "./x/sl\n"));
    EXPECT_EQ(read_file(x + "/f"), "2");
    EXPECT_EQ(read_file(x + "/a/b"), "5");
    EXPECT_EQ(read_file(x + "/hl"), "6");
}

} // namespace
