// FIXME: a placeholder until the message context keeps the fields; it only
// numbers the messages.
#include "message_context.h"

#include <cstring>

void MessageContextReset(MessageContext& context) {
    std::memset(&context, 0, sizeof context);
}

void BeginMessage(MessageContext& context, std::uint64_t offset) {
    std::uint64_t number = context.number + 1;
    MessageContextReset(context);
    context.number = number;
    context.offset = offset;
}

void NoteMessageField(MessageContext&, const char*, std::size_t, const char*, std::size_t) {}
