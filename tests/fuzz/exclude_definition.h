// The meaning of an exclude pattern written out, for the fuzz targets that
// hold the product's exclude match to it: some run of the name's components,
// from a component's start to a component's end, matches the pattern whole.
// Trailing '/'s of the name count for nothing; the caller has taken the
// pattern's leading '/'s off. matches(text, length) says whether the pattern
// matches the length bytes at text.
#pragma once

#include <stddef.h>
#include <string>

template <class Match> bool excluded_by_definition(const std::string &name, Match matches)
{
    size_t length = name.size();
    while (length > 1 && name[length - 1] == '/')
        length--;
    for (size_t start = 0; start < length; start++) {
        if (start > 0 && name[start - 1] != '/')
            continue;
        for (size_t end = start + 1; end <= length; end++) {
            if ((end == length || name[end] == '/') && matches(name.data() + start, end - start))
                return true;
        }
    }
    return false;
}
