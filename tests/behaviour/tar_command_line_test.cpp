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
            " printf '*.o\\n' > excl.txt; printf 'b\\n' > names.txt;"
            "tar --owner=1234 --group=5678 -cf in.tar src; tar -czf in.tgz src; tar -cf dot.tar -C src .;"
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
        {"a missing directory", {"-xf", "in.tar", "-C", "none", "src/y.c"}},
    });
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
