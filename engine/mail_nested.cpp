// Enclosed messages and text bodies in base64 or quoted-printable, read as
// nested inputs.
//
// The part's body is decoded line by line, as the body loops read it, into
// an unnamed temporary file, and a boundary line of the reader's own
// (kEnclosedEnd, the only boundary of the nested input) is written after
// it: every body inside the decoded message then ends at a boundary line
// as in any multipart, never at the end of the input, and the reader knows
// the message has ended when it reads that line. Decoded text that forges
// the line only ends the message early.

#include "mail_nested.h"

#include <unistd.h>

#include <cstring>

#include "base64_rules.h"
#include "engine.h"
#include "mail_lines.h"
#include "system_calls.h"

namespace {

constexpr char kEnclosedEnd[] = "korvex=_end-of-enclosed-message_=";

// The decoded bytes are written in blocks of this size.
constexpr std::size_t kDecodedBlock = 1 << 16;

// Where the outer reader was.
struct OuterInput {
    InputStream input;
    MailScan scan;
    std::uint64_t resume;  // the start of the line that ended the part
    std::size_t boundary_count;
    std::size_t boundary_length[kMimeBoundaryDepth];
    std::uint8_t boundary_digest[kMimeBoundaryDepth];
    char boundaries[kMimeBoundaryDepth][kMimeBoundaryCapacity];
};

OuterInput outer[kEnclosedDepth];
int depth = 0;

struct DecodedFile {
    int fd;
    SystemError error;  // the write that failed, if one did
    std::size_t held;
    char bytes[kDecodedBlock];
};
DecodedFile decoded;

// A text body's decoded text looked over, before any file is made for it,
// for a line that begins a block pasted into it: "begin " (uuencode),
// "begin-" (begin-base64) or "=ybegin".
constexpr std::size_t kBlockStartLength = 7;
struct BlockLook {
    bool active;
    bool found;
    std::size_t prefix_length;  // bytes of the current line's start gathered
    char prefix[kBlockStartLength];
};
BlockLook look;

void Look(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length && !look.found; ++i) {
        char c = bytes[i];
        if (c == '\n' || c == '\r') {
            look.prefix_length = 0;
            continue;
        }
        if (look.prefix_length == kBlockStartLength) continue;
        look.prefix[look.prefix_length++] = c;
        if (look.prefix_length == 6 && std::memcmp(look.prefix, "begin", 5) == 0 &&
            (c == ' ' || c == '-'))
            look.found = true;
        if (look.prefix_length == 7 && std::memcmp(look.prefix, "=ybegin", 7) == 0)
            look.found = true;
    }
}

void Put(const char* bytes, std::size_t length) {
    if (look.active) {
        Look(bytes, length);
        return;
    }
    while (length > 0 && !Failed(decoded.error)) {
        std::size_t room = sizeof decoded.bytes - decoded.held;
        std::size_t take = length < room ? length : room;
        std::memcpy(decoded.bytes + decoded.held, bytes, take);
        decoded.held += take;
        bytes += take;
        length -= take;
        if (decoded.held == sizeof decoded.bytes) {
            decoded.error = WriteAll(decoded.fd, decoded.bytes, decoded.held);
            decoded.held = 0;
        }
    }
}

// base64 as a mail reader reads a message body: every character outside
// the alphabet (pads included) is passed over.
std::size_t DecodeBase64Piece(Base64Bits& run, const char* in, std::size_t n, char* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int value = Base64Value(static_cast<unsigned char>(in[i]));
        unsigned char byte = 0;
        if (value >= 0 && Base64AddValue(run, value, byte))
            out[written++] = static_cast<char>(byte);
    }
    return written;
}

// Decodes the body at the input's position into decoded.fd, up to the
// boundary line or mbox separator that ends the part (the input is left at
// its start) or the end of the input.
void DecodeBody(MimeEncoding encoding) {
    char piece[kLinePieceCapacity];
    char out[TransferOutputRoom(kLinePieceCapacity)];
    QpState qp;
    QpReset(qp);
    Base64Bits run{0, 0};
    bool whole = true;  // the piece starts a line
    for (;;) {
        std::uint64_t line_start = InputTell(app.input);
        LinePiece line = ReadLinePiece(piece, sizeof piece);
        if (!line.any || app.input.read_failed || RunAborted() || look.found) break;
        if (whole) {
            std::size_t boundary_depth = 0;
            bool closing = false;
            if (BreakOfLine(piece, line.length, line.ended, boundary_depth, closing) !=
                LineBreak::kNone) {
                InputSeek(app.input, line_start);
                break;
            }
            app.mail_scan.previous_blank = line.ended && line.length == 0 ? 1 : 0;
        }
        std::size_t length = encoding == MimeEncoding::kBase64
                                 ? DecodeBase64Piece(run, piece, line.length, out)
                                 : QpDecode(qp, piece, line.length, line.end, out);
        Put(out, length);
        whole = line.ended;
    }
    if (encoding == MimeEncoding::kQuotedPrintable) Put(out, QpFinish(qp, out));
}

}  // namespace

namespace {

// Decodes the part and reads it in place of the outer input, from
// `first_state` on.
bool EnterDecoded(MimeEncoding encoding, MailState first_state) {
    if (depth == kEnclosedDepth) return false;
    std::uint64_t body = InputTell(app.input);
    // Without a file to decode into, or when writing it fails, the enclosed
    // message is saved whole instead, as one nested too deep is: nothing is
    // lost, so the failure has nothing to report.
    decoded.fd = OpenUnnamedTemporaryFile().value;
    if (decoded.fd < 0) return false;
    decoded.error = kNoError;
    decoded.held = 0;
    DecodeBody(encoding);
    Put("\n--", 3);
    Put(kEnclosedEnd, sizeof kEnclosedEnd - 1);
    Put("--\n", 3);
    if (!Failed(decoded.error) && decoded.held > 0)
        decoded.error = WriteAll(decoded.fd, decoded.bytes, decoded.held);
    if (Failed(decoded.error) || app.input.read_failed || RunAborted() ||
        Sys().lseek(decoded.fd, 0, SEEK_SET) != 0) {
        CloseFile(decoded.fd);
        InputSeek(app.input, body);
        return false;
    }

    OuterInput& level = outer[depth];
    level.resume = InputTell(app.input);
    level.scan = app.mail_scan;
    level.boundary_count = app.mime.boundary_count;
    std::memcpy(level.boundary_length, app.mime.boundary_length, sizeof level.boundary_length);
    std::memcpy(level.boundary_digest, app.mime.boundary_digest, sizeof level.boundary_digest);
    std::memcpy(level.boundaries, app.mime.boundaries, sizeof level.boundaries);
    level.input = app.input;
    if (!InputAdopt(app.input, decoded.fd)) {
        app.input = level.input;
        InputSeek(app.input, body);
        return false;
    }
    ++depth;
    MimePartReset(app.mime);
    MimePushBoundary(app.mime, kEnclosedEnd, sizeof kEnclosedEnd - 1, false);
    app.mail_scan = MailScan{};
    app.mail_scan.seen_line = 1;
    app.mail_scan.state = first_state;
    return true;
}

}  // namespace

bool EnterEnclosedMessage(MimeEncoding encoding) {
    return EnterDecoded(encoding, MailState::kHeader);
}

bool EnterDecodedText(MimeEncoding encoding) {
    return EnterDecoded(encoding, MailState::kText);
}

bool DecodedTextBeginsBlock(MimeEncoding encoding) {
    std::uint64_t body = InputTell(app.input);
    std::uint8_t previous_blank = app.mail_scan.previous_blank;
    look = BlockLook{true, false, 0, {}};
    DecodeBody(encoding);
    bool found = look.found;
    look = BlockLook{};
    InputSeek(app.input, body);
    app.mail_scan.previous_blank = previous_blank;
    return found && !app.input.read_failed && !RunAborted();
}

int EnclosedDepth() {
    return depth;
}

bool IsEnclosedEnd(std::size_t boundary_depth) {
    return depth > 0 && boundary_depth >= 1 &&
           app.mime.boundary_length[boundary_depth - 1] == sizeof kEnclosedEnd - 1 &&
           std::memcmp(app.mime.boundaries[boundary_depth - 1], kEnclosedEnd,
                       sizeof kEnclosedEnd - 1) == 0;
}

void LeaveEnclosedMessage() {
    if (depth == 0) return;
    InputClose(app.input);
    OuterInput& level = outer[--depth];
    app.input = level.input;
    // Its blocks were overwritten: it is read again from the resume point.
    app.input.pos = app.input.end = 0;
    app.input.data_offset = level.resume;
    app.mail_scan = level.scan;
    app.mail_scan.state = MailState::kSkip;
    app.mail_scan.mid_line = 0;
    app.mime.boundary_count = level.boundary_count;
    std::memcpy(app.mime.boundary_length, level.boundary_length, sizeof level.boundary_length);
    std::memcpy(app.mime.boundary_digest, level.boundary_digest, sizeof level.boundary_digest);
    std::memcpy(app.mime.boundaries, level.boundaries, sizeof level.boundaries);
    MimeHeaderStart(app.mime);
}

void CloseEnclosedInputs() {
    while (depth > 0) {
        InputStream& held = outer[--depth].input;
        if (held.is_open) InputClose(held);
    }
}
