/*
 * Builds repeatable test mail: attachment bytes that depend only on a seed and a size, and a file
 * that carries such attachments as base64 parts between "SEP" boundaries.
 */
#include "sample_message.h"

#include <fstream>

#include "base64_text.h"

std::string AttachmentBytes(int seed, std::size_t size) {
    std::string bytes = "GIF87a";
    // An xorshift generator whose state is zero yields only zeros, so the constant keeps seed 0
    // from starting there.
    unsigned state = 2463534242u + static_cast<unsigned>(seed);
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<char>(state & 0xFF));
    }
    return bytes;
}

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
        out << Base64Lines(attachment.bytes);
    }
    out << "--SEP--\r\n";
}
