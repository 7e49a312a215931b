// The string sort against the standard library's on the orders that trip
// heaps up: sorted, reversed, equal, prefixes, bytes past 0x7f.
#include <gtest/gtest.h>

#include "sort_strings.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The words are taken by value and stay unchanged here, so the pointers into them remain valid
// while both sorts move the pointers about.
void expect_sorted_as_strcmp(std::vector<std::string> words)
{
    std::vector<const char *> items;
    for (const std::string &w : words)
        items.push_back(w.c_str());
    std::vector<const char *> expected = items;
    // A bare less-than on the pointers would order addresses. strcmp compares bytes as unsigned,
    // which puts 0xff after 'z'.
    std::sort(expected.begin(), expected.end(), [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    sort_strings(items.data(), items.size());
    // Texts are compared, not pointers, since std::sort may put equal strings in any order.
    for (size_t i = 0; i < items.size(); i++)
        EXPECT_STREQ(items[i], expected[i]) << "at " << i;
}

TEST(SortStrings, OrdersBytesAsStrcmp)
{
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"only"},
        {"b", "a"},
        {"a", "b", "c", "d", "e", "f", "g"},
        {"g", "f", "e", "d", "c", "b", "a"},
        {"same", "same", "same", "other", "same"},
        {"ab", "a", "abc", "", "a-b", "a.b", "A", "_"},
        {"\xc3\xa9", "z", "\x7f", "\xff", "Z", "e"},
    };
    for (const auto &row : rows)
        expect_sorted_as_strcmp(row);
    // A fixed seed gives the same words on every run. The sizes 31, 32 and 33 surround the point
    // where a full binary heap of five levels starts a sixth.
    std::mt19937 random(7);
    for (int size : {2, 3, 31, 32, 33, 1000}) {
        std::vector<std::string> words;
        // One of three letters, repeated one to four times, and one of four end bytes allow 48
        // different words, so a thousand of them hold many duplicates.
        for (int i = 0; i < size; i++)
            words.push_back(std::string(1 + random() % 4, static_cast<char>('a' + random() % 3)) +
                            static_cast<char>(0x7e + random() % 4));
        expect_sorted_as_strcmp(words);
    }
}

} // namespace
