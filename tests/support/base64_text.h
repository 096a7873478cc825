#pragma once

#include <cstddef>
#include <string>

// `bytes` in base64, padded, on one line: what tests put into the messages
// they build.
inline std::string Base64Text(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// `text` cut into lines of `width` characters, each ending in `eol`.
inline std::string WrapLines(const std::string& text, const std::string& eol = "\r\n",
                             std::size_t width = 76) {
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += width) lines += text.substr(at, width) + eol;
    return lines;
}

// `bytes` in base64 in lines of 76 characters ending in CR LF, as mailers
// send it.
inline std::string Base64Lines(const std::string& bytes) {
    return WrapLines(Base64Text(bytes));
}
