#include "mime_part.h"

#include <cstring>

void MimePartReset(MimePart& part) {
    std::memset(&part, 0, sizeof part);
    part.in_header = 1;
}

MimeLine MimePartFeedLine(MimePart& part, const char* line, std::size_t length,
                          bool line_complete) {
    (void)line;
    (void)length;
    part.mid_line = line_complete ? 0 : 1;
    return MimeLine::kText;
}

bool MimePartBlocksBodies(const MimePart& part) {
    return part.name[0] != '\0' && part.has_encoding && !part.is_base64;
}

bool MimePartIsNamedBase64(const MimePart& part) {
    return part.name[0] != '\0' && part.is_base64;
}

const char* MimePartName(const MimePart& part) {
    return part.name_used ? "" : part.name;
}

void MimePartForgetName(MimePart& part) {
    part.name_used = 1;
}
