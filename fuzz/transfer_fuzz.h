#pragma once

// The checks every transfer decoder's fuzz target makes. The input's first
// byte seeds how its lines are cut into pieces; the rest is the body. The
// body is decoded in whole lines, a byte a piece, and in pieces of random
// length (empty ones too): all three must give the same bytes and the same
// trace, every call must keep to its output room, and the whole output to
// `output_limit(body_length)`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "line_pieces.h"

template <typename State, typename Observe, typename Limit>
void CheckAnySplit(const TransferCalls<State>& calls, const std::uint8_t* data, std::size_t size,
                   Observe observe, Limit output_limit) {
    if (size == 0) return;
    std::uint32_t random = data[0] * 2654435761u + 1;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    static State state;
    FeedResult whole = FeedWholeLines(calls, state, body, observe);
    FUZZ_CHECK(whole.within_room, "a call wrote beyond its room");
    FUZZ_CHECK(whole.output.size() <= output_limit(body.size()), "more output than input allows");

    FeedResult bytes = FeedInPieces(
        calls, state, body, [](std::size_t) { return std::size_t{1}; }, observe);
    FUZZ_CHECK(bytes.within_room, "a call wrote beyond its room");
    FUZZ_CHECK(bytes.output == whole.output, "byte pieces decode differently");
    FUZZ_CHECK(bytes.trace == whole.trace, whole.trace.c_str());

    FeedResult cut = FeedInPieces(
        calls, state, body,
        [&random](std::size_t remaining) {
            random = random * 1103515245u + 12345u;
            return static_cast<std::size_t>((random >> 16) % (remaining + 2));
        },
        observe);
    FUZZ_CHECK(cut.within_room, "a call wrote beyond its room");
    FUZZ_CHECK(cut.output == whole.output, "random pieces decode differently");
    FUZZ_CHECK(cut.trace == whole.trace, whole.trace.c_str());
}

// Notes a value in a trace as its bytes: cheaper than text, and the fuzz
// targets only compare traces.
template <typename T>
void AppendRaw(std::string& trace, const T& value) {
    trace.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A name the decoder gives back: terminated within its buffer.
inline void CheckName(const char* name, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && name[length] != '\0') ++length;
    FUZZ_CHECK(length < capacity, "name not terminated within its buffer");
}
