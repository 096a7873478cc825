#pragma once

#include <cstddef>

// Up to 8 name characters and a '.', or up to 3 extension characters, each
// with a terminator.
constexpr std::size_t kHeaderNameCapacity = 10;
constexpr std::size_t kHeaderExtCapacity = 4;

// The output name a header line proposes through its first "name=". The
// line's spaces in the nine characters where the name starts become '-'
// (so `line` is changed, as the extension copy must see the hyphens).
struct HeaderName {
    bool has_name;  // "name=" occurs in the line
    char name[kHeaderNameCapacity];
    char ext[kHeaderExtCapacity];
};

// `line` is a terminated text of length `length`.
HeaderName TakeHeaderName(char* line, std::size_t length);
