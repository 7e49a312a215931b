// gzip -N on the built executable: the member's header records the input's
// name as GNU's gzip 1.12 writes it, and gunzip -N (ours and GNU's) gives it
// back with the time.
#include <gtest/gtest.h>

#include "files.h"
#include "run_exe.h"
#include "temp_dir.h"

#include <map>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t input_time = 1600000000; // 0x5f5e1000

// The header at the start of a member: the ten fixed bytes and, when FLG
// has FNAME (8), the name up to its NUL included (RFC 1952 2.3.1). Empty
// when the member is too short for it.
std::string header_of(const std::string &member)
{
    if (member.size() < 10)
        return "";
    if (!(member[3] & 8))
        return member.substr(0, 10);
    size_t nul = member.find('\0', 10);
    return nul == std::string::npos ? "" : member.substr(0, nul + 1);
}

// The header a member should start with.
std::string header(bool named, uint32_t mtime, unsigned char xfl, const std::string &name = "")
{
    std::string h = {'\x1f', '\x8b', 8, static_cast<char>(named ? 8 : 0)};
    for (int shift = 0; shift < 32; shift += 8)
        h += static_cast<char>(mtime >> shift & 0xff);
    h += static_cast<char>(xfl);
    h += '\3';
    if (named)
        h += name + std::string(1, '\0');
    return h;
}

void set_time(const std::string &path)
{
    ASSERT_EQ(run_program({"touch", "-d", "@" + std::to_string(input_time), path}).status, 0);
}

} // namespace

// Our header against GNU's for the same command line: the same bytes (the
// deflate data after it differs), but for the rows where we differ on
// purpose.
TEST(GzipStoredName, HeaderAsGnuWritesIt)
{
    temp_dir dir;
    const std::string odd = "odd\xe9 \nname"; // a name is bytes: stored as they are
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    for (const std::string &name : {std::string("f"), std::string("d/g"), odd}) {
        write_file(dir / name, "hello hello hello\n");
        set_time(dir / name);
    }
    struct row {
        const char *what;
        std::vector<std::string> args; // the input operand last
        std::string ours;              // our header
        bool as_gnu;                   // whether GNU's gzip writes the same
    };
    const row rows[] = {
        {"-N stores the name", {"-N", "-9", "f"}, header(true, input_time, 2, "f"), true},
        {"--name", {"--name", "-9", "f"}, header(true, input_time, 2, "f"), true},
        {"XFL of -1", {"-N", "-1", "f"}, header(true, input_time, 4, "f"), true},
        {"XFL of -5", {"-5", "-N", "f"}, header(true, input_time, 0, "f"), true},
        {"the last component", {"-N", "-9", "d/g"}, header(true, input_time, 2, "g"), true},
        {"./ before it", {"-N", "-9", "./d/g"}, header(true, input_time, 2, "g"), true},
        {"any bytes", {"-N", "-9", odd}, header(true, input_time, 2, odd), true},
        {"-N after -n counts", {"-n", "-N", "-9", "f"}, header(true, input_time, 2, "f"), true},
        {"-n after -N counts", {"-N", "-n", "-9", "f"}, header(false, 0, 2), true},
        {"--no-name after --name", {"--name", "--no-name", "-9", "f"}, header(false, 0, 2), true},
        {"in a cluster", {"-9nN", "f"}, header(true, input_time, 2, "f"), true},
        {"-n alone", {"-n", "-9", "f"}, header(false, 0, 2), true},
        {"-N -r over a tree", {"-N", "-9", "-r", "d"}, header(true, input_time, 2, "g"), true},
        // GNU stores the name unless -n is given; we do under -N only.
        {"no -N: no name", {"-9", "f"}, header(false, input_time, 2), false},
        // Without a level ours searches as -9 does, and says so; GNU's -6 gives 0.
        {"no level", {"-N", "f"}, header(true, input_time, 2, "f"), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = r.args;
        args.insert(args.end() - 1, "-c");
        run_result ours = run_applet("gzip", args, {.cwd = dir.path()});
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(header_of(ours.out), r.ours);
        args.insert(args.begin(), "gzip");
        run_result gnu = run_program(args, {.cwd = dir.path()});
        ASSERT_EQ(gnu.status, 0) << gnu.err;
        EXPECT_EQ(header_of(gnu.out) == r.ours, r.as_gnu) << "GNU's: " << header_of(gnu.out).size() << " bytes";
        // The member is whole: our zcat and GNU's read it back.
        EXPECT_EQ(run_program({"gzip", "-dc"}, {.input = ours.out}).out, "hello hello hello\n");
        EXPECT_EQ(run_applet("zcat", {}, {.input = ours.out}).out, "hello hello hello\n");
    }
    // Standard input has no name, under -N too; a pipe has no time either.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-N", "-9"}, {"-N", "-9", "-"}}) {
        run_result ours = run_applet("gzip", args, {.input = "x\n"});
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(header_of(ours.out), header(false, 0, 2));
        std::vector<std::string> gnu_args = args;
        gnu_args.insert(gnu_args.begin(), "gzip");
        EXPECT_EQ(header_of(run_program(gnu_args, {.input = "x\n"}).out), header(false, 0, 2));
    }
}

// What our gzip -N wrote, gunzip -N (ours and GNU's) names and dates from
// its header after the file was renamed; ours does the same for what GNU's
// gzip writes by default.
TEST(GzipStoredName, RoundTripThroughGunzipN)
{
    const std::string data = sample_data(20000, 5);
    struct row {
        const char *what;
        std::vector<std::string> compress; // the command that writes "orig.gz" from "orig"
        std::vector<std::string> gunzip;   // the command that reads "renamed.gz"
        bool keeps_input;
    };
    const row rows[] = {
        {"ours, then ours", {"gzip", "-N"}, {"gunzip", "-N"}, false},
        {"ours, then GNU's", {"gzip", "-N"}, {"GNU", "-dN"}, false},
        {"GNU's default, then ours", {"GNU"}, {"gunzip", "-N"}, false},
        {"ours with -9 -k, then gzip -dN", {"gzip", "-9", "-k", "--name"}, {"gzip", "-d", "--name"}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        write_file(dir / "orig", data);
        set_time(dir / "orig");
        auto run = [&](const std::vector<std::string> &command, const std::string &operand) {
            std::vector<std::string> args(command.begin() + 1, command.end());
            args.push_back(operand);
            if (command[0] != "GNU")
                return run_applet(command[0], args, {.cwd = dir.path()});
            args.insert(args.begin(), "gzip");
            return run_program(args, {.cwd = dir.path()});
        };
        run_result packed = run(r.compress, "orig");
        ASSERT_EQ(packed.status, 0) << packed.err;
        ASSERT_EQ(rename((dir / "orig.gz").c_str(), (dir / "renamed.gz").c_str()), 0);
        ASSERT_EQ(unlink((dir / "orig").c_str()) == 0, r.keeps_input);
        run_result unpacked = run(r.gunzip, "renamed.gz");
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(files_below(dir.path()), (std::map<std::string, std::string>{{"orig", data}}));
        struct stat st;
        ASSERT_EQ(stat((dir / "orig").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, input_time);
    }
}

// The -v line of gzip -N gives the ratio of -n: the name is header, not
// data, as GNU's counts it; and the listings of a named member are GNU's.
TEST(GzipStoredName, VerboseLineAndListing)
{
    temp_dir dir;
    const std::string data = sample_data(3000, 2);
    const std::string long_name = std::string(200, 'n');
    write_file(dir / long_name, data);
    set_time(dir / long_name);
    run_result named = run_applet("gzip", {"-vkN", long_name}, {.cwd = dir.path()});
    ASSERT_EQ(named.status, 0) << named.err;
    const std::string member = read_file(dir / (long_name + ".gz"));
    EXPECT_EQ(header_of(member), header(true, input_time, 2, long_name));
    ASSERT_EQ(unlink((dir / (long_name + ".gz")).c_str()), 0);
    run_result plain = run_applet("gzip", {"-vkn", long_name}, {.cwd = dir.path()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(named.err, plain.err);
    EXPECT_EQ(named.err.substr(0, long_name.size() + 2), long_name + ":\t");

    write_file(dir / "x.gz", member);
    const std::pair<std::vector<std::string>, bool> listings[] = {
        {{"-l", "x.gz"}, true},
        {{"-lv", "x.gz"}, true},
        // GNU's -lN shows the stored name; ours the operand's, as always.
        {{"-lN", "x.gz"}, false},
    };
    for (const auto &[args, as_gnu] : listings) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> gnu_args = args;
        gnu_args.insert(gnu_args.begin(), "gzip");
        run_result gnu = run_program(gnu_args, {.env = {"TZ=UTC0"}, .cwd = dir.path()});
        ASSERT_EQ(gnu.status, 0) << gnu.err;
        for (const char *applet : {"gzip", "gunzip"}) {
            run_result ours = run_applet(applet, args, {.env = {"TZ=UTC0"}, .cwd = dir.path()});
            EXPECT_EQ(ours.status, 0) << ours.err;
            EXPECT_EQ(ours.out == gnu.out, as_gnu) << applet << ": " << ours.out;
            EXPECT_EQ(ours.out.substr(ours.out.size() - 4), "% x\n") << applet;
        }
    }
}
