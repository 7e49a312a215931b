// Text taken apart into lines.
#include "lines.h"

#include <algorithm>

// Cuts the text at each newline and sorts the pieces; a final newline adds no empty line, but
// empty lines inside are kept.
std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}
