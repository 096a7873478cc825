#include "sample_message.h"

#include <fstream>

std::string AttachmentBytes(int seed, std::size_t size) {
    std::string bytes = "GIF87a";
    unsigned state = 2463534242u + static_cast<unsigned>(seed);
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<char>(state & 0xFF));
    }
    return bytes;
}

namespace {

void WriteBase64(std::ofstream& out, const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned group =
            byte(i) << 16 | (left > 1 ? byte(i + 1) << 8 : 0) | (left > 2 ? byte(i + 2) : 0);
        text.push_back(kAlphabet[group >> 18 & 63]);
        text.push_back(kAlphabet[group >> 12 & 63]);
        text.push_back(left > 1 ? kAlphabet[group >> 6 & 63] : '=');
        text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
        if ((i / 3 + 1) % 19 == 0) text += "\r\n";
    }
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    out << text;
}

}  // namespace

void WriteMessage(const std::string& path, const std::vector<Attachment>& attachments) {
    std::ofstream out(path, std::ios::binary);
    out << "From: sender@example.invalid\r\n"
           "Subject: files\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"SEP\"\r\n\r\n"
           "--SEP\r\nContent-Type: text/plain\r\n\r\nHere they are.\r\n";
    for (const auto& attachment : attachments) {
        out << "--SEP\r\nContent-Type: image/gif; name=\"" << attachment.name
            << "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        WriteBase64(out, attachment.bytes);
    }
    out << "--SEP--\r\n";
}
