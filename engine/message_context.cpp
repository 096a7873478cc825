#include "message_context.h"

#include <cstring>

#include "app_state.h"
#include "mime_chars.h"
#include "mime_part.h"
#include "mime_text.h"

namespace {

// The fields the context keeps, by header name, and how each value is read.
struct KeptField {
    const char* name;
    char (MessageContext::*field)[kMessageFieldCapacity];
    bool identifier;  // only what the angle brackets hold (Message-ID)
    bool words;       // RFC 2047 encoded words are decoded
};
constexpr KeptField kKeptFields[] = {
    {"message-id", &MessageContext::message_id, true, false},
    {"date", &MessageContext::date, false, false},
    {"from", &MessageContext::from, false, true},
    {"subject", &MessageContext::subject, false, true},
};

// The kept field of that header name; null for any other.
const KeptField* FieldNamed(const char* name, std::size_t length) {
    for (const KeptField& kept : kKeptFields)
        if (SameAsciiWord(name, length, kept.name)) return &kept;
    return nullptr;
}

// Empties every kept field.
void ClearFields(MessageContext& context) {
    for (const KeptField& kept : kKeptFields) (context.*kept.field)[0] = '\0';
}

// The value without the white space around it.
void Trim(const char*& value, std::size_t& length) {
    while (length > 0 && IsMimeWhiteSpace(value[0])) {
        ++value;
        --length;
    }
    while (length > 0 && IsMimeWhiteSpace(value[length - 1])) --length;
}

// The length of the UTF-8 sequence at `p` (valid UTF-8, as the text
// buffers hold it), 1 for a byte that starts none.
std::size_t SequenceAt(const unsigned char* p, std::size_t left) {
    std::size_t need = p[0] < 0xC0 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
    return need <= left ? need : left;
}

// Copies the UTF-8 `text` into `field` (kMessageFieldCapacity bytes), each
// control character (C0, DEL, U+0080 to U+009F) a space and runs of spaces
// one, cut on a character boundary where it does not fit.
void StoreSafe(char* field, const char* text, std::size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t stored = 0;
    std::size_t i = 0;
    while (i < length) {
        std::size_t sequence = SequenceAt(p + i, length - i);
        bool control = (sequence == 1 && (p[i] < 0x20 || p[i] == 0x7F)) ||
                       (sequence == 2 && p[i] == 0xC2 && p[i + 1] <= 0x9F);
        if (control || p[i] == ' ') {
            if (stored > 0 && field[stored - 1] != ' ' && stored + 1 < kMessageFieldCapacity)
                field[stored++] = ' ';
            i += sequence;
            continue;
        }
        if (stored + sequence + 1 > kMessageFieldCapacity) break;
        std::memcpy(field + stored, text + i, sequence);
        stored += sequence;
        i += sequence;
    }
    while (stored > 0 && field[stored - 1] == ' ') --stored;
    field[stored] = '\0';
}

// The identifier of a Message-ID value: what its first angle brackets hold,
// or the whole value when it has none.
void TakeIdentifier(const char*& value, std::size_t& length) {
    const void* open = std::memchr(value, '<', length);
    if (!open) return;
    const char* start = static_cast<const char*>(open) + 1;
    std::size_t rest = length - static_cast<std::size_t>(start - value);
    const void* close = std::memchr(start, '>', rest);
    if (!close) return;
    value = start;
    length = static_cast<std::size_t>(static_cast<const char*>(close) - start);
}

}  // namespace

void MessageContextReset(MessageContext& context) {
    context.number = 0;
    context.offset = 0;
    ClearFields(context);
}

void BeginMessage(MessageContext& context, std::uint64_t offset) {
    ++context.number;
    context.offset = offset;
    ClearFields(context);
}

void NoteMessageField(MessageContext& context, const char* name, std::size_t name_length,
                      const char* value, std::size_t value_length) {
    const KeptField* kept = FieldNamed(name, name_length);
    if (!kept) return;
    char* field = context.*kept->field;
    if (field[0] != '\0') return;  // only the first of its name counts
    Trim(value, value_length);
    if (kept->identifier) {
        TakeIdentifier(value, value_length);
        Trim(value, value_length);
    }
    // Decoded into room for the longest field the reader gathers; what is
    // kept is cut afterwards, on a character boundary.
    static char decoded[kMimeFieldCapacity];
    TextBuffer text = MakeTextBuffer(decoded, sizeof decoded);
    if (kept->words) {
        TextAppendDecodedWords(text, value, value_length, app.mime.convert);
    } else {
        TextAppendUtf8(text, value, value_length);
    }
    // A buffer that overflowed may end inside a character: the last whole
    // one ends what is kept.
    std::size_t length = text.length;
    if (text.overflow) {
        while (length > 0 && (static_cast<unsigned char>(decoded[length - 1]) & 0xC0) == 0x80)
            --length;
        if (length > 0 && static_cast<unsigned char>(decoded[length - 1]) >= 0xC0) --length;
    }
    StoreSafe(field, decoded, length);
}
