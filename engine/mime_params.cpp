#include "mime_params.h"

#include <cstring>

#include "mime_chars.h"
#include "safe_name.h"

namespace {

// RFC 2231 continuations of one parameter that are kept.
constexpr std::size_t kMaxPieces = 128;

struct Span {
    const char* text;
    std::size_t length;
};

struct Piece {
    unsigned number;
    bool extended;  // percent-encoded, the first one with charset'language'
    Span value;
};

// One parameter family (filename, name or boundary): its plain value, its RFC 2231
// single extended value and its continuations.
struct Family {
    bool has_plain = false;
    Span plain{nullptr, 0};
    bool has_extended = false;
    Span extended{nullptr, 0};
    std::size_t piece_count = 0;
    bool pieces_lost = false;  // more continuations than kept
    // Only [0, piece_count) is ever read: left uninitialised, as a family is
    // made for every field with parameters and the pieces are 3 KiB.
    Piece pieces[kMaxPieces];
};

// Percent-decodes `value` onto `out`.
void AppendPercentDecoded(TextBuffer& out, const char* value, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (c == '%' && i + 2 < length && HexDigitValue(value[i + 1]) >= 0 &&
            HexDigitValue(value[i + 2]) >= 0) {
            char byte =
                static_cast<char>(HexDigitValue(value[i + 1]) * 16 + HexDigitValue(value[i + 2]));
            TextAppendBytes(out, &byte, 1);
            i += 2;
        } else {
            TextAppendBytes(out, &c, 1);
        }
    }
}

// An RFC 2231 extended value charset'language'text: the charset is
// returned and `value` moved past the second quote. Without both quotes the
// whole value is text in no charset.
Span TakeCharset(Span& value) {
    const char* first = static_cast<const char*>(std::memchr(value.text, '\'', value.length));
    if (!first) return Span{value.text, 0};
    std::size_t rest = value.length - static_cast<std::size_t>(first + 1 - value.text);
    const char* second = static_cast<const char*>(std::memchr(first + 1, '\'', rest));
    if (!second) return Span{value.text, 0};
    Span charset{value.text, static_cast<std::size_t>(first - value.text)};
    std::size_t skipped = static_cast<std::size_t>(second + 1 - value.text);
    value.text += skipped;
    value.length -= skipped;
    return charset;
}

// The family's value as bytes onto `raw`: its RFC 2231 continuations
// joined (percent-decoded where marked), or its single extended value, with
// `charset` the charset the first names. False when it has neither.
bool JoinExtended(Family& family, TextBuffer& raw, Span& charset) {
    charset = Span{nullptr, 0};
    if (family.piece_count > 0 && !family.pieces_lost) {
        // Continuations in the order of their numbers (insertion sort: few).
        Piece* pieces = family.pieces;
        for (std::size_t i = 1; i < family.piece_count; ++i) {
            Piece piece = pieces[i];
            std::size_t j = i;
            while (j > 0 && pieces[j - 1].number > piece.number) {
                pieces[j] = pieces[j - 1];
                --j;
            }
            pieces[j] = piece;
        }
        for (std::size_t i = 0; i < family.piece_count; ++i) {
            if (i > 0 && pieces[i].number == pieces[i - 1].number) continue;
            Span value = pieces[i].value;
            if (pieces[i].extended) {
                if (i == 0) charset = TakeCharset(value);
                AppendPercentDecoded(raw, value.text, value.length);
            } else {
                TextAppendBytes(raw, value.text, value.length);
            }
        }
        return true;
    }
    if (family.has_extended) {
        Span value = family.extended;
        charset = TakeCharset(value);
        AppendPercentDecoded(raw, value.text, value.length);
        return true;
    }
    return false;
}

// The family's decoded UTF-8 name into `out` (made safe); "" when none.
void DecodeFamily(Family& family, CharsetConverter convert, char* out, std::size_t capacity) {
    char bytes[kMimeFieldCapacity];
    TextBuffer raw = MakeTextBuffer(bytes, sizeof bytes);
    char decoded[kMimeFieldCapacity * 4];
    TextBuffer text = MakeTextBuffer(decoded, sizeof decoded);
    Span charset{nullptr, 0};
    if (JoinExtended(family, raw, charset)) {
        TextAppendCharset(text, charset.text, charset.length, raw.data, raw.length, convert);
    } else if (family.has_plain) {
        TextAppendDecodedWords(text, family.plain.text, family.plain.length, convert);
    }
    MakeSafeName(text.data, text.length, out, capacity);
}

// A boundary given only in RFC 2231 form: its bytes (a boundary is ASCII:
// its charset changes nothing), unless empty or too long.
void TakeExtendedBoundary(Family& family, MimeFieldValues& values) {
    char bytes[kMimeFieldCapacity];
    TextBuffer raw = MakeTextBuffer(bytes, sizeof bytes);
    Span charset{nullptr, 0};
    if (!JoinExtended(family, raw, charset)) return;
    if (raw.overflow || raw.length == 0 || raw.length >= sizeof values.boundary) return;
    std::memcpy(values.boundary, raw.data, raw.length);
    values.boundary_length = raw.length;
}

// Where a parameter's attribute says it belongs.
Family* FamilyOf(const char* attribute, std::size_t length, Family& filename, Family& name,
                 Family& boundary, std::size_t& base_length) {
    if (length >= 8 && SameAsciiWord(attribute, 8, "boundary")) {
        base_length = 8;
        return &boundary;
    }
    if (length >= 8 && SameAsciiWord(attribute, 8, "filename")) {
        base_length = 8;
        return &filename;
    }
    if (length >= 4 && SameAsciiWord(attribute, 4, "name")) {
        base_length = 4;
        return &name;
    }
    return nullptr;
}

// Adds one parameter to its family: "x", "x*", "x*N" or "x*N*".
void AddToFamily(Family& family, const char* suffix, std::size_t length, Span value) {
    if (length == 0) {
        if (!family.has_plain) family.plain = value;
        family.has_plain = true;
        return;
    }
    if (suffix[0] != '*') return;
    if (length == 1) {
        if (!family.has_extended) family.extended = value;
        family.has_extended = true;
        return;
    }
    unsigned number = 0;
    std::size_t i = 1;
    while (i < length && suffix[i] >= '0' && suffix[i] <= '9' && number < 100000) {
        number = number * 10 + static_cast<unsigned>(suffix[i] - '0');
        ++i;
    }
    if (i == 1) return;
    bool extended = false;
    if (i < length && suffix[i] == '*') {
        extended = true;
        ++i;
    }
    if (i != length) return;
    if (family.piece_count == kMaxPieces) {
        family.pieces_lost = true;
        return;
    }
    family.pieces[family.piece_count++] = Piece{number, extended, value};
}

}  // namespace

void MimeParseField(const char* text, std::size_t length, bool truncated, CharsetConverter convert,
                    MimeFieldValues& values) {
    std::memset(&values, 0, sizeof values);
    // Unquoted values need their own bytes: never more than the field's.
    char unquoted[kMimeFieldCapacity];
    std::size_t unquoted_used = 0;
    Family filename;
    Family name;
    Family boundary;

    std::size_t i = 0;
    while (i < length && IsMimeWhiteSpace(text[i])) ++i;
    std::size_t type_length = 0;
    while (i < length && text[i] != ';' && !IsMimeWhiteSpace(text[i])) {
        if (type_length + 1 < sizeof values.type) values.type[type_length++] = AsciiLower(text[i]);
        ++i;
    }
    values.type[type_length] = '\0';

    while (i < length) {
        // To the next parameter.
        while (i < length && text[i] != ';') ++i;
        if (i >= length) break;
        ++i;
        while (i < length && IsMimeWhiteSpace(text[i])) ++i;
        std::size_t attribute_start = i;
        while (i < length && text[i] != '=' && text[i] != ';') ++i;
        if (i >= length || text[i] != '=') continue;
        std::size_t attribute_end = i;
        while (attribute_end > attribute_start && IsMimeWhiteSpace(text[attribute_end - 1]))
            --attribute_end;
        ++i;
        while (i < length && IsMimeWhiteSpace(text[i])) ++i;

        Span value{unquoted + unquoted_used, 0};
        bool complete;
        if (i < length && text[i] == '"') {
            ++i;
            complete = false;
            while (i < length) {
                char c = text[i++];
                if (c == '"') {
                    complete = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= length) break;
                    c = text[i++];
                }
                if (unquoted_used < sizeof unquoted) {
                    unquoted[unquoted_used++] = c;
                    ++value.length;
                }
            }
        } else {
            std::size_t start = i;
            while (i < length && text[i] != ';') ++i;
            std::size_t end = i;
            while (end > start && IsMimeWhiteSpace(text[end - 1])) --end;
            complete = i < length || !truncated;
            value.text = text + start;
            value.length = end - start;
        }
        if (!complete && truncated) continue;

        const char* attribute = text + attribute_start;
        std::size_t attribute_length = attribute_end - attribute_start;
        if (SameAsciiWord(attribute, attribute_length, "boundary")) {
            if (values.boundary_length == 0 && value.length > 0 &&
                value.length < sizeof values.boundary) {
                std::memcpy(values.boundary, value.text, value.length);
                values.boundary_length = value.length;
            }
            continue;
        }
        std::size_t base_length = 0;
        Family* family =
            FamilyOf(attribute, attribute_length, filename, name, boundary, base_length);
        if (family)
            AddToFamily(*family, attribute + base_length, attribute_length - base_length, value);
    }
    DecodeFamily(filename, convert, values.filename, sizeof values.filename);
    DecodeFamily(name, convert, values.name, sizeof values.name);
    if (values.boundary_length == 0) TakeExtendedBoundary(boundary, values);
}
