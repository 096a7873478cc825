#pragma once

#include <cstddef>
#include <cstdio>

// Names and paths as they are shown on a terminal, where some bytes would
// act instead of being seen: every control byte (C0, DEL, C1, raw or
// encoded as UTF-8), every byte that is not part of valid UTF-8, and the
// backslash are written as escapes in the manner of GNU ls -b: \a \b \t \n
// \v \f \r \\ and \ooo (three octal digits) for the rest. Valid UTF-8 of
// printable characters is kept.

// Writes the escaped `text` into `out` (terminated); an escape that does not
// fit is left out whole, and the result then ends there. The result is the
// length written.
std::size_t EscapeForTerminal(const char* text, char* out, std::size_t capacity);

// The bytes `text` stands for, with the escapes above undone (a backslash
// before any other character stands for that character), into `out`
// (terminated). False when it does not fit.
bool UnescapeFromTerminal(const char* text, char* out, std::size_t capacity);

// Writes `text` to `stream`, escaped when `to_terminal`, else byte for byte.
void WriteShown(std::FILE* stream, const char* text, bool to_terminal);

// Length of the valid UTF-8 sequence starting at `s`, or 0 when the byte
// there does not start one. Overlong forms, encoded surrogates and values
// past U+10FFFF are not valid. Never reads past a terminating NUL.
int Utf8SequenceLength(const unsigned char* s);
