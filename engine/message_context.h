#pragma once

#include <cstddef>
#include <cstdint>

// What the message being read says of itself, kept for a front end's
// reports: which message of the input it is and its top-level Date, From,
// Subject and Message-ID. The mail reader calls BeginMessage where a message
// starts (the input's first line; in an mbox each "From " separator) and
// NoteMessageField for every field of that message's own top-level header
// (not those of parts or of enclosed messages), with its folded lines
// joined. The classic rules call neither: the context stays empty.

// Each field keeps at most this many bytes of UTF-8 with the terminator; a
// longer one is cut on a character boundary.
constexpr std::size_t kMessageFieldCapacity = 512;

struct MessageContext {
    std::uint64_t number;  // 1-based number of the message in its input; 0: none yet
    std::uint64_t offset;  // byte offset in the input of the message's first line
    char message_id[kMessageFieldCapacity];  // without the angle brackets
    char date[kMessageFieldCapacity];
    char from[kMessageFieldCapacity];     // RFC 2047 decoded
    char subject[kMessageFieldCapacity];  // RFC 2047 decoded
};

// Starts afresh for a new input: no message yet.
void MessageContextReset(MessageContext& context);

// A message begins at byte `offset` of the input: its number is the next one
// and its fields are cleared.
void BeginMessage(MessageContext& context, std::uint64_t offset);

// One field of the message's top-level header, unfolded (`name` without its
// colon, `value` as written after it). Only the first Date, From, Subject and
// Message-ID are kept, decoded and made safe; other names are ignored.
void NoteMessageField(MessageContext& context, const char* name, std::size_t name_length,
                      const char* value, std::size_t value_length);
