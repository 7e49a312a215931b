// The option parser with the callers' real option strings and rules, and
// the rule language's own forms.
#include <gtest/gtest.h>

#include "getopt32.h"
#include "llist.h"

#include <deque>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// The bits of `letters` in option string `options` (bit i: i-th letter; a
// leading '+' or '-' is no letter, ':' marks arguments).
uint32_t mask_of(std::string options, const std::string &letters)
{
    if (!options.empty() && (options[0] == '+' || options[0] == '-'))
        options.erase(0, 1);
    std::string order;
    for (char c : options) {
        if (c != ':')
            order += c;
    }
    uint32_t mask = 0;
    for (char c : letters) {
        size_t at = order.find(c);
        EXPECT_NE(at, std::string::npos) << c;
        mask |= 1u << at;
    }
    return mask;
}

struct parsed {
    uint32_t mask;
    std::vector<std::string> operands; // argv from optind on
};

// The arguments of every call, kept for the run as a program's own are:
// getopt32 hands out pointers into them. The vector handed over is a copy
// (getopt32 may reorder it and put new strings in its places), so the
// strings stay reachable here. Never destroyed, as they must be at the end.
std::deque<std::vector<char *>> &argument_vectors = *new std::deque<std::vector<char *>>;

// Calls getopt32 on "prog" and args with the rules set just before.
template <typename... Dest>
parsed parse(const std::string &options, const char *rules, const std::vector<std::string> &args, Dest... dests)
{
    std::vector<char *> &kept = argument_vectors.emplace_back();
    kept.push_back(strdup("prog"));
    for (const std::string &a : args)
        kept.push_back(strdup(a.c_str()));
    kept.push_back(nullptr);
    std::vector<char *> &argv = argument_vectors.emplace_back(kept);
    opt_complementary = rules;
    parsed p{getopt32(argv.data(), options.c_str(), dests...), {}};
    for (int i = optind; argv[i]; i++)
        p.operands.push_back(argv[i]);
    return p;
}

// The items of a list getopt32 made, whose nodes are released.
std::vector<std::string> items(llist *list)
{
    std::vector<std::string> out;
    while (list)
        out.push_back(static_cast<char *>(llist_pop(&list)));
    return out;
}

using strings = std::vector<std::string>;

// Rows whose option strings take no arguments: the callers without
// destinations, and the rule language on plain letters. Rows run with a
// leading '!', so that a violation gives all 32 bits instead of the exit.
TEST(Getopt32, OptionsAndRules)
{
    struct row {
        const char *what;
        const char *options;
        const char *rules;
        strings args;
        bool violation;
        const char *letters; // the expected mask as letters
        strings operands;
    };
    const char *gzip = "cfvdtq123456789n", *gunzip = "cfvdtn";
    const row rows[] = {
        {"gzip: two level letters", gzip, nullptr, {"-9", "-1", "f"}, false, "91", {"f"}},
        {"gzip: bundled letters", gzip, nullptr, {"-cd", "f", "g"}, false, "cd", {"f", "g"}},
        {"gzip: no long options", gzip, nullptr, {"--help", "x"}, true},
        {"gzip: unknown letter", gzip, nullptr, {"-x"}, true},
        {"gunzip: a gzip-only letter", gunzip, nullptr, {"-q"}, true},
        {"gunzip: '-' is an operand", gunzip, nullptr, {"-ct", "-"}, false, "ct", {"-"}},
        {"gunzip: operands between options", gunzip, nullptr, {"a", "-f", "b"}, false, "f", {"a", "b"}},
        {"chown: one operand", "Rh", "-2", {"root"}, true},
        {"chown: two operands", "Rh", "-2", {"root", "f"}, false, "", {"root", "f"}},
        {"chown: options and operands", "Rh", "-2", {"-Rh", "u:g", "f", "g"}, false, "Rh", {"u:g", "f", "g"}},
        {"chown: a documented letter it lacks", "Rh", "-2", {"-L", "u", "f"}, true},
        {"at most one operand, two given", "ab", "?1", {"x", "y"}, true},
        {"at most one operand, one given", "ab", "?1", {"x"}, false, "", {"x"}},
        {"'?' alone has no effect", "ab", "?", {"x", "y", "z"}, false, "", {"x", "y", "z"}},
        {"exactly two, one given", "ab", "=2", {"x"}, true},
        {"exactly two, two given", "ab", "=2", {"-a", "x", "y"}, false, "a", {"x", "y"}},
        {"exactly two, three given", "ab", "=2", {"x", "y", "z"}, true},
        {"dash for the first argument only", "ab", "--", {"a", "b"}, false, "a", {"b"}},
        {"dash for every argument", "ab", "-", {"a", "b"}, false, "ab", {}},
        {"switch on", "abc", "ab", {"-a"}, false, "ab", {}},
        {"switch on what the other switches on", "abc", "ab:ca", {"-c"}, false, "abc", {}},
        {"switch off, later option wins", "abc", "a-b", {"-b", "-a"}, false, "a", {}},
        {"switch off, earlier option", "abc", "a-b", {"-a", "-b"}, false, "ab", {}},
        // A group whose letters switch off one another (gzip's levels)
        // keeps the last one given, inside a cluster too.
        {"group, the last word", "abc", "a-bc:b-ac:c-ab", {"-c", "-a", "-b"}, false, "b", {}},
        {"group, the last of a cluster", "abcd", "a-bc:b-ac:c-ab", {"-ca", "-bdc", "-da"}, false, "ad", {}},
        {"on and off toggles, set", "abc", "ab-b", {"-a"}, false, "ab", {}},
        {"on and off toggles, cleared", "abc", "ab-b", {"-b", "-a"}, false, "a", {}},
        {"needs b, alone", "abc", "a?b", {"-a"}, true},
        {"needs b, with it", "abc", "a?b", {"-a", "-b"}, false, "ab", {}},
        {"needs b, other letter alone", "abc", "a?b", {"-b"}, false, "b", {}},
        {"conflict, in its direction", "abc", "a--b", {"-b", "-a"}, true},
        {"conflict, other direction", "abc", "a--b", {"-a", "-b"}, false, "ab", {}},
        {"one of a and b, none", "abc", "a:b", {"-c"}, true},
        {"one of a and b, b", "abc", "a:b", {"-b"}, false, "b", {}},
        {"forbidden letter is always set", "abc", "b-", {"-a"}, false, "ab", {}},
        {"forbidden letter given", "abc", "b-", {"-b"}, true},
        {"leading '+' stops at the first operand", "+ab", nullptr, {"x", "-a"}, false, "", {"x", "-a"}},
        {"leading '+' is no letter", "+ab", nullptr, {"-b"}, false, "b", {}},
        {"32nd letter", "abcdefghijklmnopqrstuvwxyzABCDEF", nullptr, {"-F"}, false, "F", {}},
        {"33rd letter", "abcdefghijklmnopqrstuvwxyzABCDEFG", nullptr, {"-G"}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        parsed p = parse(std::string("!") + r.options, r.rules, r.args);
        if (r.violation) {
            EXPECT_EQ(p.mask, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(p.mask, mask_of(r.options, r.letters));
        EXPECT_EQ(option_mask32, p.mask);
        EXPECT_EQ(p.operands, r.operands);
        EXPECT_EQ(opt_complementary, nullptr);
    }
}

// tar's call: C, T, X and --exclude lists, the f string, the
// --strip-components number, one counter shared by t and v; its long names.
TEST(Getopt32, TarOptions)
{
    const char *tar_options = "txC:f:OopvkchT:X:zj;E:S:";
    const char *tar_rules = "--:tt:vv:X::T::C::E::S+:c:t:x:c--tx:t--cx:x--ct";
    const char *tar_long = "create\0" "c" "extract\0" "x" "get\0" "x" "list\0" "t" "file\0" "f"
                           "directory\0" "C" "gzip\0" "z" "gunzip\0" "z" "verbose\0" "v" "exclude\0" "E"
                           "strip-components\0" "S";
    struct row {
        const char *what;
        strings args;
        bool violation;
        const char *letters;
        strings C;
        const char *f;
        strings T, X;
        int count;
        strings operands;
        strings E = {};
        int S = -1;
    };
    const row rows[] = {
        {"first argument without its dash", {"tvf", "a.tar"}, false, "tvf", {}, "a.tar", {}, {}, 2, {}},
        {"only the first argument is key letters", {"xvf", "a.tar", "m"}, false, "xvf", {}, "a.tar", {}, {}, 1,
         {"m"}},
        {"empty first argument stays empty", {"", "-x"}, false, "x", {}, nullptr, {}, {}, 0, {""}},
        {"counter shared by t and v", {"-tvv"}, false, "tv", {}, nullptr, {}, {}, 3, {}},
        {"lists in order", {"-T", "a", "-T", "b", "-X", "c", "-x"}, false, "xTX", {}, nullptr, {"a", "b"}, {"c"}, 0,
         {}},
        {"strings and operands", {"-xf", "a.tar", "-C", "dir", "m1", "m2"}, false, "xfC", {"dir"}, "a.tar", {}, {}, 0,
         {"m1", "m2"}},
        {"every flag", {"-xOopkhzj"}, false, "xOopkhzj", {}, nullptr, {}, {}, 0, {}},
        {"the same operation twice", {"-x", "-x"}, false, "x", {}, nullptr, {}, {}, 0, {}},
        {"two operations", {"-c", "-t", "f"}, true},
        {"two operations bundled", {"-tc"}, true},
        {"extract and create", {"xc"}, true},
        {"no operation", {}, true},
        {"no operation, only verbose", {"-v"}, true},
        {"unknown letter", {"-xq"}, true},
        {"missing argument", {"-xf"}, true},
        {"help", {"--help"}, true},

        // Traditional key letters: each letter taking an argument takes the
        // next word, in the order of the letters.
        {"key: f then C", {"cfC", "a.tar", "dir", "x"}, false, "cfC", {"dir"}, "a.tar", {}, {}, 0, {"x"}},
        {"key: C then f", {"cCf", "dir", "a.tar", "x"}, false, "cfC", {"dir"}, "a.tar", {}, {}, 0, {"x"}},
        {"key: f before v", {"xfv", "a.tar"}, false, "xfv", {}, "a.tar", {}, {}, 1, {}},
        {"key: f before z", {"cfz", "out.tgz", "dir"}, false, "cfz", {}, "out.tgz", {}, {}, 0, {"dir"}},
        {"key: T, X and f", {"cTXf", "in", "out", "a.tar", "x"}, false, "cTXf", {}, "a.tar", {"in"}, {"out"}, 0,
         {"x"}},
        {"key: an empty word is an argument", {"xf", "", "m"}, false, "xf", {}, "", {}, {}, 0, {"m"}},
        {"key: a word with a dash is an argument", {"xf", "-", "m"}, false, "xf", {}, "-", {}, {}, 0, {"m"}},
        {"key: later words are options", {"tf", "a.tar", "-vC", "d", "m", "-v"}, false, "tfvC", {"d"}, "a.tar", {}, {},
         3, {"m"}},
        {"key: the same letter twice", {"cff", "a", "b", "x"}, false, "cf", {}, "b", {}, {}, 0, {"x"}},
        {"key: no word left for f", {"cf"}, true},
        {"key: no word left for C", {"cfC", "a.tar"}, true},
        {"key: unknown letter", {"cqf", "a.tar", "x"}, true},
        {"key: a long-only letter", {"xE", "p"}, true},
        {"key: a colon", {"x:f", "a.tar"}, true},
        {"key: two operations", {"ct", "x"}, true},

        // Long names, in both forms and abbreviated.
        {"long: names", {"--extract", "--file=a.tar", "--directory", "out", "m"}, false, "xfC", {"out"}, "a.tar", {},
         {}, 0, {"m"}},
        {"long: abbreviations", {"--extr", "--fi", "a.tar", "--dir=out"}, false, "xfC", {"out"}, "a.tar", {}, {}, 0,
         {}},
        {"long: two names of one letter", {"--get", "--gu"}, false, "xz", {}, nullptr, {}, {}, 0, {}},
        {"long: counted like the letter", {"--list", "--verbose", "-v"}, false, "tv", {}, nullptr, {}, {}, 3, {}},
        {"long: conflicts like the letter", {"--create", "--list"}, true},
        {"long: ambiguous", {"-x", "--g"}, true},
        {"long: unknown", {"-x", "--bogus"}, true},
        {"long: argument given to a flag", {"--extract=yes"}, true},
        {"long: missing argument", {"-x", "--file"}, true},
        {"long: after -- an operand", {"-x", "--", "--file"}, false, "x", {}, nullptr, {}, {}, 0, {"--file"}},
        {"long only: exclude and strip", {"-x", "--exclude=*.o", "--exclude", "b/", "--strip-components", "2"}, false,
         "xES", {}, nullptr, {}, {}, 0, {}, {"*.o", "b/"}, 2},
        {"long only: no short letter", {"-xS", "2"}, true},
        {"-C in order", {"-c", "-C", "a", "x", "--directory=b", "y", "-Cc"}, false, "cC", {"a", "b", "c"}, nullptr,
         {}, {}, 0, {"x", "y"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        char *f = nullptr;
        llist *C = nullptr, *T = nullptr, *X = nullptr, *E = nullptr;
        int count = 0, S = -1;
        opt_long_options = tar_long;
        parsed p = parse(std::string("!") + tar_options, tar_rules, r.args, &C, &f, &T, &X, &E, &S, &count, &count);
        EXPECT_EQ(opt_long_options, nullptr);
        if (r.violation) {
            EXPECT_EQ(p.mask, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(p.mask, mask_of(std::string(tar_options).substr(0, strlen(tar_options) - 5) + "ES", r.letters));
        EXPECT_EQ(items(C), r.C);
        EXPECT_STREQ(f, r.f);
        EXPECT_EQ(items(T), r.T);
        EXPECT_EQ(items(X), r.X);
        EXPECT_EQ(items(E), r.E);
        EXPECT_EQ(S, r.S);
        EXPECT_EQ(count, r.count);
        EXPECT_EQ(p.operands, r.operands);
    }
}

// The long-name table on its own: the forms glibc's scanner gives and what
// the table adds (names whose letter is missing, letters after ';').
TEST(Getopt32, LongNames)
{
    const char *names = "alpha\0" "a" "beta\0" "b" "bet\0" "c" "beta-two\0" "b" "gamma\0" "g" "delta\0" "d" "epsilon\0" "e";
    struct row {
        const char *what;
        strings args;
        bool violation;
        const char *letters;
        const char *b, *d;
        strings operands;
    };
    const row rows[] = {
        {"a flag", {"--alpha"}, false, "a", nullptr, nullptr, {}},
        {"argument after '='", {"--beta=v"}, false, "b", "v", nullptr, {}},
        {"argument in the next word", {"--beta", "v", "w"}, false, "b", "v", nullptr, {"w"}},
        {"an empty argument", {"--beta="}, false, "b", "", nullptr, {}},
        {"an abbreviation", {"--al"}, false, "a", nullptr, nullptr, {}},
        {"an exact name beats longer ones", {"--bet"}, false, "c", nullptr, nullptr, {}},
        {"ambiguous between letters", {"--be", "v"}, true},
        {"prefix of one letter's names", {"--beta-", "v"}, false, "b", "v", nullptr, {}},
        {"a name whose letter the string lacks", {"--gamma"}, true},
        {"a long-only letter", {"--delta", "x", "--eps"}, false, "de", nullptr, "x", {}},
        {"a long-only letter is no short option", {"-d", "x"}, true},
        {"unknown", {"--zeta"}, true},
        {"argument given to a flag", {"--alpha=1"}, true},
        {"missing argument", {"--beta"}, true},
        {"a single dash is an operand", {"-", "--alpha"}, false, "a", nullptr, nullptr, {"-"}},
        {"help is a violation", {"--alpha", "--help"}, true},
        {"help abbreviated", {"--he"}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        char *b = nullptr, *d = nullptr;
        opt_long_options = names;
        parsed p = parse("!ab:c;d:e", nullptr, r.args, &b, &d);
        if (r.violation) {
            EXPECT_EQ(p.mask, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(p.mask, mask_of("ab:cd:e", r.letters));
        EXPECT_STREQ(b, r.b);
        EXPECT_STREQ(d, r.d);
        EXPECT_EQ(p.operands, r.operands);
    }
    // Without a table only --help and --version are known.
    EXPECT_EQ(parse("!ab:c", nullptr, {"--alpha"}).mask, 0xFFFFFFFFu);
}

TEST(Getopt32, NumbersListsAndExtraColons)
{
    int number = -1;
    llist *list = nullptr;
    parsed p = parse("a:b:c", "a+:b::", {"-a", "42", "-b", "x", "-by", "-c"}, &number, &list);
    EXPECT_EQ(p.mask, 7u);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(items(list), (strings{"x", "y"}));

    // Further colons after a letter are skipped: b is still bit 1.
    char *a = nullptr;
    p = parse("a::b", nullptr, {"-afoo", "-b"}, &a);
    EXPECT_EQ(p.mask, 3u);
    EXPECT_STREQ(a, "foo");
}

TEST(Getopt32, CallsStartAfresh)
{
    // The first call stops inside a bundle: "-b" is unknown to "!a".
    parsed p = parse("!a", "=1", {"-bab"});
    EXPECT_EQ(p.mask, 0xFFFFFFFFu);
    EXPECT_EQ(opt_complementary, nullptr);

    // The second sees only its own vector, and "=1" no longer applies.
    p = parse("ab", nullptr, {"-b"});
    EXPECT_EQ(p.mask, 2u);
    EXPECT_EQ(optind, 2);
    EXPECT_EQ(p.operands, strings{});

    // A violation with '!' leaves the last mask alone.
    option_mask32 = 0x1234;
    p = parse("!ab", nullptr, {"-c"});
    EXPECT_EQ(p.mask, 0xFFFFFFFFu);
    EXPECT_EQ(option_mask32, 0x1234u);
}

int parse_number(const char *argument)
{
    int number = -1;
    parse("a:", "a+", {"-a", argument}, &number);
    return number;
}

TEST(Getopt32DeathTest, FatalEnds)
{
    // With no applet of that name the usage exit prints nothing: status 1.
    EXPECT_EXIT(parse("txC:f:OopvkchT:X:z", "c--t:t--c", {"-c", "-t"}), testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(parse("Rh", "-2", {"root"}), testing::ExitedWithCode(1), "^$");
    // The scanner's complaint comes first; key letters get the same ones.
    EXPECT_EXIT(parse("ab", nullptr, {"-q"}), testing::ExitedWithCode(1), "invalid option -- 'q'\n$");
    EXPECT_EXIT(parse("ab:", "--", {"aq"}), testing::ExitedWithCode(1), "^strovek: invalid option -- 'q'\n$");
    EXPECT_EXIT(parse("ab:", "--", {"ab"}), testing::ExitedWithCode(1),
                "^strovek: option requires an argument -- 'b'\n$");
    // --version ends the call at once, before the rules are checked.
    EXPECT_EXIT(parse("ab", "=2", {"-a", "--version", "-q"}), testing::ExitedWithCode(0), "^$");
    // A rule naming no option letter ends before any argument is looked at,
    // even with '!'.
    EXPECT_EXIT(parse("!ab", "a:z", {"-q"}), testing::ExitedWithCode(1), "^strovek: NO OPT z!\n$");
    EXPECT_EXIT(parse_number("4x"), testing::ExitedWithCode(1), "^strovek: invalid number '4x'\n$");
    EXPECT_EXIT(parse_number("2147483648"), testing::ExitedWithCode(1),
                "^strovek: number 2147483648 is not in 0..2147483647 range\n$");
}

} // namespace

namespace {

// option_bit counts letters as the parser does: the parse of each letter
// alone sets exactly the bit option_bit names.
TEST(Getopt32, OptionBitAgreesWithTheParser)
{
    static constexpr const char letters[] = "!+txC:f:z;E:S";
    static_assert(option_bit(letters, 't') == 1u << 0);
    static_assert(option_bit(letters, 'f') == 1u << 3);
    static_assert(option_bit(letters, 'E') == 1u << 5);
    static_assert(option_bit(letters, 'q') == 0);
    for (const char *arg : {"-t", "-x", "-Cd", "-fa", "-z"}) {
        std::vector<std::string> words = {"strovek", arg};
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        char *c_arg = nullptr, *f_arg = nullptr, *e_arg = nullptr;
        optind = 0;
        uint32_t mask = getopt32(argv.data(), letters, &c_arg, &f_arg, &e_arg);
        EXPECT_EQ(mask, option_bit(letters, arg[1])) << arg;
    }
}

} // namespace

namespace {

// Past 32 letters: getopt64 gives every letter its bit, the same rules reach
// the high letters, and getopt32 on the same string still refuses them.
TEST(Getopt64, LettersPastTheThirtySecond)
{
    // 40 letters: a..z, then A..N; 'M' takes an argument.
    static constexpr const char letters[] = "!abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM:N";
    static_assert(option_bit(letters, 'F') == option_bits{1} << 31);
    static_assert(option_bit(letters, 'N') == option_bits{1} << 39);
    static_assert(option_bit(letters, 'O') == 0);
    struct row {
        strings args;
        const char *rules;
        option_bits mask; // all bits for a violation
        const char *m_arg;
    };
    const option_bits a = option_bit(letters, 'a'), G = option_bit(letters, 'G'), M = option_bit(letters, 'M'),
                      N = option_bit(letters, 'N');
    const row rows[] = {
        {{"-a", "-N"}, nullptr, a | N, nullptr},
        {{"-Mx", "-G"}, nullptr, G | M, "x"},
        {{"-N"}, "NG", G | N, nullptr},         // N switches G on
        {{"-N", "-a"}, "N--a:a--N", ~option_bits{0}, nullptr}, // exclusive
        {{"-a"}, "N:G", ~option_bits{0}, nullptr},             // one of N or G needed
        {{"-G"}, "N:G", G, nullptr},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0]);
        std::vector<std::string> words = {"strovek"};
        words.insert(words.end(), r.args.begin(), r.args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        char *m_arg = nullptr;
        opt_complementary = r.rules;
        option_bits mask = getopt64(argv.data(), letters, &m_arg);
        EXPECT_EQ(mask, r.mask);
        if (r.m_arg) {
            EXPECT_STREQ(m_arg, r.m_arg);
        }
        if (mask != ~option_bits{0}) {
            EXPECT_EQ(option_mask64, mask);
        }
    }
    // getopt32: the 33rd letter on has no entry.
    EXPECT_EQ(parse(letters, nullptr, {"-N"}).mask, 0xFFFFFFFFu);
    EXPECT_EQ(parse(letters, nullptr, {"-F"}).mask, 1u << 31);
}

} // namespace
