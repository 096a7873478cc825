// Decodes standard input with one transfer decoder, in whole lines as the
// mail reader hands them on, to standard output: for comparing the decoders
// with another implementation (transfer_vs_python.py).
//
//   transfer_decode_tool qp|uu|yenc < body > decoded

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "line_pieces.h"
#include "transfer_traces.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s qp|uu|yenc < body\n", argv[0]);
        return 2;
    }
    std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    FeedResult result;
    if (std::strcmp(argv[1], "qp") == 0) {
        QpState state;
        result = FeedWholeLines(kQpCalls, state, body, ObserveNothing);
    } else if (std::strcmp(argv[1], "uu") == 0) {
        UuState state;
        result = FeedWholeLines(kUuCalls, state, body, ObserveNothing);
    } else if (std::strcmp(argv[1], "yenc") == 0) {
        YencState state;
        result = FeedWholeLines(kYencCalls, state, body, ObserveNothing);
    } else {
        std::fprintf(stderr, "%s: unknown decoder %s\n", argv[0], argv[1]);
        return 2;
    }
    std::fwrite(result.output.data(), 1, result.output.size(), stdout);
    return result.within_room ? 0 : 1;
}
