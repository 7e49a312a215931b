// Text taken apart into lines, for outputs whose order is not fixed.
#pragma once

#include <string>
#include <vector>

// The lines of text (without their newlines), sorted.
std::vector<std::string> sorted_lines(const std::string &text);
