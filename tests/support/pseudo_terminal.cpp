// A pseudo-terminal whose controlling side the test holds.
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

// Opens the master side of a pseudo-terminal, holds it for the object's lifetime and reads from it
// what was written to the terminal's path.
pseudo_terminal::pseudo_terminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        abort();
    path_ = ptsname(master_);
}

pseudo_terminal::~pseudo_terminal()
{
    close(master_);
}

std::string pseudo_terminal::take_shown()
{
    std::string shown;
    pollfd ready{master_, POLLIN, 0};
    // After the last writer closes the path, poll can report a hangup without POLLIN, which ends
    // the loop.
    while (poll(&ready, 1, 100) == 1 && (ready.revents & POLLIN)) {
        char buffer[4096];
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<size_t>(got));
    }
    return shown;
}
