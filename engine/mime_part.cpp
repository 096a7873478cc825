/*
 * Gathers a header block one field at a time into a MimePart and keeps a stack of the boundaries
 * around the current line. After MimeHeaderStart, a line accepted by MimeIsFieldLine goes to
 * MimeHeaderField, its continuations go to MimeHeaderMore, and MimeHeaderEnd closes the block. A
 * field is interpreted only once it is complete, when the next field or the block's end triggers
 * FinishField. The name in part.header is settled last, because a later field may still supply a
 * better one. The boundary stack outlives header blocks: only MimePartReset empties it.
 */
#include "mime_part.h"

#include <cstring>

#include "file_names.h"
#include "mime_chars.h"
#include "mime_params.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Both buffers hold kMimeNameCapacity bytes. At most 255 are copied, so the terminator always has
// room.
void CopyName(char* to, const char* from) {
    std::size_t length = strnlen(from, kMimeNameCapacity - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

bool FieldIs(const MimePart& part, const char* name) {
    return SameAsciiWord(part.field_name, part.field_name_length, name);
}

// The transfer encoding named by the first word of a field's value; a
// comment after it ("base64 (sent by ...)") does not count.
MimeEncoding EncodingOf(const char* text, std::size_t length) {
    std::size_t start = 0;
    while (start < length && IsMimeWhiteSpace(text[start])) ++start;
    std::size_t end = start;
    // Stopping at '(' as well as at blanks lets "base64(comment)" yield the six characters
    // "base64".
    while (end < length && !IsMimeWhiteSpace(text[end]) && text[end] != ';' && text[end] != '(')
        ++end;
    const char* word = text + start;
    std::size_t word_length = end - start;
    if (SameAsciiWord(word, word_length, "base64")) return MimeEncoding::kBase64;
    if (SameAsciiWord(word, word_length, "quoted-printable")) return MimeEncoding::kQuotedPrintable;
    if (SameAsciiWord(word, word_length, "x-uuencode") ||
        SameAsciiWord(word, word_length, "x-uue") || SameAsciiWord(word, word_length, "uuencode"))
        return MimeEncoding::kUuencode;
    return MimeEncoding::kRaw;
}

// Whether `word` (lower case) stands anywhere in `text`, in any case.
bool HoldsWord(const char* text, std::size_t length, const char* word) {
    std::size_t word_length = std::strlen(word);
    // Adding to `i` rather than subtracting from `length` keeps a text shorter than the word from
    // wrapping the unsigned bound.
    for (std::size_t i = 0; i + word_length <= length; ++i)
        if (AsciiLower(text[i]) == word[0] && SameAsciiWord(text + i, word_length, word))
            return true;
    return false;
}

// The value before a field's parameters, lower case, as MimeParseField
// gives it.
void TypeOnly(const char* text, std::size_t length, char* type, std::size_t capacity) {
    std::size_t i = 0;
    while (i < length && IsMimeWhiteSpace(text[i])) ++i;
    std::size_t used = 0;
    while (i < length && text[i] != ';' && !IsMimeWhiteSpace(text[i])) {
        // The last byte is kept for the terminator. A longer type is cut, but the scan still runs
        // to its end.
        if (used + 1 < capacity) type[used++] = AsciiLower(text[i]);
        ++i;
    }
    type[used] = '\0';
}

// The gathered field is complete: take what it says.
void FinishField(MimePart& part) {
    // With no field open this does nothing, so the first field of a block and the end of an empty
    // block need no special case.
    if (!part.field_open) return;
    part.field_open = 0;
    const char* text = part.field_text;
    std::size_t length = part.field_length;
    MimeHeader& header = part.header;
    if (FieldIs(part, "content-transfer-encoding")) {
        // The first field wins even when its value is unknown: "7bit" followed by "base64" leaves
        // kRaw.
        if (part.seen_encoding) return;
        part.seen_encoding = 1;
        header.encoding = EncodingOf(text, length);
        return;
    }
    bool is_type = FieldIs(part, "content-type");
    bool is_disposition = FieldIs(part, "content-disposition");
    if (!is_type && !is_disposition) return;
    // The first field of each name is the one a mail client reads.
    if ((is_type && part.seen_type) || (is_disposition && part.seen_disposition)) return;
    // Most fields are a bare type ("text/plain; charset=utf-8"): only one
    // that may carry a name or a boundary is taken apart whole.
    MimeFieldValues values;
    // "name" is also found inside "filename", so this one test covers both parameters. A match
    // elsewhere in the value only costs a full parse.
    if (HoldsWord(text, length, "name") || HoldsWord(text, length, "boundary")) {
        MimeParseField(text, length, part.field_overflow != 0, part.convert, values);
    } else {
        // `values` starts uninitialised and MimeParseField has not cleared it here, so each member
        // read below must be set. The boundary bytes are not, which is why the zero length
        // matters.
        values.filename[0] = '\0';
        values.name[0] = '\0';
        values.boundary_length = 0;
        TypeOnly(text, length, values.type, sizeof values.type);
    }
    // A field without a name leaves these empty, so a later field can still fill them; a name once
    // found is never replaced.
    if (part.filename_found[0] == '\0') CopyName(part.filename_found, values.filename);
    if (part.name_found[0] == '\0') CopyName(part.name_found, values.name);
    if (is_disposition) {
        part.seen_disposition = 1;
        header.attachment = std::strcmp(values.type, "attachment") == 0;
        return;
    }
    part.seen_type = 1;
    // A type without its subtype ("text") is none: the default holds.
    if (std::strchr(values.type, '/') == nullptr) values.type[0] = '\0';
    std::size_t type_length = strnlen(values.type, sizeof values.type - 1);
    if (type_length >= sizeof header.type) type_length = sizeof header.type - 1;
    std::memcpy(header.type, values.type, type_length);
    header.type[type_length] = '\0';
    // A boundary on any other type is ignored. It is stored without a terminator, so
    // boundary_length alone says where it ends.
    if (std::strncmp(values.type, "multipart/", 10) == 0 && values.boundary_length > 0) {
        std::memcpy(header.boundary, values.boundary, values.boundary_length);
        header.boundary_length = values.boundary_length;
    }
}

// Blanks at a line's end do not count.
std::size_t TrimmedLength(const char* line, std::size_t length) {
    while (length > 0 && IsBlank(line[length - 1])) --length;
    return length;
}

}  // namespace

void MimePartReset(MimePart& part) {
    // The old boundary bytes may stay, since entries at or above the count are not read.
    part.boundary_count = 0;
    MimeHeaderStart(part);
}

// A field still open is dropped here, not interpreted: MimeHeaderEnd has to come first for it to
// count.
void MimeHeaderStart(MimePart& part) {
    part.field_open = 0;
    part.field_overflow = 0;
    part.seen_type = 0;
    part.seen_disposition = 0;
    part.seen_encoding = 0;
    part.field_name_length = 0;
    part.field_length = 0;
    part.filename_found[0] = '\0';
    part.name_found[0] = '\0';
    part.header.type[0] = '\0';
    part.header.attachment = 0;
    part.header.encoding = MimeEncoding::kRaw;
    part.header.name[0] = '\0';
    part.header.boundary_length = 0;
}

bool MimeIsFieldLine(const char* line, std::size_t length, std::size_t& colon) {
    std::size_t name_end = 0;
    while (name_end < length) {
        unsigned char c = static_cast<unsigned char>(line[name_end]);
        if (c == ':' || c < 0x21 || c > 0x7E) break;
        ++name_end;
    }
    // A folded line begins with a blank, so its name is empty and it is not mistaken for a new
    // field.
    if (name_end == 0) return false;
    // "Content-Type : text/plain": blanks between the name and its colon.
    std::size_t i = name_end;
    while (i < length && IsBlank(line[i])) ++i;
    // In "Subject : hi" the name ends at 7 and the colon is at 8. "From me" fails because 'm'
    // follows the blank. `colon` is left untouched on failure.
    if (i == length || line[i] != ':') return false;
    colon = i;
    return true;
}

void MimeHeaderField(MimePart& part, const char* line, std::size_t length, std::size_t colon) {
    // This must precede the copying below, which overwrites the name and text of the previous
    // field.
    FinishField(part);
    std::size_t name_length = colon;
    while (name_length > 0 && IsBlank(line[name_length - 1])) --name_length;
    // A cut name cannot pass for one of the known fields, as all of those are shorter than 64
    // characters.
    if (name_length > sizeof part.field_name) name_length = sizeof part.field_name;
    std::memcpy(part.field_name, line, name_length);
    part.field_name_length = name_length;
    part.field_open = 1;
    part.field_overflow = 0;
    part.field_length = 0;
    MimeHeaderMore(part, line + colon + 1, length - colon - 1);
}

void MimeHeaderMore(MimePart& part, const char* text, std::size_t length) {
    if (!part.field_open) return;
    // field_length never exceeds the capacity, so this cannot wrap. With 16380 bytes held, a piece
    // of 10 adds 4 and sets field_overflow; further pieces then add nothing.
    std::size_t room = kMimeFieldCapacity - part.field_length;
    if (length > room) {
        length = room;
        part.field_overflow = 1;
    }
    std::memcpy(part.field_text + part.field_length, text, length);
    part.field_length += length;
}

bool MimeHeaderOpenField(const MimePart& part, const char*& name, std::size_t& name_length,
                         const char*& value, std::size_t& value_length) {
    // The pointers lead into `part` and the text has no terminator; the next MimeHeaderField
    // overwrites it.
    if (!part.field_open) return false;
    name = part.field_name;
    name_length = part.field_name_length;
    value = part.field_text;
    value_length = part.field_length;
    return true;
}

void MimeHeaderEnd(MimePart& part) {
    // The last field has no successor to finish it, so it is taken here, before the names are
    // compared.
    FinishField(part);
    // Blanks around a name ("  spaced name.png  ") are no part of it.
    const char* name = part.filename_found[0] != '\0' ? part.filename_found : part.name_found;
    while (IsBlank(*name)) ++name;
    std::size_t length = strnlen(name, kMimeNameCapacity - 1);
    while (length > 0 && IsBlank(name[length - 1])) --length;
    // What is left of a name of blanks, or "." or "..", is no name.
    if (IsFolderName(name, length)) length = 0;
    std::memmove(part.header.name, name, length);
    part.header.name[length] = '\0';
}

void MimePushBoundary(MimePart& part, const char* boundary, std::size_t length, bool digest) {
    // An empty boundary would make a plain "----" look like a closing line. A full 1000 bytes fit,
    // as no terminator is stored.
    if (length == 0 || length > kMimeBoundaryCapacity) return;
    if (part.boundary_count == kMimeBoundaryDepth) {
        // The three arrays are parallel and must shift together. Each remaining multipart's depth
        // drops by one, so a depth returned earlier by MimeMatchBoundary no longer fits.
        std::memmove(part.boundaries[0], part.boundaries[1],
                     sizeof part.boundaries[0] * (kMimeBoundaryDepth - 1));
        std::memmove(part.boundary_length, part.boundary_length + 1,
                     sizeof part.boundary_length[0] * (kMimeBoundaryDepth - 1));
        std::memmove(part.boundary_digest, part.boundary_digest + 1,
                     sizeof part.boundary_digest[0] * (kMimeBoundaryDepth - 1));
        --part.boundary_count;
    }
    std::memcpy(part.boundaries[part.boundary_count], boundary, length);
    part.boundary_length[part.boundary_count] = length;
    part.boundary_digest[part.boundary_count] = digest ? 1 : 0;
    ++part.boundary_count;
}

std::size_t MimeMatchBoundary(const MimePart& part, const char* line, std::size_t length,
                              bool& closing) {
    closing = false;
    if (length < 3 || line[0] != '-' || line[1] != '-') return 0;
    length = TrimmedLength(line, length);
    // Innermost first, so a boundary used at two levels belongs to the nearer one.
    for (std::size_t depth = part.boundary_count; depth > 0; --depth) {
        std::size_t boundary_length = part.boundary_length[depth - 1];
        // The length is tested before memcmp so that the comparison stays within the line and the
        // subtraction below cannot wrap.
        if (length < 2 + boundary_length ||
            std::memcmp(line + 2, part.boundaries[depth - 1], boundary_length) != 0)
            continue;
        // A boundary that is only a prefix does not match: with "abc" outside and "ab" inside,
        // "--abc" leaves a rest of 1 for "ab", and the search goes on to return depth 1.
        std::size_t rest = length - 2 - boundary_length;
        const char* tail = line + 2 + boundary_length;
        if (rest == 0) return depth;
        if (rest == 2 && tail[0] == '-' && tail[1] == '-') {
            closing = true;
            return depth;
        }
    }
    return 0;
}
