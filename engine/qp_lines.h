#pragma once

// Quoted-printable lines decoded whole, as the raw and quoted-printable body
// loop reads them straight from the input's buffer. A line of the common
// shape (every `=` starts `=XX` or `==`, or is a soft break at its end) is
// decoded here a vector at a time; any other line is left to QpDecode, whose
// rules these forms follow byte for byte.

#include <cstddef>

// Room a line of `length` bytes needs in its output: a vector store may
// reach a whole vector past the last byte decoded.
constexpr std::size_t QpLineRoom(std::size_t length) {
    return length + 64 + 4;
}

// Decodes the line `text` (`length` bytes), from a clear decoder state, as
// QpDecode does, into `out` (QpLineRoom(length) bytes): `written` bytes,
// `text_bytes` of them before the line end. `line_end` is its line end's
// bytes (`end_length` of them), which come out as written; null when its
// line end is not to be put yet (then a `=` that ends the line cannot be
// judged). False for a line of another shape, with nothing promised of
// `out`.
bool DecodeQpLine(const unsigned char* text, std::size_t length, const unsigned char* line_end,
                  std::size_t end_length, unsigned char* out, std::size_t& written,
                  std::size_t& text_bytes);

// For tests and benchmarks: the form DecodeQpLine uses, "avx512" (with
// VBMI2), "sse2" or "portable"; "best" (the default) picks the best this
// processor runs. False (and no change) for one it cannot run or does not
// know.
bool UseQpLineVariant(const char* name);
