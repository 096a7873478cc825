// Times the engine alone on messages it builds itself: one base64 body of
// each size from a table, decoded by the fast and by the simple form, under
// the classic rules and (fast form) under the mail rules, and
// with host operations that do nothing or that read a clock in every pump,
// as the desktop program's throttled event poll does (a steady clock, the
// kernel's coarse clock, or a steady clock on every 64th pump). Prints the best of several runs,
// one line per size and kind:
//
//   body 256 MB   decode   1234 MB/s   (best of 10)
//
// Usage: engine_bench [--dir DIR] [--repeat N] [--sizes MB,MB,...] [--variant NAME]
//                     [--only kernel]
// DIR (default /dev/shm) takes the messages and the decoded files; NAME is
// the fast decoder's variant (avx512vbmi, avx2, ssse3,
// portable; default the best). --only kernel times the decoder alone, its
// host calls made: first on one small part (28 KB, as bench/many_parts.py's,
// hot in the caches; microseconds per part), then on each size's body.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "decoder_select.h"
#include "engine.h"
#include "input_stream.h"
#include "output_file.h"

namespace {

// What PumpOneMessage does in a run.
enum class PumpKind {
    kNothing,          // a host with no window (the command line)
    kClockPoll,        // reads a steady clock and looks at a message queue
    kCoarseClockPoll,  // the same with the kernel's coarse clock (as the desktop does)
    kCountedPoll,      // reads the steady clock only every 64th call
};

PumpKind pump_kind = PumpKind::kNothing;
std::chrono::steady_clock::time_point next_poll;
std::int64_t next_coarse_poll_ns = 0;
std::deque<int> queue;  // stays empty: nothing to dispatch
unsigned pump_calls = 0;
volatile unsigned polls = 0;

void Poll() {
    // Stands for asking the window system for events: rare, so it is cheap.
    polls = polls + 1;
    next_poll = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
}

std::int64_t CoarseNowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void ReportMessage(int id, const char* caption) {
    std::fprintf(stderr, "message %d: %s\n", id, caption);
}

bool AskSavePath(int, char*, std::size_t, const char*) {
    return true;
}
void ShowDecodingTitle(const char*) {}
void RestoreTitle() {}
void RepaintProgress(bool) {}

void PumpOneMessage() {
    switch (pump_kind) {
        case PumpKind::kNothing:
            return;
        case PumpKind::kClockPoll:
            if (std::chrono::steady_clock::now() >= next_poll) Poll();
            if (!queue.empty()) queue.pop_front();
            return;
        case PumpKind::kCoarseClockPoll:
            if (CoarseNowNs() >= next_coarse_poll_ns) {
                polls = polls + 1;
                next_coarse_poll_ns = CoarseNowNs() + 2000000;
            }
            if (!queue.empty()) queue.pop_front();
            return;
        case PumpKind::kCountedPoll:
            if ((++pump_calls & 63) == 0 && std::chrono::steady_clock::now() >= next_poll) Poll();
            if (!queue.empty()) queue.pop_front();
            return;
    }
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A mail message of about `size` bytes holding one JPEG body in lines of 76
// characters and CR LF, as mail programs write it.
std::string MakeMessage(std::size_t size) {
    std::string text =
        "From: bench@example.org\r\nMIME-Version: 1.0\r\n"
        "Content-Type: image/jpeg; name=\"photo.jpg\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n/9j/";
    text.reserve(size + 100);
    std::mt19937_64 rng(42);
    std::size_t column = 4;
    while (text.size() < size) {
        std::uint64_t r = rng();
        for (int i = 0; i < 10 && text.size() < size; ++i, r >>= 6) {
            text += kAlphabet[r & 63];
            if (++column == 76) {
                text += "\r\n";
                column = 0;
            }
        }
    }
    text += "\r\n--boundary--\r\n";
    return text;
}

// A message of about `size` bytes holding one part of the mail rules in
// `encoding` ("7bit" or "quoted-printable"): lines of 76 characters of text
// (with a "=3D" now and then in quoted-printable), as a CSV or a document
// is sent.
std::string MakeTextPart(std::size_t size, const char* encoding) {
    bool qp = std::strcmp(encoding, "quoted-printable") == 0;
    std::string text = std::string(
                           "From: bench@example.org\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                           "Content-Type: text/csv; name=\"data.csv\"\r\n"
                           "Content-Transfer-Encoding: ") +
                       encoding + "\r\n\r\n";
    text.reserve(size + 100);
    std::mt19937_64 rng(7);
    while (text.size() < size) {
        std::string line;
        while (line.size() < 74) {
            std::uint64_t r = rng();
            line += static_cast<char>('a' + r % 26);
            if (r % 13 == 0) line += qp ? "=3D" : ",";
        }
        text += line + (qp ? "=\r\n" : "\r\n");
    }
    text += "--b--\r\n";
    return text;
}

// An mbox of about `size` bytes of text-only messages: what a folder of
// letters without attachments holds, scanned for nothing to save.
// With `qp`, each letter is sent in quoted-printable (a "=3D" now and then).
std::string MakeTextMbox(std::size_t size, bool qp) {
    std::string text;
    text.reserve(size + 4096);
    std::mt19937_64 rng(9);
    for (int n = 0; text.size() < size; ++n) {
        text +=
            "From someone@example.org Thu Dec 24 00:00:00 2026\n"
            "From: someone@example.org\nSubject: letter " +
            std::to_string(n) + "\nContent-Type: text/plain; charset=utf-8\n" +
            (qp ? "Content-Transfer-Encoding: quoted-printable\n\n" : "\n");
        for (int line = 0; line < 40; ++line) {
            std::string words;
            while (words.size() < 70) {
                std::uint64_t r = rng();
                for (int i = 0; i < 1 + static_cast<int>(r % 9); ++i, r >>= 5)
                    words += static_cast<char>('a' + (r & 15));
                words += qp && r % 11 == 0 ? "=3D " : " ";
            }
            text += words + "\n";
        }
        text += "\n";
    }
    return text;
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

double RunOnce(const std::string& input, const std::string& output, std::int16_t rules,
               bool discard) {
    app = AppState{};
    app.rules = rules;
    app.discard_output = discard ? 1 : 0;
    auto start = std::chrono::steady_clock::now();
    RunFile(input.c_str());
    auto end = std::chrono::steady_clock::now();
    unlink(output.c_str());
    return std::chrono::duration<double>(end - start).count();
}

// Points the engine at `body`, held in memory with kInputSlack bytes of room
// past its end, to be decoded from its start into an output buffer that is
// never written.
void StartBodyInMemory(const std::string& body) {
    static unsigned char output[kOutputBlockSize + kOutputSlack];
    app.input.fd = -1;
    app.input.data = reinterpret_cast<const unsigned char*>(body.data());
    app.input.pos = 0;
    app.input.end = body.size() - kInputSlack;
    app.output.fd = -1;
    app.output.discard = 1;
    app.output.data = output;
    app.output.capacity = kOutputBlockSize;
    app.output.fill = 0;
    app.output.bytes = 0;
    app.bit_buffer = 0;
    app.bit_count = 0;
    app.char_count = 0;
    app.progress = 0;
    app.stop = 0;
}

// The decoder alone on a body held in memory, with its host calls: what the
// kernel itself does. Returns the seconds of one run over `body`.
double RunKernelOnce(const std::string& body) {
    app = AppState{};
    app.rules = kClassicRules;
    StartBodyInMemory(body);
    auto start = std::chrono::steady_clock::now();
    DecodeBase64Body();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// The same on a small body, `times` times over, as korvex-cli decodes a
// mail's part: the bar's step set from the message's size, and the calls of
// a front end that looks only at the bar and the abort (`progress_only`) or
// at everything. Returns the seconds per body.
double RunSmallKernel(const std::string& body, std::uint64_t message_size, bool progress_only,
                      int times) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
        app.rules = kMailRules;
        StartBodyInMemory(body);
        app.progress_step = message_size / kProgressDivisor;
        app.calls_see_progress_only = progress_only ? 1 : 0;
        DecodeBase64Body();
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count() / times;
}

struct Kind {
    const char* name;
    bool reference;
    PumpKind pump;
    std::int16_t rules = kClassicRules;
    bool discard = false;  // decode and count, write nothing: the decoder and the reads
};

const Kind kKinds[] = {
    {"decode", false, PumpKind::kNothing},
    // The kernel with its host calls, reading from the page cache, writing nothing.
    {"decode, no output", false, PumpKind::kNothing, kClassicRules, true},
    {"decode+clock-pump", false, PumpKind::kClockPoll},
    {"decode+coarse-pump", false, PumpKind::kCoarseClockPoll},
    {"decode+counted-pump", false, PumpKind::kCountedPoll},
    // korvex-cli's default rules on the same message.
    {"decode mail-rules", false, PumpKind::kNothing, kMailRules},
    {"reference", true, PumpKind::kNothing},
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/dev/shm";
    int repeat = 10;
    std::vector<std::size_t> sizes_mb = {1, 16, 64, 256};
    bool kernel_only = false;
    bool mail_only = false;
    const char* mail_body = "";  // with --only mail: the bodies whose name holds this
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0) {
            dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--variant") == 0) {
            if (!UseFastDecoderVariant(argv[i + 1])) {
                std::fprintf(stderr, "this processor cannot run the %s variant\n", argv[i + 1]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--only") == 0 && std::strcmp(argv[i + 1], "kernel") == 0) {
            kernel_only = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && std::strcmp(argv[i + 1], "mail") == 0) {
            mail_only = true;
        } else if (std::strcmp(argv[i], "--only") == 0 &&
                   std::strncmp(argv[i + 1], "mail:", 5) == 0) {
            mail_only = true;
            mail_body = argv[i + 1] + 5;
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            repeat = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes_mb.clear();
            for (const char* p = argv[i + 1]; *p;) {
                sizes_mb.push_back(std::strtoull(p, const_cast<char**>(&p), 10));
                if (*p == ',') ++p;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--dir DIR] [--repeat N] [--sizes MB,MB,...] [--variant NAME] "
                         "[--only kernel|mail|mail:NAME]\n",
                         argv[0]);
            return 2;
        }
    }
    if (repeat < 1) repeat = 1;
    std::string work = dir + "/korvex-engine-bench-" + std::to_string(getpid());
    std::string input = work + "/message.eml";
    std::string output = work + "/photo.jpg";
    if (std::system(("mkdir -p '" + work + "'").c_str()) != 0) return 1;

    std::printf("fast decoder variant: %s\n", FastDecoderVariant());
    if (kernel_only) {
        // A part of bench/many_parts.py's messages: 20 KB decoded, hot in
        // the cache, as each of many small parts is.
        std::string message = MakeMessage(28 * 1024);
        std::string body = message.substr(message.find("\r\n\r\n") + 4);
        body.append(kInputSlack, '\0');
        UseReferenceDecoder(false);
        pump_kind = PumpKind::kNothing;
        for (bool progress_only : {true, false}) {
            app = AppState{};
            std::vector<double> runs;
            for (int r = 0; r < repeat; ++r)
                runs.push_back(RunSmallKernel(body, message.size(), progress_only, 2000));
            std::sort(runs.begin(), runs.end());
            double bytes = static_cast<double>(body.size() - kInputSlack);
            std::printf(
                "body 28 KB   kernel, %-13s %6.2f us  %5.0f MB/s   (median of %d; best %.2f us)\n",
                progress_only ? "bar calls" : "full calls", runs[runs.size() / 2] * 1e6,
                bytes / runs[runs.size() / 2] / 1e6, repeat, runs.front() * 1e6);
        }
    }
    for (std::size_t mb : sizes_mb) {
        if (mail_only) break;
        std::size_t size = mb << 20;
        if (!WriteFile(input, MakeMessage(size))) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
        {
            std::string message = MakeMessage(size);
            std::string body = message.substr(message.find("\r\n\r\n") + 4);
            body.append(kInputSlack, '\0');
            UseReferenceDecoder(false);
            pump_kind = PumpKind::kNothing;
            std::vector<double> runs;
            runs.reserve(static_cast<std::size_t>(repeat));
            for (int r = 0; r < repeat; ++r) runs.push_back(RunKernelOnce(body));
            std::sort(runs.begin(), runs.end());
            double bytes = static_cast<double>(body.size() - kInputSlack);
            std::printf("body %zu MB   %-20s %7.0f MB/s   (median of %d; best %.0f MB/s)\n", mb,
                        "kernel, in memory", bytes / runs[runs.size() / 2] / 1e6, repeat,
                        bytes / runs.front() / 1e6);
        }
        if (kernel_only) continue;
        double decode_best = 0;
        for (const Kind& kind : kKinds) {
            // The simple form is slow: fewer runs of it on large bodies.
            int runs = kind.reference && mb > 16 ? (repeat < 3 ? repeat : 3) : repeat;
            UseReferenceDecoder(kind.reference);
            pump_kind = kind.pump;
            double best = 1e30;
            for (int r = 0; r < runs; ++r) {
                double seconds = RunOnce(input, output, kind.rules, kind.discard);
                if (seconds < best) best = seconds;
            }
            bool plain =
                kind.pump == PumpKind::kNothing && kind.rules == kClassicRules && !kind.discard;
            if (plain && !kind.reference) decode_best = best;
            double rate = static_cast<double>(size) / best / 1e6;
            std::printf("body %zu MB   %-20s %7.0f MB/s   (best of %d)", mb, kind.name, rate, runs);
            if (!plain && !kind.reference)
                std::printf("   %.2fx the decode time", best / decode_best);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    // The mail rules' other bodies, and a folder with nothing to save.
    pump_kind = PumpKind::kNothing;
    UseReferenceDecoder(false);
    const struct {
        const char* name;
        std::string (*make)(std::size_t);
        std::int16_t rules;
    } kMailBodies[] = {
        {"7bit part", [](std::size_t size) { return MakeTextPart(size, "7bit"); }, kMailRules},
        {"quoted-printable part",
         [](std::size_t size) { return MakeTextPart(size, "quoted-printable"); }, kMailRules},
        {"text-only mbox mail", [](std::size_t size) { return MakeTextMbox(size, false); },
         kMailRules},
        {"text-only mbox classic", [](std::size_t size) { return MakeTextMbox(size, false); },
         kClassicRules},
        {"text-only mbox, quoted-printable",
         [](std::size_t size) { return MakeTextMbox(size, true); }, kMailRules},
    };
    for (std::size_t mb : sizes_mb) {
        if (kernel_only) break;
        std::size_t size = mb << 20;
        for (const auto& body : kMailBodies) {
            if (std::strstr(body.name, mail_body) == nullptr) continue;
            if (!WriteFile(input, body.make(size))) return 1;
            std::vector<double> runs;
            runs.reserve(static_cast<std::size_t>(repeat));
            for (int r = 0; r < repeat; ++r)
                runs.push_back(RunOnce(input, work + "/data.csv", body.rules, false));
            std::sort(runs.begin(), runs.end());
            double bytes = static_cast<double>(size);
            std::printf("body %zu MB   %-24s %7.0f MB/s   (median of %d; best %.0f MB/s)\n", mb,
                        body.name, bytes / runs[runs.size() / 2] / 1e6, repeat,
                        bytes / runs.front() / 1e6);
            std::fflush(stdout);
        }
    }
    unlink(input.c_str());
    rmdir(work.c_str());
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld KiB (the message is built in memory)\n", usage.ru_maxrss);
    return 0;
}
