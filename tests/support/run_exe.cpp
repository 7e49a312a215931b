// Process helpers for behaviour tests: fork, exec, feed standard input, and
// collect standard output, standard error and the exit status.
#include "run_exe.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with a chosen argv, environment and standard streams, and returns their output
// and how they ended. run_program, run_shell, run_applet and run_strovek_as all end in spawn,
// which forks, sets up the child, moves data through the pipes with poll until both outputs are
// closed, and then waits for the child. The executable under test first passes through
// run_exe_with_argv0, which puts the emulator in front when one is configured. A failed set-up
// step in the parent aborts the test program; in the child it mostly shows as exit status 126, and
// a failed exec as 127.
extern char **environ;

namespace {

std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    const char *env = getenv("STROVEK_EMULATOR");
    // A variable that is set but empty still wins over the build's value, and so turns the
    // emulator off.
    std::string emulator = env ? env : STROVEK_EMULATOR;
    size_t at = 0;
    while (at < emulator.size()) {
        size_t end = emulator.find_first_of(" ;", at);
        if (end == std::string::npos)
            end = emulator.size();
        // Skips the empty pieces between neighbouring separators: "qemu;-L  /lib" gives three
        // words.
        if (end > at)
            words.push_back(emulator.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// exec_path is what is executed; argv is the vector the program sees (for the
// emulator, the program path becomes one of its arguments).
run_result spawn(const std::string &exec_path, const std::vector<std::string> &argv, const run_options &options,
                 bool search_path)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        abort();

    std::vector<std::string> env_strings;
    if (!options.clear_env) {
        for (char **e = environ; *e; e++)
            env_strings.emplace_back(*e);
    } else if (const char *path = getenv("PATH")) {
        env_strings.push_back(std::string("PATH=") + path);
    }
    for (const auto &e : options.env) {
        // The key keeps its "=", so that "PATH=" replaces PATH but leaves a variable such as
        // PATH_INFO alone.
        std::string key = e.substr(0, e.find('=') + 1);
        for (auto it = env_strings.begin(); it != env_strings.end();) {
            if (it->compare(0, key.size(), key) == 0)
                it = env_strings.erase(it);
            else
                ++it;
        }
        env_strings.push_back(e);
    }
    // These vectors point into env_strings and argv_copy, which must not change from here until
    // the exec.
    std::vector<char *> envp, args;
    for (auto &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto &a : argv_copy)
        args.push_back(a.data());
    args.push_back(nullptr);

    // The terminal's master side stays open here until the child has ended, so
    // that the child's standard input stays a terminal.
    int terminal_fd = -1;
    std::string terminal_name;
    if (options.stdin_terminal) {
        terminal_fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal_fd < 0 || grantpt(terminal_fd) != 0 || unlockpt(terminal_fd) != 0)
            abort();
        terminal_name = ptsname(terminal_fd);
    }

    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        if (options.stdin_terminal) {
            int slave_fd = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave_fd < 0)
                _exit(126);
            dup2(slave_fd, 0);
            close(slave_fd);
            close(terminal_fd);
        } else if (options.no_stdin) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        } else {
            dup2(in_pipe[0], 0);
        }
        if (!options.stdout_path.empty()) {
            int out_file = open(options.stdout_path.c_str(), O_WRONLY | O_NOCTTY | O_CREAT | O_TRUNC, 0644);
            if (out_file < 0)
                _exit(126);
            dup2(out_file, 1);
            close(out_file);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        if (options.file_size_limit >= 0) {
            // At its default, SIGXFSZ ends a program that writes past the
            // limit, unless the program ignores it (or ignored_signals does),
            // which turns the write into EFBIG.
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        // The standard descriptors are copies by now. A child that kept in_pipe[1] open would
        // never see the end of its own input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        signal(SIGPIPE, SIG_DFL);
        // Comes after the resets to SIG_DFL, so that a test can have SIGPIPE or SIGXFSZ ignored
        // too; an ignored signal stays ignored across exec.
        for (int ignored : options.ignored_signals)
            signal(ignored, SIG_IGN);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // setuid comes last because dropping root takes away the right to make the other two
        // calls. The output file and the working directory were opened and entered before, still
        // with root's rights.
        if (options.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        // execvpe searches the PATH of this process, not the one in envp, so an entry in
        // options.env does not change which program is found.
        if (search_path)
            execvpe(exec_path.c_str(), args.data(), envp.data());
        else
            execve(exec_path.c_str(), args.data(), envp.data());
        _exit(127);
    }
    // The parent gives up its copies of the child's ends; with a write end still open here,
    // reading the outputs would never come to an end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdin_terminal) {
        // Typed whole before the child reads: the terminal's line discipline
        // buffers it (an end-of-file character ends a read early).
        if (!options.input.empty() && write(terminal_fd, options.input.data(), options.input.size()) < 0)
            abort();
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else if (options.no_stdin || options.input.empty()) {
        // With no writer left, a child reading the pipe meets the end of its input at once.
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else {
        // Never block on input while the child waits for its output to be read.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }

    run_result result;
    size_t written = 0;
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    // A child may exit without reading all its input. With SIGPIPE ignored, the write then fails
    // with EPIPE instead of ending the test program. The child was forked earlier and is not
    // affected.
    sigaction(SIGPIPE, &ignore, &old);
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    // While the reader runs, nothing feeds standard input or drains standard error, so the child
    // must be able to produce its output without either.
    if (options.stdout_reader && options.stdout_path.empty()) {
        options.stdout_reader(out_fd);
        close(out_fd);
        out_fd = -1;
    }
    if (!options.stdout_path.empty()) {
        close(out_fd);
        out_fd = -1;
    }
    // Pending input does not keep the loop going: a child that closes both outputs has ended the
    // exchange, whatever it left unread.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[n++] = {err_fd, POLLIN, 0};
        if (in_pipe[1] >= 0)
            fds[n++] = {in_pipe[1], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            abort();
        }
        for (int i = 0; i < n; i++) {
            // Any event counts, not only POLLIN or POLLOUT: a closed peer may be reported as a
            // hangup or an error alone, and the read or write below then finds out which.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_pipe[1]) {
                ssize_t w = write(in_pipe[1], options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += w;
                // EAGAIN and EINTR mean trying again after the next poll. Any other error gives up
                // on the input, and once all of it is written, closing the pipe gives the child
                // its end of file.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string &sink = fds[i].fd == out_fd ? result.out : result.err;
            if (r > 0) {
                sink.append(buffer, r);
            } else if (r == 0 || errno != EINTR) {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // Still open if the child closed its outputs before taking all the input. It has to be closed
    // before waitpid, or a child still reading would wait for more while the parent waits for it.
    if (in_pipe[1] >= 0)
        close(in_pipe[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (terminal_fd >= 0)
        close(terminal_fd);
    // Just one of the two fields is set; the other keeps its default, -1 for status or 0 for
    // signal.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string make_link_dir()
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/strovek-link-XXXXXX";
    // mkdtemp writes the unique name over the X's in place and makes the directory accessible to
    // its owner only. Removing it is up to the caller.
    if (!mkdtemp(templ.data()))
        abort();
    return templ;
}

run_result run_exe_with_argv0(const std::string &exec_path, const std::string &argv0,
                              const std::vector<std::string> &args, const run_options &options)
{
    std::vector<std::string> emulator = emulator_words();
    std::vector<std::string> argv;
    std::string program = exec_path;
    if (!emulator.empty()) {
        // qemu-user: "-0 ARGV0" sets the guest's argv[0].
        argv = emulator;
        argv.push_back("-0");
        argv.push_back(argv0);
        argv.push_back(exec_path);
        // The emulator becomes the program to start, found through the PATH. With "qemu -L /lib"
        // and argv0 "tar", the vector is qemu -L /lib -0 tar, then exec_path and the args.
        program = emulator[0];
    } else {
        argv.push_back(argv0);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(program, argv, options, !emulator.empty());
}

} // namespace

std::string strovek_path()
{
    if (const char *env = getenv("STROVEK_EXE"))
        return env;
    return STROVEK_EXE;
}

bool under_emulator()
{
    return !emulator_words().empty();
}

namespace {

// The environment that preloads the failing-close library: a sanitizer
// run-time wants to be the first library, here it comes second.
std::vector<std::string> preload_env()
{
    // The entry built here replaces an inherited ASAN_OPTIONS in spawn, so the old value is
    // carried over in front of the added option.
    const char *asan = getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + STROVEK_FAIL_CLOSE_PRELOAD,
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

// Starts the executable once with the library preloaded and looks for the
// mark it leaves at start-up: only then does LD_PRELOAD reach its calls.
bool preloaded_library_loads()
{
    if (under_emulator() || !STROVEK_FAIL_CLOSE_PRELOAD[0])
        return false;
    std::string dir = make_link_dir();
    std::string mark = dir + "/loaded";
    run_options options;
    options.env = preload_env();
    options.env.push_back("STROVEK_FAIL_CLOSE_LOADED=" + mark);
    options.no_stdin = true;
    // The result is ignored: only the mark file tells whether the library was loaded.
    run_strovek_as("strovek", {"--list"}, options);
    bool loaded = access(mark.c_str(), F_OK) == 0;
    unlink(mark.c_str());
    rmdir(dir.c_str());
    return loaded;
}

} // namespace

bool takes_preloaded_library()
{
    // The trial run happens once per process, at the first call; a later change of STROVEK_EXE is
    // not noticed.
    static const bool loads = preloaded_library_loads();
    return loads;
}

std::vector<std::string> failing_close_env(const std::string &path)
{
    std::vector<std::string> env = preload_env();
    env.push_back("STROVEK_FAIL_CLOSE_PATH=" + path);
    return env;
}

run_result run_program(const std::vector<std::string> &argv, const run_options &options)
{
    return spawn(argv[0], argv, options, true);
}

run_result run_applet(const std::string &name, const std::vector<std::string> &args, const run_options &options)
{
    std::string dir = make_link_dir();
    std::string link = dir + "/" + name;
    // The link stores the path as given, and a relative one would be resolved from the link's
    // directory, so strovek_path() has to be absolute here.
    if (symlink(strovek_path().c_str(), link.c_str()) != 0)
        abort();
    // Another user must reach the link.
    if (options.as_nobody && chmod(dir.c_str(), 0755) != 0)
        abort();
    run_result result = run_exe_with_argv0(link, link, args, options);
    // spawn returns only after the child has ended, so the link is no longer needed to start it.
    unlink(link.c_str());
    rmdir(dir.c_str());
    return result;
}

run_result run_strovek_as(const std::string &argv0, const std::vector<std::string> &args, const run_options &options)
{
    return run_exe_with_argv0(strovek_path(), argv0, args, options);
}

run_result run_shell(const std::string &command, const run_options &options)
{
    // The path is absolute, so no PATH search is needed, and the shell starts without the
    // emulator.
    return spawn("/bin/sh", {"/bin/sh", "-c", command}, options, false);
}

std::string applet_command(const std::string &name, const std::string &link_dir)
{
    // Single quotes keep everything literal but a single quote itself, which is written by
    // closing, escaping and reopening: it's becomes 'it'\''s'.
    auto quote = [](const std::string &word) {
        std::string quoted = "'";
        for (char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string link = link_dir + "/" + name;
    // Lets the same name be asked for twice in one link_dir. The new link stays for the command to
    // use, and the caller removes it with the directory.
    unlink(link.c_str());
    if (symlink(strovek_path().c_str(), link.c_str()) != 0)
        abort();
    std::string command;
    std::vector<std::string> emulator = emulator_words();
    for (const std::string &word : emulator)
        command += quote(word) + " ";
    // The emulator gets the link twice, first as the guest's argv[0] and then as the program to
    // load.
    if (!emulator.empty())
        command += "-0 " + quote(link) + " ";
    return command + quote(link);
}
