// Times the transfer decoders alone on bodies built in memory: each body is
// split into lines first (the mail reader's work, not timed), then every
// line is handed to the decoder as one piece with its line end, as the
// reader does with lines shorter than its buffer. Prints the best of several
// runs, in MB/s of encoded input, one line per body:
//
//   qp text       64 MB   decode   1234 MB/s   (best of 10)
//
// Usage: transfer_bench [--repeat N] [--mb MB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line_pieces.h"
#include "transfer_decoders.h"
#include "transfer_encoders.h"

namespace {

int repeat = 10;
std::size_t body_megabytes = 64;

// Mail text: words of plain ASCII, a non-ASCII letter (two bytes of UTF-8)
// in one word of `accent_every`, lines of about 70 characters.
std::string MailText(std::size_t size, unsigned accent_every) {
    static const char* const kWords[] = {"the",  "report",  "attached", "for",   "quarter",
                                         "with", "figures", "and",      "notes", "please",
                                         "see",  "below",   "regards",  "team",  "meeting"};
    std::mt19937 random(1);
    std::string text;
    std::size_t column = 0;
    while (text.size() < size) {
        std::string word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
        if (accent_every && random() % accent_every == 0) word += "\xc3\xa4";
        if (column + word.size() > 70) {
            text += '\n';
            column = 0;
        } else if (column > 0) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text + '\n';
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(2);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

template <typename State>
void Time(const char* what, const TransferCalls<State>& calls, const std::string& body) {
    std::vector<BodyLine> lines = SplitBodyLines(body);
    std::vector<char> out(body.size() + lines.size() * kTransferOutputSlack);
    double best = 0;
    std::size_t produced = 0;
    for (int run = 0; run < repeat; ++run) {
        State state;
        calls.reset(state);
        char* to = out.data();
        auto start = std::chrono::steady_clock::now();
        for (const BodyLine& line : lines)
            to += calls.decode(state, body.data() + line.start, line.length, line.end, to);
        to += calls.finish(state, to);
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        double rate = static_cast<double>(body.size()) / 1e6 / seconds.count();
        if (rate > best) best = rate;
        produced = static_cast<std::size_t>(to - out.data());
    }
    std::printf("%-14s %4zu MB   decode %6.0f MB/s   (best of %d; %zu MB out, %.1f bytes a line)\n",
                what, body.size() >> 20, best, repeat, produced >> 20,
                static_cast<double>(body.size()) / static_cast<double>(lines.size()));
}

void TimeDashScan(const std::string& body) {
    double best = 0;
    std::size_t found = 0;
    for (int run = 0; run < repeat; ++run) {
        found = 0;
        auto start = std::chrono::steady_clock::now();
        std::size_t at = 0;
        bool line_start = true;
        while (at < body.size()) {
            std::size_t hit = FindDashLineStart(body.data() + at, body.size() - at, line_start);
            if (hit == body.size() - at) break;
            ++found;
            at += hit + 1;
            line_start = false;
        }
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        double rate = static_cast<double>(body.size()) / 1e6 / seconds.count();
        if (rate > best) best = rate;
    }
    std::printf("%-14s %4zu MB   scan   %6.0f MB/s   (best of %d; %zu line starts)\n",
                "raw -- scan", body.size() >> 20, best, repeat, found);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeat") == 0) {
            repeat = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--mb") == 0) {
            body_megabytes = static_cast<std::size_t>(std::atoll(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: %s [--repeat N] [--mb MB]\n", argv[0]);
            return 2;
        }
    }
    std::size_t size = body_megabytes << 20;
    const TransferCalls<QpState> qp = {QpReset, QpDecode, QpFinish};
    const TransferCalls<UuState> uu = {UuReset, UuDecode, UuFinish};
    const TransferCalls<YencState> yenc = {YencReset, YencDecode, YencFinish};

    std::string english = MailText(size, 0);
    Time("qp english", qp, QpEncode(english));
    Time("qp german", qp, QpEncode(MailText(size, 8)));
    Time("qp binary", qp, QpEncode(RandomBytes(size / 3)));
    std::string binary = RandomBytes(size * 3 / 4);
    Time("uuencode", uu, UuEncode(binary, "data.bin"));
    Time("yenc", yenc, YencEncode(binary, "data.bin"));
    TimeDashScan(english);
    return 0;
}
