#pragma once

// Feeds a body to a transfer decoder the way the mail reader does: split
// into lines at LF, CR LF, lone CR and CR CR LF, each line in pieces. The
// tests, the fuzz targets and the benchmark share it, so that they all see
// the decoders through the same calls.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer_decoders.h"

struct BodyLine {
    std::size_t start;
    std::size_t length;
    LineEnd end;  // kNone for a last line without a line end
};

inline std::vector<BodyLine> SplitBodyLines(std::string_view body) {
    std::vector<BodyLine> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < body.size()) {
        char c = body[at];
        if (c != '\n' && c != '\r') {
            ++at;
            continue;
        }
        LineEnd end = LineEnd::kLf;
        std::size_t end_length = 1;
        if (c == '\r') {
            end = LineEnd::kCr;
            if (at + 1 < body.size() && body[at + 1] == '\n') {
                end = LineEnd::kCrLf;
                end_length = 2;
            } else if (at + 2 < body.size() && body[at + 1] == '\r' && body[at + 2] == '\n') {
                end = LineEnd::kCrCrLf;
                end_length = 3;
            }
        }
        lines.push_back({start, at - start, end});
        at += end_length;
        start = at;
    }
    if (start < body.size()) lines.push_back({start, body.size() - start, LineEnd::kNone});
    return lines;
}

// A decoder's calls, for the feeders below.
template <typename State>
struct TransferCalls {
    void (*reset)(State&);
    std::size_t (*decode)(State&, const char*, std::size_t, LineEnd, char*);
    std::size_t (*finish)(State&, char*);
};

// The outcome of one feeding: the decoded bytes, whether every call kept to
// its output room, and what `observe` recorded.
struct FeedResult {
    std::string output;
    bool within_room = true;
    std::string trace;
};

// Feeds `body`, cutting each line into pieces of the lengths `cut(remaining)`
// returns (0: an empty piece, then at least one byte; at least the rest: the
// whole rest). After each line's last piece and after the finish call,
// `observe(state, trace)` may note the state. Each call writes into the end
// of a heap block of exactly its room, so a write beyond it is caught by
// the address sanitizer as well as by the check.
template <typename State, typename Cut, typename Observe>
FeedResult FeedInPieces(const TransferCalls<State>& calls, State& state, std::string_view body,
                        Cut cut, Observe observe) {
    FeedResult result;
    result.output.reserve(body.size());
    const std::vector<BodyLine> lines = SplitBodyLines(body);
    std::size_t longest = 0;
    for (const BodyLine& line : lines) longest = std::max(longest, line.length);
    std::size_t capacity = TransferOutputRoom(longest);
    std::unique_ptr<char[]> block(new char[capacity]);

    auto run = [&](std::size_t room, auto call) {
        std::size_t written = call(block.get() + capacity - room);
        if (written > room) {
            result.within_room = false;
            written = room;
        }
        result.output.append(block.get() + capacity - room, written);
    };

    calls.reset(state);
    for (const BodyLine& line : lines) {
        std::size_t at = 0;
        bool last_empty = false;
        for (;;) {
            std::size_t remaining = line.length - at;
            std::size_t piece = std::min(cut(remaining), remaining);
            bool empty_piece = piece == 0 && remaining > 0 && !last_empty;
            if (piece == 0 && remaining > 0 && !empty_piece) piece = 1;
            bool last = at + piece == line.length && !empty_piece;
            LineEnd end = last ? line.end : LineEnd::kNone;
            const char* in = body.data() + line.start + at;
            run(TransferOutputRoom(piece),
                [&](char* out) { return calls.decode(state, in, piece, end, out); });
            at += piece;
            last_empty = empty_piece;
            if (last) break;
        }
        observe(state, result.trace);
    }
    run(kTransferOutputSlack, [&](char* out) { return calls.finish(state, out); });
    observe(state, result.trace);
    return result;
}

// Whole lines, each in one piece.
template <typename State, typename Observe>
FeedResult FeedWholeLines(const TransferCalls<State>& calls, State& state, std::string_view body,
                          Observe observe) {
    return FeedInPieces(
        calls, state, body, [](std::size_t remaining) { return remaining; }, observe);
}

// An observer that notes nothing.
constexpr auto ObserveNothing = [](const auto&, std::string&) {};
