// Fuzz target: the pattern matcher against the C library's fnmatch without
// flags, the meaning it stands in for, and the exclude match against its
// definition in terms of the matcher. The input is a pattern, a newline and
// a name. Patterns with "[." "[=" or "[:", or a set never closed, are not
// compared with fnmatch: the matcher knows no collating symbols (tar's names
// are bytes), and fnmatch reads a faulty class name or set differently
// according to where it stands (the unit table holds the classes).
#include "exclude_definition.h"
#include "pattern_match.h"

#include <fnmatch.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.substr(0, input.find('\0'));
    size_t newline = input.find('\n');
    if (newline == std::string::npos)
        return 0;
    std::string pattern = input.substr(0, newline), name = input.substr(newline + 1);
    bool ours = wildcard_match(pattern.c_str(), name.c_str(), name.size());
    const char *bare = pattern.c_str();
    while (*bare == '/')
        bare++;
    auto matches = [bare](const char *text, size_t length) { return wildcard_match(bare, text, length); };
    if (exclude_pattern_matches(pattern.c_str(), name.c_str()) != excluded_by_definition(name, matches))
        abort();
    member_operand_matches(pattern.c_str(), name.c_str());
    if (pattern.find("[.") != std::string::npos || pattern.find("[=") != std::string::npos ||
        pattern.find("[:") != std::string::npos)
        return 0;
    // fnmatch reads some sets that never close (a range at the end: "[a-")
    // as faulty where the matcher takes the '[' as a byte: not compared.
    size_t last_open = pattern.rfind('[');
    if (last_open != std::string::npos && pattern.find(']', last_open) == std::string::npos)
        return 0;
    size_t backslashes = 0;
    while (backslashes < pattern.size() && pattern[pattern.size() - 1 - backslashes] == '\\')
        backslashes++;
    if (backslashes % 2)
        return 0; // a pattern ending in a lone '\' is an error to fnmatch
    if (ours != (fnmatch(pattern.c_str(), name.c_str(), 0) == 0))
        abort();
    return 0;
}
