#pragma once

// Small encoders of the transfer encodings, for building the inputs of the
// decoders' tests, fuzz seeds and benchmark: quoted-printable, uuencode and
// yEnc as common encoders write them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "transfer_decoders.h"

// Quoted-printable with LF line ends and soft breaks at `line_length`
// (RFC 2045: printable ASCII but `=` as it is, blanks escaped at a line end).
inline std::string QpEncode(std::string_view data, std::size_t line_length = 76) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        bool at_line_end = i + 1 == data.size() || data[i + 1] == '\n';
        bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
        std::size_t width = plain ? 1 : 3;
        if (column + width > line_length - 1) {
            out += "=\n";
            column = 0;
        }
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        column += width;
    }
    return out;
}

// A uuencoded block: `begin MODE NAME`, lines of 45 bytes, `` ` `` for zero
// (as most encoders write it), a `` ` `` line and `end`.
inline std::string UuEncode(std::string_view data, const char* name, const char* mode = "644") {
    constexpr std::size_t kBytesPerLine = 45;
    auto encode = [](unsigned value) { return static_cast<char>(value ? value + ' ' : '`'); };
    std::string out = std::string("begin ") + mode + " " + name + "\n";
    for (std::size_t at = 0; at < data.size(); at += kBytesPerLine) {
        std::size_t count = std::min(kBytesPerLine, data.size() - at);
        out += encode(static_cast<unsigned>(count));
        for (std::size_t i = 0; i < count; i += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && i + k < count; ++k)
                b[k] = static_cast<unsigned char>(data[at + i + k]);
            out += encode(b[0] >> 2);
            out += encode(((b[0] & 3) << 4) | (b[1] >> 4));
            out += encode(((b[1] & 15) << 2) | (b[2] >> 6));
            out += encode(b[2] & 63);
        }
        out += '\n';
    }
    out += "`\nend\n";
    return out;
}

// The data lines of yEnc, `line_length` encoded bytes a line, escaping NUL,
// LF, CR and `=` everywhere, a tab or blank at a line's start or end and a
// `.` at its start.
inline std::string YencEncodeLines(std::string_view data, std::size_t line_length = 128) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) + 42);
        bool line_end = column + 1 >= line_length || i + 1 == data.size();
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                      ((c == '\t' || c == ' ') && (column == 0 || line_end)) ||
                      (c == '.' && column == 0);
        if (escape) {
            out += '=';
            out += static_cast<char>(c + 64);
            column += 2;
        } else {
            out += static_cast<char>(c);
            column += 1;
        }
        if (column >= line_length) {
            out += '\n';
            column = 0;
        }
    }
    if (column > 0) out += '\n';
    return out;
}

// A whole single-part yEnc block with its size and CRC.
inline std::string YencEncode(std::string_view data, const char* name) {
    std::uint32_t crc = YencCrcUpdate(0, data.data(), data.size());
    char end[64];
    std::snprintf(end, sizeof end, "=yend size=%zu crc32=%08x\n", data.size(), crc);
    return "=ybegin line=128 size=" + std::to_string(data.size()) + " name=" + name + "\n" +
           YencEncodeLines(data) + end;
}

// Part `part` (1-based) of `data` cut into `total` even parts, as a
// multipart yEnc post writes it: `=ypart` with its range, `=yend` with the
// part's pcrc32 and the whole file's crc32.
inline std::string YencEncodePart(std::string_view data, const char* name, std::size_t part,
                                  std::size_t total) {
    std::size_t step = (data.size() + total - 1) / total;
    std::size_t begin = (part - 1) * step;
    std::size_t end = part * step < data.size() ? part * step : data.size();
    std::string_view bytes = data.substr(begin, end - begin);
    char end_line[128];
    std::snprintf(end_line, sizeof end_line, "=yend size=%zu part=%zu pcrc32=%08x crc32=%08x\n",
                  bytes.size(), part, YencCrcUpdate(0, bytes.data(), bytes.size()),
                  YencCrcUpdate(0, data.data(), data.size()));
    return "=ybegin part=" + std::to_string(part) + " total=" + std::to_string(total) +
           " line=128 size=" + std::to_string(data.size()) + " name=" + name +
           "\n=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(end) + "\n" +
           YencEncodeLines(bytes) + end_line;
}
