// Fuzz target: tar's wildcard matcher against a plain model of the same
// language. The input is a pattern, a NUL and a name. The model turns the
// pattern into elements first ('*', '?', a set of 256 bits, a literal byte;
// the classes of a set come from the C library's character tests)
// and matches them by dynamic programming over (element, byte), so it shares
// no code path with the one-star backtracking of the product. The exclude and
// member-operand rules are then checked as their header describes them, on
// top of the model.
#include "exclude_definition.h"
#include "pattern_match.h"

#include <bitset>
#include <ctype.h>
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

// Whether a class name stands at text[at]: "[:", letters from 'a' to 'y'
// (the ones fnmatch reads in a class name), ":]". *close is then the index
// of its ']'.
bool class_name_at(const std::string &text, size_t at, size_t *close)
{
    if (text.compare(at, 2, "[:") != 0)
        return false;
    size_t end = at + 2;
    while (end < text.size() && text[end] >= 'a' && text[end] <= 'y')
        end++;
    if (text.compare(end, 2, ":]") != 0)
        return false;
    *close = end + 1;
    return true;
}

// The bytes of a class of the C locale by its name, through the C
// library's own tests; false for a name that is no class (the empty one
// too).
bool class_bytes(const std::string &name, std::bitset<256> *bytes)
{
    static const struct {
        const char *name;
        int (*test)(int);
    } classes[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
                   {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
                   {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
    for (const auto &c : classes) {
        if (name != c.name)
            continue;
        for (int b = 0; b < 256; b++) {
            if (c.test(b))
                bytes->set(static_cast<size_t>(b));
        }
        return true;
    }
    return false;
}

// '[' at text[open]: the bytes of its set and the index after its ']', or
// false when no ']' closes it. A ']' first in the set (after '!' or '^') is
// a member, and so is the ']' of a class name; '\\' takes the next byte as
// it is; "a-z" is a range unless the '-' is last. The members count in
// order, as fnmatch reads them: a class name that is no class ("[::]") ends
// what the set holds, and a complemented set that has one holds nothing.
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
        size_t class_close;
        if (close >= text.size())
            return false;
        if (text[close] == ']')
            break;
        if (class_name_at(text, close, &class_close))
            close = class_close;
        else if (text[close] == '\\' && close + 1 < text.size())
            close++;
    }
    auto take = [&](size_t &at) {
        if (text[at] == '\\' && at + 1 < close)
            at++;
        return static_cast<unsigned char>(text[at++]);
    };
    bool unknown_class = false;
    for (size_t at = first; at < close;) {
        size_t class_close;
        if (class_name_at(text, at, &class_close) && class_close < close) {
            if (!unknown_class)
                unknown_class = !class_bytes(text.substr(at + 2, class_close - at - 3), &out->bytes);
            at = class_close + 1;
            continue;
        }
        unsigned low = take(at);
        unsigned high = low;
        if (text[at] == '-' && at + 1 < close) {
            at++;
            // A range up to a class name: the set holds nothing from here on.
            if (class_name_at(text, at, &class_close) && class_close < close) {
                unknown_class = true;
                at = class_close + 1;
                continue;
            }
            high = take(at);
        }
        for (unsigned c = low; c <= high && !unknown_class; c++)
            out->bytes.set(c);
    }
    if (complement) {
        out->bytes.flip();
        if (unknown_class)
            out->bytes.reset();
    }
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
