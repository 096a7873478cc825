/*
 * Maps media types to file extensions and back through one constant table, and matches a type
 * against a rule's pattern. Both lookups scan the table from the top and stop at the first fitting
 * row, so row order decides which answer wins when a type or an extension occurs more than once.
 * No state changes at run time, and a failed lookup gives an empty string rather than null.
 */
#include "mime_types.h"

#include <cstring>

#include "mime_chars.h"

namespace {

struct TypeExtension {
    // Kept in lower case: ExtensionOfType compares it byte for byte, so a row with capitals would
    // miss a lower-case argument.
    const char* type;
    // Includes the leading dot, which the text passed to TypeOfExtension must have too.
    const char* extension;
};

// The first row of a type gives its extension; every row maps its
// extension back to its type.
constexpr TypeExtension kTypes[] = {
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/html", ".htm"},
    {"text/calendar", ".ics"},
    {"text/vcard", ".vcf"},
    {"text/x-vcard", ".vcf"},
    {"text/csv", ".csv"},
    {"text/xml", ".xml"},
    {"text/rtf", ".rtf"},
    {"text/markdown", ".md"},
    {"text/css", ".css"},
    {"text/enriched", ".txt"},
    {"text/richtext", ".rtx"},
    {"text/x-diff", ".diff"},
    {"text/x-patch", ".patch"},
    {"message/rfc822", ".eml"},
    {"message/global", ".eml"},
    {"message/delivery-status", ".txt"},
    {"message/disposition-notification", ".txt"},
    {"image/jpeg", ".jpg"},
    {"image/jpeg", ".jpeg"},
    {"image/pjpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},
    {"image/tiff", ".tif"},
    {"image/tiff", ".tiff"},
    {"image/webp", ".webp"},
    {"image/svg+xml", ".svg"},
    {"image/x-icon", ".ico"},
    {"image/vnd.microsoft.icon", ".ico"},
    {"image/heic", ".heic"},
    {"image/jp2", ".jp2"},
    {"image/x-xwindowdump", ".xwd"},
    {"image/x-xwd", ".xwd"},
    {"audio/basic", ".au"},
    {"audio/mpeg", ".mp3"},
    {"audio/wav", ".wav"},
    {"audio/x-wav", ".wav"},
    {"audio/ogg", ".ogg"},
    {"audio/flac", ".flac"},
    {"audio/mp4", ".m4a"},
    {"video/mpeg", ".mpg"},
    {"video/mp4", ".mp4"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
    {"video/x-msvideo", ".avi"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/gzip", ".gz"},
    {"application/x-gzip", ".gz"},
    {"application/x-tar", ".tar"},
    {"application/x-bzip2", ".bz2"},
    {"application/x-xz", ".xz"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-rar-compressed", ".rar"},
    {"application/vnd.rar", ".rar"},
    {"application/rtf", ".rtf"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/postscript", ".ps"},
    {"application/json", ".json"},
    {"application/xml", ".xml"},
    {"application/ics", ".ics"},
    {"application/pgp-keys", ".asc"},
    {"application/pgp-encrypted", ".asc"},
    {"application/pgp-signature", ".asc"},
    {"application/pkcs7-mime", ".p7m"},
    {"application/x-pkcs7-mime", ".p7m"},
    {"application/pkcs7-signature", ".p7s"},
    {"application/x-pkcs7-signature", ".p7s"},
    {"application/ms-tnef", ".dat"},
    {"application/vnd.ms-tnef", ".dat"},
    {"application/x-msdownload", ".exe"},
    {"application/x-sh", ".sh"},
    {"application/javascript", ".js"},
    {"application/octet-stream", ".bin"},
};

}  // namespace

// The result points at a string literal, so the caller must not free it. "image/jpeg" gives
// ".jpg", since that row stands before the ".jpeg" one.
const char* ExtensionOfType(const char* type) {
    for (const TypeExtension& row : kTypes)
        if (std::strcmp(row.type, type) == 0) return row.extension;
    return "";
}

// Where types share an extension, the earlier row wins: ".xml" gives "text/xml", not
// "application/xml". ".bin" gives "", its only row being the generic type that the loop skips.
const char* TypeOfExtension(const char* extension, std::size_t length) {
    // The generic type stands for no particular kind.
    for (const TypeExtension& row : kTypes)
        if (SameAsciiWord(extension, length, row.extension) &&
            std::strcmp(row.type, "application/octet-stream") != 0)
            return row.type;
    return "";
}

bool TypeMatches(const char* type, const char* pattern, std::size_t pattern_length) {
    // The length test comes first so that the two index expressions cannot wrap below zero on an
    // empty or one-character pattern. A lone "*" is therefore no wildcard and is compared as a
    // whole type.
    if (pattern_length >= 2 && pattern[pattern_length - 1] == '*' &&
        pattern[pattern_length - 2] == '/') {
        std::size_t major = pattern_length - 1;  // "image/"
        // The length test keeps the comparison inside `type` and demands a subtype: "image/png" (9
        // > 6) can match, a bare "image/" (6) cannot.
        return std::strlen(type) > major && SameAsciiWord(type, major, pattern, major);
    }
    return SameAsciiWord(type, std::strlen(type), pattern, pattern_length);
}
