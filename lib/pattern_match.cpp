// Shell wildcards for tar's names, and the two ways tar applies them.
//
// The whole-text matcher keeps one backtracking point, the last '*' seen: a
// mismatch after it retries with the star taking one byte more. Since every
// star matches any byte, '/' included, an earlier star never needs to take
// more than the later one leaves, so the time is at most the pattern's
// length times the text's, with no recursion and no memory. The exclude
// match runs the pattern as a set of states over the name instead, so that
// trying every run of components costs no more than one match.
#include "pattern_match.h"

#include "xfuncs.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The character classes of a bracket expression ("[[:digit:]]"), in ASCII
// as the C locale has them: 1 or 0, or -1 for a name that is no class.
int class_holds(const char *name, size_t length, unsigned char c)
{
    auto is = [&](const char *which) { return strlen(which) == length && memcmp(name, which, length) == 0; };
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    bool graph = c > ' ' && c < 0x7f;
    if (is("alpha"))
        return upper || lower;
    if (is("digit"))
        return digit;
    if (is("alnum"))
        return upper || lower || digit;
    if (is("upper"))
        return upper;
    if (is("lower"))
        return lower;
    if (is("xdigit"))
        return digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    if (is("space"))
        return c == ' ' || (c >= '\t' && c <= '\r');
    if (is("blank"))
        return c == ' ' || c == '\t';
    if (is("punct"))
        return graph && !(upper || lower || digit);
    if (is("graph"))
        return graph;
    if (is("print"))
        return graph || c == ' ';
    if (is("cntrl"))
        return c < ' ' || c == 0x7f;
    return -1;
}

// The ":]" ending a class name that starts at at ("[:"), or null when
// what follows is no name (lower-case letters, as fnmatch reads them) and
// the '[' is then a member of the set.
const char *class_end(const char *at)
{
    const char *end = at + 2;
    while (*end >= 'a' && *end < 'z')
        end++;
    return end[0] == ':' && end[1] == ']' ? end : nullptr;
}

// The end of a bracket expression starting at open ('['), or null when it
// has no closing ']' (the '[' is then an ordinary character). A ']' right
// after the '[' or its complement mark belongs to the set, and so does one
// inside a class name.
const char *bracket_end(const char *open)
{
    const char *at = open + 1;
    if (*at == '!' || *at == '^')
        at++;
    if (*at == ']')
        at++;
    for (; *at; at++) {
        if (*at == ']')
            return at;
        if (*at == '[' && at[1] == ':') {
            if (const char *end = class_end(at)) {
                at = end + 1;
                continue;
            }
        }
        if (*at == '\\' && at[1])
            at++;
    }
    return nullptr;
}

// One member of a set at at: a byte, perhaps quoted; *at moves past it.
unsigned char set_byte(const char **at, const char *close)
{
    if (**at == '\\' && *at + 1 < close)
        ++*at;
    return static_cast<unsigned char>(*(*at)++);
}

// Whether the set between open and close (a '[' and its ']') holds c. The
// members are read in order, as fnmatch reads them: an unknown class met
// before a member holding c fails the element, complemented or not.
bool bracket_holds(const char *open, const char *close, unsigned char c)
{
    const char *at = open + 1;
    bool complement = *at == '!' || *at == '^';
    if (complement)
        at++;
    while (at < close) {
        if (at[0] == '[' && at[1] == ':') {
            const char *end = class_end(at);
            if (end && end < close) {
                int holds = class_holds(at + 2, static_cast<size_t>(end - at - 2), c);
                if (holds < 0)
                    return false;
                if (holds)
                    return !complement;
                at = end + 2;
                continue;
            }
        }
        unsigned char low = set_byte(&at, close);
        unsigned char high = low;
        if (*at == '-' && at + 1 < close) {
            at++;
            // A class name cannot end a range: like an unknown class, it
            // ends what the set holds.
            if (at[0] == '[' && at[1] == ':') {
                const char *end = class_end(at);
                if (end && end < close)
                    return false;
            }
            high = set_byte(&at, close);
        }
        if (low <= c && c <= high)
            return !complement;
    }
    return complement;
}

// Whether the single-byte pattern element at p matches c; *next is the
// element after it.
bool element_matches(const char *p, unsigned char c, const char **next)
{
    if (*p == '?') {
        *next = p + 1;
        return true;
    }
    if (*p == '[') {
        if (const char *close = bracket_end(p)) {
            *next = close + 1;
            return bracket_holds(p, close, c);
        }
    }
    if (*p == '\\' && p[1])
        p++;
    *next = p + 1;
    return static_cast<unsigned char>(*p) == c;
}

} // namespace

bool wildcard_match(const char *pattern, const char *text, size_t length)
{
    const char *p = pattern;
    size_t t = 0;
    const char *star_pattern = nullptr; // just after the last '*'
    size_t star_text = 0;               // where that star's match ends for now
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            star_pattern = p;
            star_text = t;
            continue;
        }
        if (t == length) {
            if (!*p)
                return true;
        } else if (*p) {
            const char *next;
            if (element_matches(p, static_cast<unsigned char>(text[t]), &next)) {
                p = next;
                t++;
                continue;
            }
        }
        if (!star_pattern || star_text == length)
            return false;
        p = star_pattern;
        t = ++star_text;
    }
}

bool has_wildcards(const char *pattern)
{
    return pattern[strcspn(pattern, "*?[\\")] != '\0';
}

namespace {

// One element of a pattern: a run of '*', or what matches one byte.
struct pattern_element {
    const char *at;
    const char *end; // where the next element starts
    bool star;
};

bool element_holds(const pattern_element &e, unsigned char c)
{
    if (*e.at == '[' && e.end - e.at > 1)
        return bracket_holds(e.at, e.end - 1, c);
    const char *next;
    return element_matches(e.at, c, &next);
}

// The elements of the pattern into elements (room for one per byte).
size_t split_pattern(const char *pattern, pattern_element *elements)
{
    size_t count = 0;
    for (const char *p = pattern; *p; count++) {
        pattern_element &e = elements[count];
        e.at = p;
        e.star = *p == '*';
        if (e.star) {
            while (*p == '*')
                p++;
        } else {
            element_matches(p, 0, &p);
        }
        e.end = p;
    }
    return count;
}

// State k is "the first k elements have matched": a '*' state also stands
// for the next one, as the run may match nothing.
void close_states(uint8_t *states, const pattern_element *elements, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        if (states[k] && elements[k].star)
            states[k + 1] = 1;
    }
}

} // namespace

bool exclude_pattern_matches(const char *pattern, const char *name)
{
    while (*pattern == '/')
        pattern++;
    size_t length = strlen(name);
    while (length > 1 && name[length - 1] == '/')
        length--;
    // All starts and ends of components at once: the pattern runs as a set
    // of states over the name, a new match starting at each component, one
    // ending at each component's end accepted; time is the name's length
    // times the pattern's, whatever the name holds.
    size_t pattern_length = strlen(pattern);
    constexpr size_t SMALL = 64;
    pattern_element small_elements[SMALL];
    uint8_t small_states[2 * (SMALL + 1)];
    bool small = pattern_length <= SMALL;
    auto *elements = small ? small_elements
                           : static_cast<pattern_element *>(xmalloc(pattern_length * sizeof(pattern_element)));
    size_t count = split_pattern(pattern, elements);
    auto *now = small ? small_states : static_cast<uint8_t *>(xmalloc(2 * (count + 1)));
    uint8_t *next = now + count + 1;
    memset(now, 0, count + 1);
    bool matched = false;
    for (size_t t = 0;; t++) {
        if (t > 0 && (t == length || name[t] == '/') && now[count]) {
            matched = true;
            break;
        }
        if (t == length)
            break;
        if (t == 0 || name[t - 1] == '/') {
            now[0] = 1;
            close_states(now, elements, count);
        }
        memset(next, 0, count + 1);
        auto c = static_cast<unsigned char>(name[t]);
        for (size_t k = 0; k < count; k++) {
            if (!now[k])
                continue;
            if (elements[k].star)
                next[k] = 1;
            else if (element_holds(elements[k], c))
                next[k + 1] = 1;
        }
        close_states(next, elements, count);
        uint8_t *swap = now;
        now = next;
        next = swap;
    }
    if (!small) {
        free(elements);
        free(now < next ? now : next);
    }
    return matched;
}

bool member_operand_matches(const char *pattern, const char *name)
{
    size_t pattern_slashes = 0;
    for (const char *p = pattern; *p; p++)
        pattern_slashes += *p == '/';
    size_t length = 0;
    size_t name_slashes = 0;
    for (; name[length]; length++) {
        if (name[length] == '/' && name_slashes++ == pattern_slashes)
            break;
    }
    return wildcard_match(pattern, name, length);
}
