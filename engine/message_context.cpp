#include "message_context.h"

#include <cstring>

#include "app_state.h"
#include "mime_chars.h"
#include "mime_part.h"
#include "mime_text.h"

namespace {

enum class ContextField { kMessageId, kDate, kFrom, kSubject, kOther };

ContextField FieldNamed(const char* name, std::size_t length) {
    if (SameAsciiWord(name, length, "message-id")) return ContextField::kMessageId;
    if (SameAsciiWord(name, length, "date")) return ContextField::kDate;
    if (SameAsciiWord(name, length, "from")) return ContextField::kFrom;
    if (SameAsciiWord(name, length, "subject")) return ContextField::kSubject;
    return ContextField::kOther;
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
    context.message_id[0] = context.date[0] = context.from[0] = context.subject[0] = '\0';
}

void BeginMessage(MessageContext& context, std::uint64_t offset) {
    ++context.number;
    context.offset = offset;
    context.message_id[0] = context.date[0] = context.from[0] = context.subject[0] = '\0';
}

void NoteMessageField(MessageContext& context, const char* name, std::size_t name_length,
                      const char* value, std::size_t value_length) {
    char* field = nullptr;
    ContextField which = FieldNamed(name, name_length);
    switch (which) {
        case ContextField::kMessageId:
            field = context.message_id;
            break;
        case ContextField::kDate:
            field = context.date;
            break;
        case ContextField::kFrom:
            field = context.from;
            break;
        case ContextField::kSubject:
            field = context.subject;
            break;
        case ContextField::kOther:
            return;
    }
    if (field[0] != '\0') return;  // only the first of its name counts
    Trim(value, value_length);
    if (which == ContextField::kMessageId) {
        TakeIdentifier(value, value_length);
        Trim(value, value_length);
    }
    // Decoded into room for the longest field the reader gathers; what is
    // kept is cut afterwards, on a character boundary.
    static char decoded[kMimeFieldCapacity];
    TextBuffer text = MakeTextBuffer(decoded, sizeof decoded);
    if (which == ContextField::kFrom || which == ContextField::kSubject) {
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
