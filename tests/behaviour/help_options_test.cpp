// Each applet's help against its option parser: every option the help lists
// is accepted, every option the parser accepts is listed, and a long option
// listed with "=ARG" is the one that takes an argument.
//
// What the parser accepts is learnt from the executable alone, through the
// complaints of the C library's scanner (glibc's words): "-X" for every
// letter and digit, and "--X=x" for every first letter, which names the long
// options that begin with it (all of them where there are several, the one
// otherwise in its "doesn't allow" or "requires an argument" complaint).
#include <gtest/gtest.h>

#include "run_exe.h"
#include "temp_dir.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Long names every applet knows without listing them.
const std::set<std::string> UNIVERSAL_LONG_NAMES = {"help", "version"};

struct option_set {
    std::set<char> letters;
    std::map<std::string, bool> long_names; // name -> takes an argument
};

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// The texts between single quotes in line, after `from`.
std::vector<std::string> quoted_texts(const std::string &line, size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t open = line.find('\'', from); open != std::string::npos; open = line.find('\'', open)) {
        size_t close = line.find('\'', open + 1);
        if (close == std::string::npos)
            break;
        out.push_back(line.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return out;
}

class help_prober {
public:
    explicit help_prober(const std::string &applet) : applet_(applet) {}

    // The scanner's first complaint for these arguments.
    std::string complaint(const std::vector<std::string> &args)
    {
        return first_line(run_applet(applet_, args, {.cwd = dir_.path(), .no_stdin = true}).err);
    }

    bool speaks_glibc()
    {
        return complaint({"--zz-no-such-option"}).find("unrecognized option '--zz-no-such-option'") !=
               std::string::npos;
    }

    option_set accepted()
    {
        option_set found;
        const std::string characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (char c : characters) {
            std::string line = complaint({std::string("-") + c});
            if (line.find("invalid option") == std::string::npos)
                found.letters.insert(c);
        }
        for (char c : characters.substr(0, 26)) {
            std::string line = complaint({std::string("--") + c + "=x"});
            if (line.find("unrecognized option") != std::string::npos)
                continue;
            size_t possibilities = line.find("possibilities:");
            if (possibilities != std::string::npos) {
                for (const std::string &name : quoted_texts(line, possibilities))
                    add_long_name(found, name.substr(2));
            } else if (line.find("doesn't allow an argument") != std::string::npos) {
                found.long_names[quoted_texts(line).at(0).substr(2)] = false;
            } else {
                // Taken with "x" as its argument: alone, the option names itself.
                std::string alone = complaint({std::string("--") + c});
                EXPECT_NE(alone.find("requires an argument"), std::string::npos) << alone;
                if (!quoted_texts(alone).empty())
                    found.long_names[quoted_texts(alone).at(0).substr(2)] = true;
            }
        }
        for (const std::string &name : UNIVERSAL_LONG_NAMES)
            found.long_names.erase(name);
        return found;
    }

private:
    void add_long_name(option_set &found, const std::string &name)
    {
        std::string line = complaint({"--" + name + "=x"});
        found.long_names[name] = line.find("doesn't allow an argument") == std::string::npos;
    }

    std::string applet_;
    temp_dir dir_;
};

// The options a help text lists: its lines that begin with a tab, the first
// field of each ("-R, --recursive", "--from=[OWNER][:GROUP]", or a key letter
// alone, "c").
option_set listed(const std::string &usage)
{
    option_set found;
    std::stringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '\t')
            continue;
        std::string field = line.substr(1, line.find('\t', 1) - 1);
        std::stringstream spellings(field);
        for (std::string spelling; std::getline(spellings, spelling, ',');) {
            spelling.erase(0, spelling.find_first_not_of(' '));
            if (spelling.compare(0, 2, "--") == 0) {
                size_t equals = spelling.find('=');
                found.long_names[spelling.substr(2, equals == std::string::npos ? equals : equals - 2)] =
                    equals != std::string::npos;
            } else if (spelling.size() == 5 && spelling[0] == '-' && spelling.compare(2, 2, "..") == 0) {
                for (char digit = spelling[1]; digit <= spelling[4]; digit++) // "-1..9"
                    found.letters.insert(digit);
            } else if (spelling.size() == 2 && spelling[0] == '-') {
                found.letters.insert(spelling[1]);
            } else if (spelling.size() == 1) {
                found.letters.insert(spelling[0]);
            }
        }
    }
    return found;
}

struct applet_row {
    const char *applet;
    const char *not_yet; // why the row is left out for now, or null
};

// The applets whose help is still being rewritten with their parsers stay
// out until it is done; each joins by losing its note.
const applet_row APPLETS[] = {
    {"chown", nullptr},
    {"gunzip", nullptr},
    {"gzip", nullptr},
    {"tar", nullptr},
    {"zcat", nullptr},
};

void PrintTo(const applet_row &row, std::ostream *out)
{
    *out << row.applet;
}

class HelpOptions : public testing::TestWithParam<applet_row> {};

TEST_P(HelpOptions, HelpListsExactlyWhatTheParserAccepts)
{
    const applet_row &row = GetParam();
    if (row.not_yet)
        GTEST_SKIP() << row.applet << ": " << row.not_yet;
    help_prober prober(row.applet);
    if (!prober.speaks_glibc())
        GTEST_SKIP() << "the C library's scanner words its complaints otherwise";

    std::string usage = run_applet(row.applet, {"--help"}).err;
    ASSERT_NE(usage.find(std::string("Usage: ") + row.applet), std::string::npos) << usage;
    option_set in_help = listed(usage);
    option_set accepted = prober.accepted();

    EXPECT_EQ(in_help.letters, accepted.letters);
    EXPECT_EQ(in_help.long_names, accepted.long_names);
}

// The scanner's complaint names the applet, however it was started: through
// a link at some path, or through the multi-call name.
TEST_P(HelpOptions, ComplaintsBeginWithTheAppletsName)
{
    const std::string applet = GetParam().applet;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-%"}, {"--zz-no-such-option"}}) {
        for (const run_result &r : {run_applet(applet, args, {.no_stdin = true}),
                                    run_applet("strovek", [&] {
                                        std::vector<std::string> all = {applet};
                                        all.insert(all.end(), args.begin(), args.end());
                                        return all;
                                    }(), {.no_stdin = true})}) {
            SCOPED_TRACE(args[0]);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(applet + ": ", 0), 0u) << r.err.substr(0, r.err.find('\n'));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Applets, HelpOptions, testing::ValuesIn(APPLETS),
                         [](const testing::TestParamInfo<applet_row> &info) { return std::string(info.param.applet); });

} // namespace
