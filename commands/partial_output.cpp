// The partial output of the compression file loop, and its removal when
// the process ends early.
//
// The signal handler may use only async-signal-safe calls: it unlinks the
// one name recorded, in the directory recorded (the loop stores the
// descriptor, then the pointer, each whole, with the three signals blocked
// while the file is created so that no file exists unrecorded),
// then ends the process by the signal itself: the handler is installed with
// SA_RESETHAND and SA_NODEFER, so raise() meets the default action and the
// parent sees the usual status of the signal.
#include "partial_output.h"

#include "messages.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

const char *volatile partial_output_name;
volatile int partial_output_dir = -1;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_partial_output()
{
    if (const char *name = partial_output_name)
        unlinkat(partial_output_dir, name, 0);
}

void remove_and_reraise(int signal_number)
{
    remove_partial_output();
    raise(signal_number);
}

// The three signals, filled when they are caught.
sigset_t interrupting_set;

} // namespace

void catch_interrupting_signals()
{
    struct sigaction action = {};
    action.sa_handler = remove_and_reraise;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal_number : interrupting_signals) {
        sigaddset(&interrupting_set, signal_number);
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
}

void block_interrupting_signals()
{
    sigprocmask(SIG_BLOCK, &interrupting_set, nullptr);
}

void unblock_interrupting_signals()
{
    sigprocmask(SIG_UNBLOCK, &interrupting_set, nullptr);
}

void track_partial_output(int dir_fd, const char *name)
{
    partial_output_dir = dir_fd;
    partial_output_name = name;
    sv_push_die_cleanup(remove_partial_output);
    unblock_interrupting_signals();
}

void forget_partial_output()
{
    sv_pop_die_cleanup(remove_partial_output);
    partial_output_name = nullptr;
}
