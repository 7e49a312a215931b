// Starting the built executable (under any applet name) and peer programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status = -1;    // exit status, or -1 when ended by a signal
    int signal = 0;     // the signal that ended the process, or 0
};

struct run_options {
    std::string input;                   // standard input
    std::vector<std::string> env;        // extra NAME=VALUE entries
    std::string cwd;                     // working directory, or "" for the current one
    bool clear_env = false;              // start from an empty environment (PATH kept)
    bool no_stdin = false;               // /dev/null instead of a pipe
    bool stdin_terminal = false;         // a pseudo-terminal instead of a pipe; input is typed into it
    std::string stdout_path;             // standard output to this file (say /dev/full) instead of a pipe
    long long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ at its default; -1 for none
    bool as_nobody = false;              // run as user and group 65534 with no others (needs root)
    std::vector<int> ignored_signals;    // set to SIG_IGN in the child before exec (inherited)
    // Given the read end of the standard output pipe, to read it at its own
    // pace until its end (run_result::out stays empty); standard error is
    // collected after it returns.
    std::function<void(int fd)> stdout_reader;
};

// Path of the executable under test: STROVEK_EXE from the environment, else
// the one of this build. STROVEK_EMULATOR in the environment likewise replaces
// the build's emulator (words separated by spaces; empty for none).
std::string strovek_path();

// Whether the executable under test runs under an emulator.
bool under_emulator();

// Whether a library preloaded into the executable under test reaches its
// calls: false for a build without the failing-close library (static or cross
// builds), an emulated executable, or one that ignores LD_PRELOAD (static, or
// of another C library, as STROVEK_EXE may give). Tests of a failed close
// skip where it is false.
bool takes_preloaded_library();
// Environment entries that make the executable's close of the file at path
// (absolute, no links on the way) fail with EIO after closing it; only for an
// executable that takes_preloaded_library().
std::vector<std::string> failing_close_env(const std::string &path);

// Runs argv[0] through the PATH (a peer such as tar, gzip or python3).
run_result run_program(const std::vector<std::string> &argv, const run_options &options = {});

// Runs the executable through a link named `name` in a private directory, so
// that argv[0] is ".../name"; args follow. Under a cross build the emulator
// is put in front.
run_result run_applet(const std::string &name, const std::vector<std::string> &args,
                      const run_options &options = {});

// Runs the executable with argv[0] given exactly as `argv0` (no link made):
// for names that no link can carry, such as "-tar".
run_result run_strovek_as(const std::string &argv0, const std::vector<std::string> &args,
                          const run_options &options = {});

// A shell word list that starts the executable as applet `name` (through a
// link made in link_dir, and under the emulator of a cross build), for
// pipelines given to run_shell.
std::string applet_command(const std::string &name, const std::string &link_dir);

// Runs a shell command line (for pipelines of peers in tests).
run_result run_shell(const std::string &command, const run_options &options = {});
