#pragma once

#include <string>
#include <vector>

// Messages with base64 GIF attachments for the desktop tests.

// The decoded bytes of an attachment: a 1987 GIF signature followed by
// `size` bytes that depend on `seed`.
std::string AttachmentBytes(int seed, std::size_t size);

struct Attachment {
    std::string name;   // the quoted name= of its header line
    std::string bytes;  // what it decodes to
};

// Writes a MIME message holding `attachments` in order, each a base64 body
// of 76-character lines ended by the next boundary line.
void WriteMessage(const std::string& path, const std::vector<Attachment>& attachments);
