// The mail scanner. It reads the input line by line (a line ends at LF,
// CR LF or a lone CR; a long line comes in pieces), hands every line outside
// the bodies it decodes to the MIME part tracker, and starts a body only at
// a candidate line: a whole line of base64 characters (trailing blanks
// allowed) whose previous line is not a base64 data line, in a part that
// does not forbid bodies, whose run decodes to at least kShortestBody bytes
// of a chosen kind.

#include "mail_scanner.h"

#include <cstring>

#include "base64_rules.h"
#include "engine.h"
#include "file_run_end.h"
#include "part_steps.h"

namespace {

// Lines reach the MIME part tracker in pieces of at most this many bytes.
constexpr std::size_t kPieceCapacity = 1024;

// A run that decodes to fewer bytes starts no body.
constexpr std::size_t kShortestBody = 12;

// A previous data line with at least this many values hides the candidate
// line after it, whatever its length.
constexpr std::uint64_t kDataLineValues = 40;

// The look-ahead that decides a kind reads at most this many bytes.
constexpr std::size_t kLookAheadLimit = 1 << 16;

// Counts of values are capped here.
constexpr std::uint64_t kManyValues = UINT64_MAX / 2;

// What a byte is to a line's shape: a base64 value, a pad, a blank, or
// anything else (which includes a byte with its high bit set: a mail line
// of base64 is plain ASCII).
enum ShapeClass : unsigned char { kValueByte, kPadByte, kBlankByte, kOtherByte };

struct ShapeTable {
    unsigned char of[256];
    constexpr ShapeTable() : of{} {
        for (int byte = 0; byte < 256; ++byte) {
            int value = Base64Value(byte);
            of[byte] = byte >= 0x80                  ? kOtherByte
                       : byte == ' ' || byte == '\t' ? kBlankByte
                       : value >= 0                  ? kValueByte
                       : value == kPadValue          ? kPadByte
                                                     : kOtherByte;
        }
    }
};
constexpr ShapeTable kShape;

// What a line holds, gathered byte by byte over its pieces.
struct LineShape {
    bool base64_only;      // alphabet and '=' only, then blanks only
    bool in_blanks;        // the trailing blanks have begun
    std::uint64_t values;  // alphabet characters that are not '='
};

void AddToShape(LineShape& shape, const char* bytes, std::size_t length) {
    std::uint64_t values = 0;
    for (std::size_t i = 0; i < length && shape.base64_only; ++i) {
        unsigned char cls = kShape.of[static_cast<unsigned char>(bytes[i])];
        if (cls == kBlankByte) {
            shape.in_blanks = true;
        } else if (shape.in_blanks || cls == kOtherByte) {
            shape.base64_only = false;
        } else if (cls == kValueByte) {
            ++values;
        }
    }
    shape.values = shape.values < kManyValues - values ? shape.values + values : kManyValues;
}

// Reads one piece of a line into `piece`: its bytes up to the line end (LF,
// CR LF or a lone CR), which is taken but not stored, or up to `capacity`
// bytes. `ended` tells whether the line ended (the end of the input ends
// it too). The number of bytes stored; `any` is false at the end of input.
std::size_t ReadPiece(char* piece, std::size_t capacity, bool& ended, bool& any) {
    InputStream& in = app.input;
    std::size_t stored = 0;
    ended = false;
    any = false;
    while (stored < capacity) {
        if (in.pos == in.end && !InputRefill(in)) {
            ended = any;
            break;
        }
        any = true;
        // The bytes up to the first line end in the buffer, as many as fit.
        const unsigned char* from = in.data + in.pos;
        std::size_t take = in.end - in.pos;
        if (take > capacity - stored) take = capacity - stored;
        const void* lf = std::memchr(from, '\n', take);
        std::size_t span =
            lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - from) : take;
        const void* cr = std::memchr(from, '\r', span);
        if (cr) span = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - from);
        std::memcpy(piece + stored, from, span);
        stored += span;
        in.pos += span;
        if (span == take) continue;
        // A line end: LF, CR LF or a lone CR.
        unsigned char byte = in.data[in.pos++];
        ended = true;
        if (byte == '\r' && (in.pos != in.end || InputRefill(in)) && in.data[in.pos] == '\n')
            ++in.pos;
        break;
    }
    return stored;
}

// Decodes, from the input's position, the first bytes of the run the way
// the body decoder would under the mail rules (a pad ends it, blanks before
// a line end are skipped), into `bytes` (at most `capacity`). The input
// stays where the look-ahead ended: the caller goes back.
std::size_t DecodeAhead(unsigned char* bytes, std::size_t capacity) {
    std::uint32_t bits = 0;
    int bit_count = 0;
    std::size_t decoded = 0;
    std::size_t read = 0;
    bool blanks = false;  // blanks read since the last significant character
    while (decoded < capacity && read < kLookAheadLimit) {
        int byte = InputGetByte(app.input);
        ++read;
        if (byte < 0) break;
        if (blanks) {
            if (byte == '\n' || byte == '\r') {
                blanks = false;
                continue;
            }
            if ((byte & 0x7F) == ' ' || IsSkippedByte(byte)) continue;
            break;
        }
        if (IsSkippedByte(byte)) continue;
        if ((byte & 0x7F) == ' ') {
            blanks = true;
            continue;
        }
        int value = Base64Value(byte);
        if (value < 0) break;  // a pad or a terminator ends the run
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes[decoded++] = static_cast<unsigned char>(bits >> bit_count);
        }
    }
    return decoded;
}

// Whether the character before the input's position ends a line: a body
// that ended on a terminator leaves the scan at the terminator.
bool AtLineStart() {
    std::uint64_t position = InputTell(app.input);
    if (position == 0) return true;
    int before;
    if (app.input.pos > 0) {
        before = app.input.data[app.input.pos - 1];
    } else {
        InputSeek(app.input, position - 1);
        before = InputGetByte(app.input);
    }
    return before == '\n' || before == '\r';
}

// ---- The message context: where each message of the input begins and the
// fields of its own header, for the front ends' reports. An input whose
// first line is an mbox "From " line is an mbox: a "From " line after an
// empty line outside a header begins its next message, whose header is then
// read afresh.

struct ContextScan {
    bool started;              // the input's first line was seen
    bool mbox;                 // ... and it was a "From " line
    bool in_header;            // lines belong to the message's own header
    bool mid_line;             // the last piece fed did not end its line
    bool previous_empty;       // the last line fed was empty
    std::uint64_t line_start;  // where the line being read begins
    std::size_t name_length;   // the field being gathered (0: none)
    std::size_t value_length;
    char name[32];
    char value[kMimeFieldCapacity];
};
ContextScan context_scan;

void FinishContextField() {
    ContextScan& c = context_scan;
    if (c.name_length != 0)
        NoteMessageField(app.message, c.name, c.name_length, c.value, c.value_length);
    c.name_length = 0;
}

void AppendContextValue(const char* text, std::size_t length) {
    ContextScan& c = context_scan;
    if (c.name_length == 0) return;
    std::size_t room = sizeof c.value - c.value_length;
    if (length > room) length = room;
    std::memcpy(c.value + c.value_length, text, length);
    c.value_length += length;
}

// Before the MIME tracker sees a line's first piece: a message may begin.
void ContextLineStarts(const char* piece, std::size_t length) {
    ContextScan& c = context_scan;
    bool from_line = length >= 5 && std::memcmp(piece, "From ", 5) == 0;
    if (c.started && !(c.mbox && from_line && c.previous_empty && !c.in_header)) return;
    if (c.started) MimePartReset(app.mime);
    c.mbox = c.mbox || (!c.started && from_line);
    c.started = true;
    c.in_header = true;
    c.name_length = 0;
    BeginMessage(app.message, c.line_start);
}

// After it: a field of the message's header gathered, or the header over.
void ContextLineFed(const char* piece, std::size_t length, bool complete, MimeLine kind) {
    ContextScan& c = context_scan;
    bool line_start = !c.mid_line;
    c.mid_line = !complete;
    if (complete) c.previous_empty = line_start && length == 0;
    if (!c.in_header) return;
    if (!line_start ||
        (kind == MimeLine::kHeader && length > 0 && (piece[0] == ' ' || piece[0] == '\t'))) {
        AppendContextValue(piece, length);
        return;
    }
    FinishContextField();
    if (kind != MimeLine::kHeader) {
        c.in_header = false;
        return;
    }
    const void* colon = std::memchr(piece, ':', length);
    if (!colon) return;
    std::size_t name_length = static_cast<std::size_t>(static_cast<const char*>(colon) - piece);
    // The mbox "From " line, whose time holds colons, is no field.
    if (name_length == 0 || name_length > sizeof c.name || std::memchr(piece, ' ', name_length))
        return;
    std::memcpy(c.name, piece, name_length);
    c.name_length = name_length;
    c.value_length = 0;
    AppendContextValue(piece + name_length + 1, length - name_length - 1);
}

// ---- End of the message context.

void Feed(const char* piece, std::size_t length, bool complete) {
    if (!context_scan.mid_line) ContextLineStarts(piece, length);
    MimeLine kind = MimePartFeedLine(app.mime, piece, length, complete);
    ContextLineFed(piece, length, complete, kind);
}

// The named base64 part whose run starts no body is reported, once.
void ReportSkippedPart(int kind, bool long_enough) {
    const char* name = MimePartName(app.mime);
    if (!MimePartIsNamedBase64(app.mime) || name[0] == '\0') return;
    app.part_kind = static_cast<std::int16_t>(long_enough ? kind : 0);
    bool known = long_enough && kind != 0;
    ReportMessage(known ? IDS_PART_SKIPPED_NOT_CHOSEN : IDS_PART_SKIPPED_UNRECOGNISED, name);
    MimePartForgetName(app.mime);
    app.part_kind = 0;
}

// The kind of body a candidate line at `line_start` starts, or 0; reports a
// named part it does not start. The input is left at `line_start`.
int KindOfRun(std::uint64_t line_start) {
    InputSeek(app.input, line_start);
    unsigned char bytes[kMagicBytesNeeded];
    std::size_t decoded = DecodeAhead(bytes, sizeof bytes);
    InputSeek(app.input, line_start);
    bool long_enough = decoded >= kShortestBody;
    int kind = long_enough ? MatchKind(bytes, decoded) : 0;
    if (kind != 0 && (app.kinds_not_chosen & KindBit(kind)) == 0) return kind;
    ReportSkippedPart(kind, long_enough);
    return 0;
}

// Saves the body that starts at the input's position.
void DecodePart(int kind) {
    PartProposal proposal;
    StartProposal(proposal);
    const char* name = MimePartName(app.mime);
    if (name[0] != '\0') {
        // The whole name, made safe by the tracker; its extension is its own.
        ProposeName(proposal, name, "");
        MimePartForgetName(app.mime);
    } else {
        ProposeName(proposal, proposal.input.base_name, KindOf(kind).extension);
    }
    app.part_kind = static_cast<std::int16_t>(kind);
    char chosen_path[kProposalCapacity];
    if (!AskAndOpenOutput(KindOf(kind).save_as_type, proposal, chosen_path, sizeof chosen_path))
        return;
    DecodeAndEndPart(proposal, chosen_path);
    if (app.stop) return;
    // The body's last line counts as a data line; the scan goes on at the
    // character after the body, which may stand inside that line.
    app.mail_scan.previous_is_data = 1;
    app.mail_scan.previous_values = kManyValues;
    app.mail_scan.mid_line = AtLineStart() ? 0 : 1;
}

}  // namespace

void StartMailInput() {
    MimePartReset(app.mime);
    context_scan.started = context_scan.mbox = context_scan.in_header = false;
    context_scan.mid_line = context_scan.previous_empty = false;
    context_scan.name_length = 0;
    app.mail_scan = MailScan{};
    app.part_kind = 0;
}

void ScanAndDecodeMailPart() {
    char piece[kPieceCapacity];
    for (;;) {
        std::uint64_t line_start = InputTell(app.input);
        context_scan.line_start = line_start;
        bool whole = !app.mail_scan.mid_line;
        // The rest of a body's last line continues that data line.
        LineShape shape{true, false, whole ? 0 : kManyValues};
        app.mail_scan.mid_line = 0;

        bool ended = false;
        bool any = false;
        bool fed = false;        // earlier pieces of this line went to the tracker
        bool fed_whole = false;  // ... and its end too
        std::size_t length = 0;
        for (;;) {
            length = ReadPiece(piece, sizeof piece, ended, any);
            if (RunAborted()) {
                EndFileRun();
                return;
            }
            if (app.input.read_failed) {
                EndOnReadFailure();
                return;
            }
            AddToShape(shape, piece, length);
            if (ended || !any) break;
            Feed(piece, length, false);
            fed = true;
        }
        if (!any && !fed) {
            EndOfInput();
            return;
        }

        const MailScan& before = app.mail_scan;
        bool hidden = before.previous_is_data && (before.previous_values >= kDataLineValues ||
                                                  before.previous_values >= shape.values);
        if (whole && shape.base64_only && shape.values > 0 && !hidden) {
            // The tracker sees the line first: a header that ends without
            // its blank line ends here, so its last field counts. A base64
            // line is neither a field nor a boundary: nothing else changes.
            Feed(piece, length, true);
            fed_whole = true;
        }
        if (fed_whole && !MimePartBlocksBodies(app.mime)) {
            std::uint64_t next_line = InputTell(app.input);
            int kind = KindOfRun(line_start);
            if (kind != 0) {
                DecodePart(kind);
                return;
            }
            InputSeek(app.input, next_line);
        }
        // A rest of a line after a body with nothing in it is no line.
        if (!fed_whole && (whole || length != 0 || fed)) Feed(piece, length, true);
        app.mail_scan.previous_is_data = shape.base64_only ? 1 : 0;
        app.mail_scan.previous_values = shape.values;
    }
}
