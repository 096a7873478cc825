#include "mime_part.h"

#include <cstring>

#include "mime_chars.h"
#include "mime_params.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void CopyName(char* to, const char* from) {
    std::size_t length = strnlen(from, kMimeNameCapacity - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// A new part begins: nothing of the last part's header stays.
void ForgetPart(MimePart& part) {
    part.has_encoding = 0;
    part.is_base64 = 0;
    part.name_used = 0;
    part.name[0] = '\0';
    part.filename_found[0] = '\0';
    part.name_found[0] = '\0';
    part.pending_boundary_length = 0;
    part.embedded_next = 0;
    part.type_seen = 0;
    part.part_header = 0;
    part.pending_digest = 0;
    part.header_fields = 0;
    part.field = MimeField::kOther;
}

void AppendToField(MimePart& part, const char* text, std::size_t length) {
    std::size_t room = kMimeFieldCapacity - part.field_length;
    if (length > room) {
        length = room;
        part.field_overflow = 1;
    }
    std::memcpy(part.field_text + part.field_length, text, length);
    part.field_length += length;
}

// The gathered field is complete: take what it says.
void FinishField(MimePart& part) {
    MimeField field = part.field;
    part.field = MimeField::kOther;
    if (field == MimeField::kOther) return;
    const char* text = part.field_text;
    std::size_t length = part.field_length;
    if (field == MimeField::kTransferEncoding) {
        std::size_t start = 0;
        while (start < length && (IsBlank(text[start]) || text[start] == '\r')) ++start;
        std::size_t end = start;
        while (end < length && !IsBlank(text[end]) && text[end] != '\r' && text[end] != ';' &&
               text[end] != '(')
            ++end;
        if (!part.has_encoding) part.is_base64 = SameAsciiWord(text + start, end - start, "base64");
        part.has_encoding = 1;
        return;
    }
    MimeFieldValues values;
    MimeParseField(text, length, part.field_overflow != 0, part.convert, values);
    if (part.filename_found[0] == '\0') CopyName(part.filename_found, values.filename);
    if (part.name_found[0] == '\0') CopyName(part.name_found, values.name);
    if (field == MimeField::kContentType) {
        part.type_seen = 1;
        if (std::strncmp(values.type, "multipart/", 10) == 0 && values.boundary_length > 0 &&
            part.pending_boundary_length == 0) {
            std::memcpy(part.pending_boundary, values.boundary, values.boundary_length);
            part.pending_boundary_length = values.boundary_length;
            part.pending_digest = std::strcmp(values.type, "multipart/digest") == 0;
        }
        if (std::strcmp(values.type, "message/rfc822") == 0 ||
            std::strcmp(values.type, "message/global") == 0)
            part.embedded_next = 1;
    }
}

// The header block is over: its name is the part's, its boundary encloses
// what follows.
void EndHeader(MimePart& part) {
    FinishField(part);
    part.in_header = 0;
    CopyName(part.name, part.filename_found[0] != '\0' ? part.filename_found : part.name_found);
    // A digest's part without a Content-Type of its own is a message.
    if (part.part_header && !part.type_seen && part.boundary_count > 0 &&
        part.boundary_digest[part.boundary_count - 1])
        part.embedded_next = 1;
    if (part.pending_boundary_length > 0) {
        if (part.boundary_count == kMimeBoundaryDepth) {
            std::memmove(part.boundaries[0], part.boundaries[1],
                         sizeof part.boundaries[0] * (kMimeBoundaryDepth - 1));
            std::memmove(part.boundary_length, part.boundary_length + 1,
                         sizeof part.boundary_length[0] * (kMimeBoundaryDepth - 1));
            std::memmove(part.boundary_digest, part.boundary_digest + 1,
                         sizeof part.boundary_digest[0] * (kMimeBoundaryDepth - 1));
            --part.boundary_count;
        }
        std::memcpy(part.boundaries[part.boundary_count], part.pending_boundary,
                    part.pending_boundary_length);
        part.boundary_length[part.boundary_count] = part.pending_boundary_length;
        part.boundary_digest[part.boundary_count] = part.pending_digest;
        ++part.boundary_count;
        part.pending_boundary_length = 0;
    }
    if (part.embedded_next) {
        // A message/rfc822 or message/global part: the enclosed message's
        // own header follows.
        ForgetPart(part);
        part.in_header = 1;
    }
}

// Blanks (and a stray CR) at a line's end do not count.
std::size_t TrimmedLength(const char* line, std::size_t length) {
    while (length > 0 && (IsBlank(line[length - 1]) || line[length - 1] == '\r')) --length;
    return length;
}

// A boundary line of an enclosing multipart: "--" and its boundary, "--"
// after it for the last one. Where no multipart declared its boundary, any
// line beginning with "--" is taken as one. Returns the depth it closes
// down to, or -1.
long MatchBoundary(const MimePart& part, const char* line, std::size_t length, bool& closing) {
    if (length < 2 || line[0] != '-' || line[1] != '-') return -1;
    length = TrimmedLength(line, length);
    if (part.boundary_count == 0) {
        closing = false;
        return 0;
    }
    for (std::size_t depth = part.boundary_count; depth > 0; --depth) {
        std::size_t boundary_length = part.boundary_length[depth - 1];
        if (length < 2 + boundary_length ||
            std::memcmp(line + 2, part.boundaries[depth - 1], boundary_length) != 0)
            continue;
        std::size_t rest = length - 2 - boundary_length;
        const char* tail = line + 2 + boundary_length;
        if (rest == 0) {
            closing = false;
            return static_cast<long>(depth);
        }
        if (rest == 2 && tail[0] == '-' && tail[1] == '-') {
            closing = true;
            return static_cast<long>(depth);
        }
    }
    return -1;
}

// "Name:" with a name of printable characters.
bool IsFieldLine(const char* line, std::size_t length, std::size_t& colon) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ':') {
            colon = i;
            return i > 0;
        }
        if (c < 0x21 || c > 0x7E) return false;
    }
    return false;
}

MimeField FieldOf(const char* name, std::size_t length) {
    if (SameAsciiWord(name, length, "content-type")) return MimeField::kContentType;
    if (SameAsciiWord(name, length, "content-disposition")) return MimeField::kDisposition;
    if (SameAsciiWord(name, length, "content-transfer-encoding"))
        return MimeField::kTransferEncoding;
    return MimeField::kOther;
}

MimeLine FeedLineStart(MimePart& part, const char* line, std::size_t length) {
    bool first_line = !part.seen_line;
    part.seen_line = 1;

    bool closing = false;
    long depth = MatchBoundary(part, line, length, closing);
    if (depth >= 0) {
        if (part.in_header) FinishField(part);
        ForgetPart(part);
        if (depth > 0) part.boundary_count = static_cast<std::size_t>(closing ? depth - 1 : depth);
        part.in_header = closing ? 0 : 1;
        part.part_header = part.in_header;
        return MimeLine::kBoundary;
    }
    if (!part.in_header) return MimeLine::kText;

    if (length == 0) {
        EndHeader(part);
        return MimeLine::kHeaderEnd;
    }
    if (IsBlank(line[0])) {
        // A folded continuation: the line end is dropped, its blanks stay.
        if (part.field != MimeField::kOther) AppendToField(part, line, length);
        return MimeLine::kHeader;
    }
    std::size_t colon = 0;
    if (IsFieldLine(line, length, colon)) {
        FinishField(part);
        part.header_fields = 1;
        part.field = FieldOf(line, colon);
        part.field_length = 0;
        part.field_overflow = 0;
        if (part.field != MimeField::kOther)
            AppendToField(part, line + colon + 1, length - colon - 1);
        return MimeLine::kHeader;
    }
    // An mbox "From " line may open a message, this input or one enclosed.
    if ((first_line || !part.header_fields) && length >= 5 && std::memcmp(line, "From ", 5) == 0)
        return MimeLine::kHeader;
    // Not a header line: the header ended without its blank line.
    EndHeader(part);
    return part.in_header ? MimeLine::kHeader : MimeLine::kText;
}

}  // namespace

void MimePartReset(MimePart& part) {
    CharsetConverter convert = part.convert;
    std::memset(&part, 0, sizeof part);
    part.convert = convert;
    part.in_header = 1;
}

MimeLine MimePartFeedLine(MimePart& part, const char* line, std::size_t length,
                          bool line_complete) {
    if (part.mid_line) {
        if (part.line_kind == MimeLine::kHeader && part.field != MimeField::kOther)
            AppendToField(part, line, length);
    } else {
        part.line_kind = FeedLineStart(part, line, length);
    }
    part.mid_line = line_complete ? 0 : 1;
    return part.line_kind;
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
