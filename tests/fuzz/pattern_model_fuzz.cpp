// Fuzz target: tar's wildcard matcher against a plain model of the same
// language. The input is a pattern, a NUL and a name. The model turns the
// pattern into elements first ('*', '?', a set of 256 bits, a literal byte)
// and matches them by dynamic programming over (element, byte), so it shares
// no code path with the one-star backtracking of the product. The exclude and
// member-operand rules are then checked as their header describes them, on
// top of the model.
#include "exclude_definition.h"
#include "pattern_match.h"

#include <bitset>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct element {
    bool star = false;
    std::bitset<256> bytes; // the bytes one element matches
};

// '[' at text[open]: the bytes of its set and the index after its ']', or
// false when no ']' closes it. A ']' first in the set (after '!' or '^') is
// a member; '\\' takes the next byte as it is; "a-z" is a range unless the
// '-' is last.
bool read_set(const std::string &text, size_t open, element *out, size_t *after)
{
    size_t first = open + 1;
    bool complement = first < text.size() && (text[first] == '!' || text[first] == '^');
    if (complement)
        first++;
    size_t close = first;
    if (close < text.size() && text[close] == ']')
        close++;
    for (;; close++) {
        if (close >= text.size())
            return false;
        if (text[close] == ']')
            break;
        if (text[close] == '\\' && close + 1 < text.size())
            close++;
    }
    auto take = [&](size_t &at) {
        if (text[at] == '\\' && at + 1 < close)
            at++;
        return static_cast<unsigned char>(text[at++]);
    };
    for (size_t at = first; at < close;) {
        unsigned low = take(at);
        unsigned high = low;
        if (text[at] == '-' && at + 1 < close) {
            at++;
            high = take(at);
        }
        for (unsigned c = low; c <= high; c++)
            out->bytes.set(c);
    }
    if (complement)
        out->bytes.flip();
    *after = close + 1;
    return true;
}

std::vector<element> elements_of(const std::string &pattern)
{
    std::vector<element> elements;
    for (size_t at = 0; at < pattern.size();) {
        element e;
        char c = pattern[at];
        size_t after;
        if (c == '*') {
            e.star = true;
            at++;
        } else if (c == '?') {
            e.bytes.set();
            at++;
        } else if (c == '[' && read_set(pattern, at, &e, &after)) {
            at = after;
        } else {
            if (c == '\\' && at + 1 < pattern.size())
                at++;
            e.bytes.set(static_cast<unsigned char>(pattern[at++]));
        }
        elements.push_back(e);
    }
    return elements;
}

bool model_match(const std::vector<element> &elements, const char *text, size_t length)
{
    // reach[t]: the elements so far can match the first t bytes.
    std::vector<char> reach(length + 1, 0), next(length + 1);
    reach[0] = 1;
    for (const element &e : elements) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t t = 0; t <= length; t++) {
            if (e.star) {
                next[t] = reach[t] || (t > 0 && next[t - 1]);
            } else if (t > 0 && reach[t - 1] && e.bytes.test(static_cast<unsigned char>(text[t - 1]))) {
                next[t] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[length];
}

bool model_exclude(const std::string &pattern, const std::string &name)
{
    size_t skip = pattern.find_first_not_of('/');
    std::vector<element> elements = elements_of(skip == std::string::npos ? "" : pattern.substr(skip));
    return excluded_by_definition(
        name, [&elements](const char *text, size_t length) { return model_match(elements, text, length); });
}

bool model_operand(const std::string &pattern, const std::string &name)
{
    size_t slashes = 0;
    for (char c : pattern)
        slashes += c == '/';
    size_t length = 0;
    for (size_t seen = 0; length < name.size(); length++) {
        if (name[length] == '/' && seen++ == slashes)
            break;
    }
    return model_match(elements_of(pattern), name.data(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 512)
        return 0;
    const char *bytes = reinterpret_cast<const char *>(data);
    const char *separator = static_cast<const char *>(memchr(bytes, '\0', size));
    if (!separator)
        return 0;
    std::string pattern(bytes, separator);
    std::string name(separator + 1, strnlen(separator + 1, size - static_cast<size_t>(separator + 1 - bytes)));
    std::vector<element> elements = elements_of(pattern);
    if (wildcard_match(pattern.c_str(), name.c_str(), name.size()) != model_match(elements, name.data(), name.size()))
        abort();
    if (exclude_pattern_matches(pattern.c_str(), name.c_str()) != model_exclude(pattern, name))
        abort();
    if (member_operand_matches(pattern.c_str(), name.c_str()) != model_operand(pattern, name))
        abort();
    return 0;
}
