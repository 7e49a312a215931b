// A pseudo-terminal for tests of output to a terminal: the executable writes
// to the terminal's path, the test reads what reached it.
#pragma once

#include <string>

class pseudo_terminal {
public:
    pseudo_terminal();   // aborts where no pseudo-terminal can be had
    ~pseudo_terminal();
    pseudo_terminal(const pseudo_terminal &) = delete;
    pseudo_terminal &operator=(const pseudo_terminal &) = delete;

    // The terminal's path, to open as a standard output.
    const std::string &path() const { return path_; }
    // What has reached the terminal since the last call (as the terminal's
    // line discipline gives it: "\n" comes as "\r\n"), waiting 100 ms for
    // more after each piece.
    std::string take_shown();

private:
    int master_;
    std::string path_;
};
