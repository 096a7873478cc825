// The mail reader. It reads the input line by line (mail_lines.h), follows
// the header blocks, multiparts and enclosed messages, and in an mbox the
// messages one after another. At the end of a leaf part's header it decides
// what the part is: an attachment (saved, decoded by its own transfer
// encoding), a signature (reported, not saved) or a text body. Inside a text
// body it looks for pasted files: a run of base64 lines whose decoded bytes
// start with a chosen kind's magic.

#include "mail_scanner.h"

#include <unistd.h>

#include <cstring>

#include "base64_rules.h"
#include "engine.h"
#include "file_names.h"
#include "file_run_end.h"
#include "mail_body.h"
#include "mail_lines.h"
#include "mail_nested.h"
#include "mime_types.h"
#include "part_steps.h"
#include "safe_name.h"
#include "system_calls.h"

namespace {

// A run that decodes to fewer bytes starts no body.
constexpr std::size_t kShortestBody = 12;

// A previous data line with at least this many values hides the candidate
// line after it, whatever its length.
constexpr std::uint64_t kDataLineValues = 40;

// Counts of values are capped here.
constexpr std::uint64_t kManyValues = UINT64_MAX / 2;

// A part whose type says nothing better is of this type.
constexpr const char kOctetStream[] = "application/octet-stream";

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

void DecodePartBase64() {
    DecodeMailBase64Body(true);
}

// The first decoded bytes of the body at the input's position, read as
// its part will be; the input is put back.
std::size_t PeekBody(MimeEncoding encoding, unsigned char* bytes, std::size_t capacity) {
    if (encoding != MimeEncoding::kBase64) return PeekMailBody(encoding, bytes, capacity, nullptr);
    return PeekBase64Body(DecodePartBase64, bytes, capacity);
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether a part of kind `kind` (0: none known) and media type `type` is
// one the front end chose: every part when it chose nothing, else a kind it
// named or a type one of its patterns matches.
bool PartChosen(int kind, const char* type) {
    if (app.kinds_not_chosen == 0 && app.type_patterns[0] == '\0') return true;
    if (kind != 0 && (app.kinds_not_chosen & KindBit(kind)) == 0) return true;
    const char* item = app.type_patterns;
    while (*item != '\0') {
        const char* end = std::strchr(item, ',');
        std::size_t length = end ? static_cast<std::size_t>(end - item) : std::strlen(item);
        if ((length == 1 && item[0] == '*') || TypeMatches(type, item, length) ||
            (kind != 0 && TypeMatches(KindOf(kind).mime_type, item, length)))
            return true;
        if (!end) break;
        item = end + 1;
    }
    return false;
}

// The media type a part is taken for when its magic says nothing: its
// header's, unless that says nothing particular, then its name's extension.
void TypeOfPart(const MimeHeader& header, char* type, std::size_t capacity) {
    const char* chosen = header.type;
    if (chosen[0] == '\0' || std::strcmp(chosen, kOctetStream) == 0) {
        std::size_t name_length = std::strlen(header.name);
        std::size_t dot = ExtensionStart(header.name, name_length);
        const char* by_name = TypeOfExtension(header.name + dot, name_length - dot);
        chosen = by_name[0] != '\0' ? by_name : chosen[0] != '\0' ? chosen : kOctetStream;
    }
    std::size_t length = strnlen(chosen, capacity - 1);
    std::memcpy(type, chosen, length);
    type[length] = '\0';
}

// What a part is shown and chosen as: app.part_kind and app.part_type.
void SetPartType(int kind, const char* type) {
    app.part_kind = static_cast<std::int16_t>(kind);
    std::size_t length = strnlen(type, sizeof app.part_type - 1);
    std::memcpy(app.part_type, type, length);
    app.part_type[length] = '\0';
}

// After a base64 body, which ends on the first character that is not
// base64, the reader goes on at the start of that character's line, so
// that a boundary or separator line is read whole. A line start further
// back than FindLineStart looks is not looked for: the reading goes on
// inside the line.
void ResumeAtLineStart() {
    std::uint64_t start = 0;
    bool empty_before = false;
    if (FindLineStart(start, empty_before)) {
        InputSeek(app.input, start);
        app.mail_scan.mid_line = 0;
    } else {
        app.mail_scan.mid_line = 1;
    }
}

// Where a run of base64 pasted into text, starting at `start`, ends: at
// the first line that is not wholly base64 (alphabet and '=', then blanks),
// an empty line included, so that two blobs one empty line apart are two
// files. Lines are looked at up to `reach` bytes from `start`. The input is
// put back.
std::uint64_t EndOfPastedRun(std::uint64_t start, std::uint64_t reach) {
    char piece[kLinePieceCapacity];
    std::uint64_t line_start = start;
    InputSeek(app.input, start);
    while (line_start - start < reach) {
        LinePiece line = ReadLinePiece(piece, sizeof piece);
        if (!line.any) break;
        LineShape shape{true, false, 0};
        AddToShape(shape, piece, line.length);
        bool ended = line.ended;
        bool empty = ended && line.length == 0;
        while (!ended && shape.base64_only) {
            LinePiece rest = ReadLinePiece(piece, sizeof piece);
            if (!rest.any) break;
            ended = rest.ended;
            AddToShape(shape, piece, rest.length);
        }
        if (empty || !shape.base64_only) break;
        line_start = InputTell(app.input);
        if (!ended) break;
    }
    InputSeek(app.input, start);
    return line_start;
}

// A pasted run whose end the input's limit marks.
void DecodeRunBase64() {
    DecodeMailBase64Body(false);
}

void DecodePastedBase64() {
    // The decoder reads the run as the whole input: it ends there.
    std::uint64_t end = EndOfPastedRun(InputTell(app.input), UINT64_MAX);
    InputLimit(app.input, end);
    DecodeRunBase64();
    InputUnlimit(app.input);
    if (app.stop && InputTell(app.input) == end) {
        // The run ended, not the input.
        app.part_decoded = 1;
        if (ByteAt(end) >= 0) app.stop = 0;
        InputSeek(app.input, end);
    }
}

// Saves the body at the input's position as one part: proposal, prompt,
// body, end. False when the run ended.
// `decode` reads the body (by default the encoding's own loop).
bool SavePart(MimeEncoding encoding, const char* name, int kind, const char* extension,
              void (*decode)() = nullptr) {
    PartProposal proposal;
    StartProposal(proposal);
    if (name[0] != '\0') {
        // The whole name, made safe by the header reader; its extension is
        // its own.
        ProposeName(proposal, name, "");
    } else {
        ProposeName(proposal, proposal.input.base_name, extension);
    }
    char chosen_path[kProposalCapacity];
    int save_as_type = kind != 0 ? KindOf(kind).save_as_type : 0;
    if (!AskAndOpenOutput(save_as_type, proposal, chosen_path, sizeof chosen_path)) return false;
    app.mail_scan.body_encoding = encoding;
    if (!decode && encoding != MimeEncoding::kBase64) decode = DecodeMailBody;
    if (!decode)
        decode = app.mail_scan.state == MailState::kText ? DecodePastedBase64 : DecodePartBase64;
    app.mail_scan.block_damaged = 0;
    app.mail_scan.block_error = kNoError;
    DecodeAndEndPart(proposal, chosen_path, decode);
    // Kept, as the bytes may still be of use, but not passed off as sound.
    if (app.mail_scan.block_damaged)
        ReportFailure(IDS_PART_CHECK_FAILED, chosen_path, app.mail_scan.block_error);
    if (app.stop) return false;
    if (encoding == MimeEncoding::kBase64) {
        ResumeAtLineStart();
        // The body's last line, read again from its start, counts as a data
        // line: a pasted run must not start there once more.
        app.mail_scan.previous_is_data = 1;
        app.mail_scan.previous_values = kManyValues;
    }
    return true;
}

// The name a uuencode, yEnc or begin-base64 line gives, as written: its
// bytes read as UTF-8 (each invalid byte U+FFFD), made safe, into `name`
// (kMimeNameCapacity bytes).
void MakeBlockName(const char* written, std::size_t length, char* name) {
    char text[kMimeNameCapacity * 3];
    TextBuffer buffer = MakeTextBuffer(text, sizeof text);
    TextAppendUtf8(buffer, written, length);
    MakeSafeName(buffer.data, buffer.length, name, kMimeNameCapacity);
}

// The extension of an unnamed part: its kind's, else its type's.
const char* ExtensionFor(int kind, const char* type) {
    if (kind != 0) return KindOf(kind).extension;
    const char* extension = ExtensionOfType(type);
    return extension[0] != '\0' ? extension : ".bin";
}

// A leaf part that is not saved is reported once: by its name, or by the
// name it would have been saved under.
void ReportSkipped(int id, const char* name) {
    if (name[0] != '\0') {
        ReportMessage(id, name);
        return;
    }
    PathParts input;
    SplitPath(app.input_path, input);
    char unnamed[kMimeNameCapacity + 16];
    unnamed[0] = '\0';
    std::size_t stem = strnlen(input.base_name, kMimeNameCapacity - 1);
    std::memcpy(unnamed, input.base_name, stem);
    unnamed[stem] = '\0';
    AppendText(unnamed, sizeof unnamed, ExtensionFor(app.part_kind, app.part_type));
    ReportMessage(id, unnamed);
}

bool IsSignatureType(const char* type) {
    return std::strcmp(type, "application/pgp-signature") == 0 ||
           std::strcmp(type, "application/pkcs7-signature") == 0 ||
           std::strcmp(type, "application/x-pkcs7-signature") == 0 ||
           std::strcmp(type, "application/pgp-encrypted") == 0;
}

bool IsEnclosedMessage(const char* type) {
    return std::strcmp(type, "message/rfc822") == 0 || std::strcmp(type, "message/global") == 0 ||
           std::strcmp(type, "message/news") == 0;
}

// A new header block begins: of a message of the input (`top`), of a part
// after a boundary line, or of an enclosed message.
void StartHeader(bool top, bool digest_part) {
    MimeHeaderStart(app.mime);
    app.mail_scan.after_message = 0;
    app.mail_scan.state = MailState::kHeader;
    app.mail_scan.top_header = top ? 1 : 0;
    app.mail_scan.digest_part = digest_part ? 1 : 0;
    app.mail_scan.header_fields = 0;
}

// A text body begins: nothing pasted seen yet.
void StartText() {
    app.mail_scan.state = MailState::kText;
    app.mail_scan.previous_is_data = 0;
    app.mail_scan.previous_values = 0;
    app.mail_scan.text_quoted_printable = 0;
    app.mail_scan.previous_soft_break = 0;
}

// Whether a line of a quoted-printable text body, as written, may begin a
// uuencode, begin-base64 or yEnc block once decoded (its `=` is "=3D").
bool MayBeginEncodedBlock(const char* piece, std::size_t length) {
    auto starts = [&](const char* prefix) {
        std::size_t n = std::strlen(prefix);
        return length >= n && std::memcmp(piece, prefix, n) == 0;
    };
    return starts("begin ") || starts("begin-") || starts("=ybegin") || starts("=3Dybegin") ||
           starts("=3dybegin");
}

// Whether a line of a quoted-printable body, whose last piece is `piece`,
// ends in a soft break: a `=` with only blanks after it.
bool EndsInSoftBreak(const char* piece, std::size_t length) {
    while (length > 0 && (piece[length - 1] == ' ' || piece[length - 1] == '\t')) --length;
    return length > 0 && piece[length - 1] == '=';
}

// The field being gathered is complete: a message's own field is noted.
void NoteOpenField() {
    if (!app.mail_scan.top_header) return;
    const char* name;
    const char* value;
    std::size_t name_length;
    std::size_t value_length;
    if (MimeHeaderOpenField(app.mime, name, name_length, value, value_length))
        NoteMessageField(app.message, name, name_length, value, value_length);
}

// The header block ended and the body begins at the input's position.
// Returns false when the step is over (a part was saved or the run ended).
bool EndHeader() {
    NoteOpenField();
    MimeHeaderEnd(app.mime);
    const MimeHeader& header = app.mime.header;
    const char* type = header.type[0] != '\0'      ? header.type
                       : app.mail_scan.digest_part ? "message/rfc822"
                                                   : "text/plain";
    if (StartsWith(type, "multipart/")) {
        if (header.boundary_length > 0) {
            MimePushBoundary(app.mime, header.boundary, header.boundary_length,
                             std::strcmp(type, "multipart/digest") == 0);
            app.mail_scan.state = MailState::kSkip;  // the preamble
        } else {
            StartText();
        }
        return true;
    }
    // A fragment of a message, or a pointer to a body kept elsewhere, holds
    // no file of its own.
    if (std::strcmp(type, "message/partial") == 0 ||
        std::strcmp(type, "message/external-body") == 0) {
        app.mail_scan.state = MailState::kSkip;
        return true;
    }
    bool encoded = header.encoding == MimeEncoding::kBase64 ||
                   header.encoding == MimeEncoding::kQuotedPrintable;
    if (IsEnclosedMessage(type) && !encoded) {
        StartHeader(false, false);
        return true;
    }
    // An enclosed message in base64 or quoted-printable is decoded and read
    // as a message too; one nested too deep is saved whole.
    if (IsEnclosedMessage(type) && EnterEnclosedMessage(header.encoding)) return true;
    bool attachment = header.name[0] != '\0' || header.attachment ||
                      !(StartsWith(type, "text/") || StartsWith(type, "message/")) ||
                      (IsEnclosedMessage(type) && encoded);
    if (!attachment && header.encoding != MimeEncoding::kBase64) {
        // A text body: read for what is pasted into it. A quoted-printable
        // one is read as written up to a line that may begin a pasted block
        // once decoded; from there on it is read decoded.
        StartText();
        app.mail_scan.text_quoted_printable =
            header.encoding == MimeEncoding::kQuotedPrintable ? 1 : 0;
        return true;
    }
    if (!attachment) {
        // A text body in base64 is never saved, unless its bytes are a file
        // of a known kind after all: then it is that file, pasted whole.
        // Otherwise its decoded text is read for what is pasted into it.
        app.mail_scan.state = MailState::kSkip;
        unsigned char bytes[kMagicBytesNeeded];
        std::size_t decoded = PeekBody(MimeEncoding::kBase64, bytes, sizeof bytes);
        int kind = decoded >= kShortestBody ? MatchKind(bytes, decoded) : 0;
        if (kind == 0) {
            if (DecodedTextBeginsBlock(header.encoding)) EnterDecodedText(header.encoding);
            return true;
        }
        SetPartType(kind, KindOf(kind).mime_type);
        if (!PartChosen(kind, KindOf(kind).mime_type)) {
            ReportSkipped(IDS_PART_SKIPPED_NOT_CHOSEN, "");
            return true;
        }
        SavePart(MimeEncoding::kBase64, "", kind, KindOf(kind).extension);
        return false;
    }
    app.mail_scan.state = MailState::kSkip;
    char part_type[kMimeTypeCapacity];
    MimeHeader typed = header;
    std::memcpy(typed.type, type, std::strlen(type) + 1);
    TypeOfPart(typed, part_type, sizeof part_type);
    if (IsSignatureType(header.type)) {
        SetPartType(0, part_type);
        ReportSkipped(IDS_PART_SKIPPED_SIGNATURE, header.name);
        return true;
    }
    MimeEncoding encoding = header.encoding;
    unsigned char bytes[kMagicBytesNeeded];
    char block_name[kMimeNameCapacity];
    std::size_t decoded = encoding == MimeEncoding::kUuencode
                              ? PeekMailBody(encoding, bytes, sizeof bytes, block_name)
                              : PeekBody(encoding, bytes, sizeof bytes);
    int kind = MatchKind(bytes, decoded);
    // Mail that left out its transfer encoding while its body is base64: a
    // body that decodes to a known kind is that kind.
    if (encoding == MimeEncoding::kRaw && !app.mime.seen_encoding && kind == 0) {
        unsigned char as_base64[kMagicBytesNeeded];
        std::size_t base64_bytes = PeekBody(MimeEncoding::kBase64, as_base64, sizeof as_base64);
        int base64_kind = base64_bytes >= kShortestBody ? MatchKind(as_base64, base64_bytes) : 0;
        if (base64_kind != 0) {
            encoding = MimeEncoding::kBase64;
            kind = base64_kind;
        }
    }
    SetPartType(kind, part_type);
    if (decoded == 0) {
        ReportSkipped(IDS_PART_SKIPPED_EMPTY, header.name);
        return true;
    }
    if (!PartChosen(kind, part_type)) {
        ReportSkipped(IDS_PART_SKIPPED_NOT_CHOSEN, header.name);
        return true;
    }
    char name[kMimeNameCapacity];
    std::memcpy(name, header.name, sizeof name);
    // A uuencoded part the header does not name is named by its begin line.
    if (name[0] == '\0' && encoding == MimeEncoding::kUuencode)
        MakeBlockName(block_name, std::strlen(block_name), name);
    SavePart(encoding, name, kind, ExtensionFor(kind, part_type));
    return false;
}

// The kind of the pasted base64 run a candidate line at `line_start`
// starts, or 0. The input is left at `line_start`.
int KindOfRun(std::uint64_t line_start) {
    // The look-ahead reads the run as its body will be read.
    std::uint64_t end = EndOfPastedRun(line_start, kLookAheadReach);
    unsigned char bytes[kMagicBytesNeeded];
    InputSeek(app.input, line_start);
    InputLimit(app.input, end);
    std::size_t decoded = PeekBase64Body(DecodeRunBase64, bytes, sizeof bytes);
    InputUnlimit(app.input);
    InputSeek(app.input, line_start);
    if (decoded < kShortestBody) return 0;
    int kind = MatchKind(bytes, decoded);
    if (kind == 0) return 0;
    SetPartType(kind, KindOf(kind).mime_type);
    return PartChosen(kind, KindOf(kind).mime_type) ? kind : 0;
}

// What a line of a text body that may begin a pasted block did: nothing,
// saved a block, passed one not chosen, or took one in (a yEnc part held
// for its set: the scan goes on after it).
enum class Pasted { kNone, kSaved, kPassed, kTaken };

// The start of a uuencoded block's begin line with a name ("begin-base64"
// when `base64`): the index of the name, 0 for another line.
std::size_t BeginLineName(const char* piece, std::size_t length, bool base64) {
    std::uint32_t mode = 0;
    std::size_t name_at = 0;
    if (!ParseBeginText(piece, length, base64 ? "begin-base64" : "begin", mode, name_at)) return 0;
    return name_at < length ? name_at : 0;
}

Pasted SaveNamedBlock(MimeEncoding encoding, const char* block_name, const unsigned char* bytes,
                      std::size_t decoded, void (*decode)());

// A yEnc block that is one part of a multipart set whose parts can be put
// in place: its part number, the whole file's size and the part's range
// in it are given and agree.
bool IsSetPart(const YencState& yenc) {
    return yenc.has_part && yenc.has_total && yenc.total > 1 && yenc.part >= 1 &&
           yenc.part <= yenc.total && yenc.total <= kYencSetPartLimit && yenc.has_size &&
           yenc.has_part_range && yenc.part_begin >= 1 && yenc.part_end <= yenc.size;
}

// The body of a joined yEnc set: its spool file's bytes, as many as
// YencSetSavedLength allows. Noted damaged when a part is missing or failed
// its checks, the parts do not fill the length, or the whole file's CRC
// differs.
void DecodeYencSet() {
    // The input holds a part: its end is no "No Data to Decode".
    app.part_decoded = 1;
    YencSet& set = *app.mail_scan.yenc_saving;
    bool complete = set.received_count == set.total;
    bool short_of = false;
    std::uint64_t length = YencSetSavedLength(set, short_of);
    std::uint32_t crc = 0;
    SystemError read = CopyToMailOutput(set.fd, length, crc);
    if (Failed(read) || !complete || short_of || set.bad_count != 0 ||
        (set.has_file_crc && set.file_crc != crc)) {
        app.mail_scan.block_damaged = 1;
        app.mail_scan.block_error = FirstFailure(read, set.spool_error);
    }
}

// Saves a yEnc set (all of it, or as far as it came) and forgets it.
// False when nothing was saved (the kind is not chosen).
bool SaveYencSet(YencSet& set) {
    unsigned char bytes[kMagicBytesNeeded];
    std::size_t decoded = 0;
    ssize_t got = RetryOnEintr([&] { return Sys().pread(set.fd, bytes, sizeof bytes, 0); });
    if (got > 0) decoded = static_cast<std::size_t>(got);
    if (decoded > set.received_end) decoded = static_cast<std::size_t>(set.received_end);
    app.mail_scan.yenc_saving = &set;
    Pasted done = SaveNamedBlock(MimeEncoding::kYenc, set.name, bytes, decoded, DecodeYencSet);
    app.mail_scan.yenc_saving = nullptr;
    MarkYencSetSaved(set);
    return done == Pasted::kSaved;
}

// A part of a yEnc set at the input's position: its bytes are put in
// place in the set's spool file (a part held sound already, or one of a set
// saved already, is read past), and the set is saved once every part has
// come sound.
Pasted TakeYencPart(YencSet& set, const YencState& begin) {
    std::uint32_t part = begin.part;
    bool duplicate = set.saved || (YencSetHasPart(set, part) && !YencSetPartBad(set, part));
    std::uint64_t from = duplicate ? 0 : begin.part_begin - 1;
    std::uint64_t to = duplicate ? 0 : begin.part_end;
    YencState after;
    YencSpoolResult spooled = SpoolYencPart(set.fd, from, to, after);
    // The input's end is met again by the scan, which saves what is held.
    app.stop = 0;
    app.mail_scan.previous_blank = 0;
    if (duplicate || RunAborted() || app.input.read_failed) return Pasted::kTaken;
    // A part that could not be put in place is as good as missing: the set
    // waits for a copy of it, and if none comes it is saved damaged, with
    // the spool's failure as the reason.
    set.spool_error = FirstFailure(set.spool_error, spooled.write_error);
    bool sound = after.phase == BlockPhase::kEnded && !after.crc_mismatch && !after.size_mismatch &&
                 !spooled.overflow && !Failed(spooled.write_error);
    YencSetMarkPart(set, part, to, spooled.bytes, sound);
    if (after.has_file_crc) {
        set.has_file_crc = 1;
        set.file_crc = after.file_crc;
    }
    // A set with a part that failed its checks waits for a sound copy (a
    // repost) up to the input's end.
    if (set.received_count < set.total || set.bad_count != 0) return Pasted::kTaken;
    return SaveYencSet(set) ? Pasted::kSaved : Pasted::kTaken;
}

// Saves a block pasted into a text body that starts at the input's
// position, under its own name (made safe) or the input's with its kind's
// extension; reports one that is not chosen.
Pasted SavePastedBlock(MimeEncoding encoding, const char* written_name) {
    unsigned char bytes[kMagicBytesNeeded];
    char block_name[kMimeNameCapacity];
    YencState yenc;
    std::size_t decoded = encoding == MimeEncoding::kBase64
                              ? PeekBase64Body(DecodePastedBase64, bytes, sizeof bytes)
                              : PeekMailBody(encoding, bytes, sizeof bytes, block_name, &yenc);
    if (encoding == MimeEncoding::kBase64) {
        std::size_t length = strnlen(written_name, sizeof block_name - 1);
        std::memcpy(block_name, written_name, length);
        block_name[length] = '\0';
    }
    if (decoded == 0) return Pasted::kNone;
    if (encoding == MimeEncoding::kYenc && IsSetPart(yenc)) {
        YencSet* set = FindYencSet(app.yenc_sets, block_name, yenc.total, yenc.size);
        if (set) return TakeYencPart(*set, yenc);
    }
    return SaveNamedBlock(encoding, block_name, bytes, decoded, nullptr);
}

// Saves a block whose first `decoded` bytes are `bytes`, under the name
// `block_name` (as written) or the input's with its kind's extension, with
// `decode` (null: the encoding's own loop); reports one that is not chosen.
Pasted SaveNamedBlock(MimeEncoding encoding, const char* block_name, const unsigned char* bytes,
                      std::size_t decoded, void (*decode)()) {
    // Blanks around the name a begin line gives are no part of it.
    const char* written = block_name;
    while (*written == ' ' || *written == '\t') ++written;
    std::size_t written_length = std::strlen(written);
    while (written_length > 0 &&
           (written[written_length - 1] == ' ' || written[written_length - 1] == '\t'))
        --written_length;
    char name[kMimeNameCapacity];
    MakeBlockName(written, written_length, name);
    int kind = MatchKind(bytes, decoded);
    std::size_t name_length = std::strlen(name);
    std::size_t dot = ExtensionStart(name, name_length);
    const char* by_name = TypeOfExtension(name + dot, name_length - dot);
    SetPartType(kind, kind != 0            ? KindOf(kind).mime_type
                      : by_name[0] != '\0' ? by_name
                                           : kOctetStream);
    if (!PartChosen(kind, app.part_type)) {
        ReportSkipped(IDS_PART_SKIPPED_NOT_CHOSEN, name);
        return Pasted::kPassed;
    }
    SavePart(encoding, name, kind, ExtensionFor(kind, app.part_type), decode);
    return Pasted::kSaved;
}

// A line of a text body that begins a uuencoded, begin-base64 or yEnc
// block: the block is saved (or reported). The input is at the line's
// start when a block was saved, else where it was.
Pasted PastedBlock(const char* piece, std::size_t length, std::uint64_t line_start) {
    if (length < 6 || (piece[0] != 'b' && piece[0] != '=')) return Pasted::kNone;
    std::uint64_t after = InputTell(app.input);
    Pasted done = Pasted::kNone;
    if (piece[0] == 'b' && BeginLineName(piece, length, false) != 0) {
        InputSeek(app.input, line_start);
        done = SavePastedBlock(MimeEncoding::kUuencode, "");
    } else if (piece[0] == 'b' && BeginLineName(piece, length, true) != 0) {
        // The block's body is base64 up to its "====" line, whose pad ends it.
        std::size_t at = BeginLineName(piece, length, true);
        char written[kMimeNameCapacity];
        std::size_t name_length =
            length - at < sizeof written - 1 ? length - at : sizeof written - 1;
        std::memcpy(written, piece + at, name_length);
        written[name_length] = '\0';
        done = SavePastedBlock(MimeEncoding::kBase64, written);
    } else if (std::memcmp(piece, "=ybegin ", length < 8 ? length : 8) == 0 && length >= 8) {
        InputSeek(app.input, line_start);
        done = SavePastedBlock(MimeEncoding::kYenc, "");
    }
    if (done != Pasted::kSaved && done != Pasted::kTaken) InputSeek(app.input, after);
    return done;
}

// A separator line of an mbox: every open part ends, the next message's
// header follows.
void StartMessage(std::uint64_t line_start) {
    MimePartReset(app.mime);
    BeginMessage(app.message, line_start);
    StartHeader(true, false);
}

// The first bytes at the input's position (at most `capacity`), however
// the blocks fall; the input is put back.
std::size_t PeekBytes(char* bytes, std::size_t capacity) {
    std::uint64_t start = InputTell(app.input);
    std::size_t held = 0;
    for (int byte = 0; held < capacity && (byte = InputGetByte(app.input)) >= 0;)
        bytes[held++] = static_cast<char>(byte);
    InputSeek(app.input, start);
    return held;
}

// The input's first line: a byte order mark before it is skipped, and a
// "From " line makes the input an mbox.
void ReadInputStart() {
    app.mail_scan.seen_line = 1;
    app.mail_scan.previous_blank = 0;
    InputStream& in = app.input;
    // The bytes are read one by one: the first block may hold fewer.
    char start_bytes[5];
    std::size_t held = PeekBytes(start_bytes, sizeof start_bytes);
    if (held >= 3 && std::memcmp(start_bytes, "\xEF\xBB\xBF", 3) == 0) {
        InputSeek(in, InputTell(in) + 3);
        held = PeekBytes(start_bytes, sizeof start_bytes);
    }
    // In an mbox the first message begins at its separator line.
    if (held == 5 && std::memcmp(start_bytes, "From ", 5) == 0) {
        app.mail_scan.mbox = 1;
        return;
    }
    BeginMessage(app.message, 0);
    // An input that does not begin with a header is text, not a message.
    char first[kMimeFieldNameCapacity + 16];
    std::uint64_t start = InputTell(in);
    LinePiece line = ReadLinePiece(first, sizeof first);
    std::size_t colon = 0;
    if (line.any && !MimeIsFieldLine(first, line.length, colon)) app.mail_scan.loose = 1;
    InputSeek(in, start);
}

// A line of a header block (its first piece; `line_start` where it began).
// Returns false when the step is over.
bool HeaderLine(const char* piece, const LinePiece& line, std::uint64_t line_start,
                bool& more_is_field) {
    more_is_field = false;
    if (line.length == 0 && line.ended) return EndHeader();
    if (piece[0] == ' ' || piece[0] == '\t') {
        // A folded continuation: the line end is dropped, its blanks stay.
        MimeHeaderMore(app.mime, piece, line.length);
        more_is_field = true;
        return true;
    }
    std::size_t colon = 0;
    if (MimeIsFieldLine(piece, line.length, colon)) {
        NoteOpenField();
        MimeHeaderField(app.mime, piece, line.length, colon);
        app.mail_scan.header_fields = 1;
        more_is_field = true;
        return true;
    }
    // An mbox "From " line may open an enclosed message.
    if (!app.mail_scan.header_fields && line.length >= 5 && std::memcmp(piece, "From ", 5) == 0)
        return true;
    // Not a header line: the header ended without its blank line, and this
    // line is the body's first.
    InputSeek(app.input, line_start);
    app.mail_scan.mid_line = 0;
    more_is_field = false;
    bool go_on = EndHeader();
    return go_on;
}

// At the input's end, a yEnc set still missing parts is saved as far as
// it came (a missing part reads as zeros, so the later parts keep their
// offsets), noted as failing its checks. True when one was saved.
bool SaveHeldYencSet() {
    while (YencSet* set = FirstYencSet(app.yenc_sets)) {
        if (SaveYencSet(*set)) return true;
    }
    return false;
}

}  // namespace

void StartMailInput() {
    CloseYencSets(app.yenc_sets);
    MimePartReset(app.mime);
    app.mail_scan = MailScan{};
    app.part_kind = 0;
    app.part_type[0] = '\0';
    MessageContextReset(app.message);
    StartHeader(true, false);
}

void ScanAndDecodeMailPart() {
    char piece[kLinePieceCapacity];
    for (;;) {
        if (!app.mail_scan.seen_line) ReadInputStart();
        std::uint64_t line_start = InputTell(app.input);
        bool whole = !app.mail_scan.mid_line;
        app.mail_scan.mid_line = 0;
        LinePiece line = ReadLinePiece(piece, sizeof piece);
        if (RunAborted()) {
            EndFileRun();
            return;
        }
        if (app.input.read_failed) {
            EndOnReadFailure();
            return;
        }
        if (!line.any && EnclosedDepth() > 0) {
            LeaveEnclosedMessage();
            continue;
        }
        if (!line.any && SaveHeldYencSet()) return;
        if (!line.any) {
            EndOfInput();
            return;
        }

        std::size_t depth = 0;
        bool closing = false;
        LineBreak brk =
            whole ? BreakOfLine(piece, line.length, line.ended, depth, closing) : LineBreak::kNone;
        bool more_is_field = false;  // the rest of a long line belongs to a field
        bool blank = whole && line.ended && line.length == 0;
        // The rest of a body's last line continues that data line.
        LineShape shape{true, false, whole ? 0 : kManyValues};
        bool shape_wanted = false;
        if (brk == LineBreak::kSeparator) {
            StartMessage(line_start);
        } else if (brk == LineBreak::kBoundary && IsEnclosedEnd(depth)) {
            LeaveEnclosedMessage();
            continue;
        } else if (brk == LineBreak::kBoundary) {
            app.mime.boundary_count = closing ? depth - 1 : depth;
            if (closing) {
                app.mail_scan.state = MailState::kSkip;  // the epilogue
                app.mail_scan.after_message = app.mime.boundary_count == 0 ? 1 : 0;
            } else {
                StartHeader(false, app.mime.boundary_digest[depth - 1] != 0);
            }
        } else if (app.mail_scan.state == MailState::kHeader && whole) {
            app.mail_scan.previous_blank = blank ? 1 : 0;
            if (!HeaderLine(piece, line, line_start, more_is_field)) return;
            if (InputTell(app.input) == line_start) continue;  // the body's first line
        } else if (app.mail_scan.state == MailState::kText) {
            std::size_t colon = 0;
            if (app.mail_scan.loose && whole && MimeIsFieldLine(piece, line.length, colon)) {
                // Text that is no message (a log, a saved page) with a
                // message pasted into it: its header begins here.
                StartMessage(line_start);
                InputSeek(app.input, line_start);
                continue;
            }
            if (whole && app.mail_scan.text_quoted_printable &&
                !app.mail_scan.previous_soft_break && MayBeginEncodedBlock(piece, line.length)) {
                // The rest of the body is read decoded.
                std::uint64_t after = InputTell(app.input);
                InputSeek(app.input, line_start);
                if (EnterDecodedText(MimeEncoding::kQuotedPrintable)) continue;
                InputSeek(app.input, after);
            }
            if (whole) {
                Pasted pasted = PastedBlock(piece, line.length, line_start);
                if (pasted == Pasted::kSaved) return;
                if (pasted == Pasted::kTaken) continue;
            }
            AddToShape(shape, piece, line.length);
            shape_wanted = true;
        } else if (app.mail_scan.after_message && whole && !blank) {
            // Messages put one after another without mbox separators: a
            // header field after a message's last boundary begins the next.
            app.mail_scan.after_message = 0;
            std::size_t colon = 0;
            if (MimeIsFieldLine(piece, line.length, colon)) {
                StartMessage(line_start);
                InputSeek(app.input, line_start);
                continue;
            }
        }

        // The rest of a long line.
        bool ended = line.ended;
        while (!ended) {
            LinePiece rest = ReadLinePiece(piece, sizeof piece);
            if (!rest.any) break;
            ended = rest.ended;
            if (more_is_field) MimeHeaderMore(app.mime, piece, rest.length);
            if (shape_wanted) AddToShape(shape, piece, rest.length);
            line.length = rest.length;
        }
        app.mail_scan.previous_blank = blank ? 1 : 0;
        if (app.mail_scan.text_quoted_printable)
            app.mail_scan.previous_soft_break = EndsInSoftBreak(piece, line.length) ? 1 : 0;
        if (!shape_wanted) continue;

        // Pasted base64 in a text body starts at a whole line of base64 whose
        // line before is no longer data line.
        const MailScan& before = app.mail_scan;
        bool hidden = before.previous_is_data && (before.previous_values >= kDataLineValues ||
                                                  before.previous_values >= shape.values);
        if (whole && shape.base64_only && shape.values > 0 && !hidden) {
            std::uint64_t next_line = InputTell(app.input);
            int kind = KindOfRun(line_start);
            if (kind != 0) {
                if (SavePart(MimeEncoding::kBase64, "", kind, KindOf(kind).extension))
                    app.mail_scan.state = MailState::kText;
                return;
            }
            InputSeek(app.input, next_line);
        }
        app.mail_scan.previous_is_data = shape.base64_only ? 1 : 0;
        app.mail_scan.previous_values = shape.values;
    }
}
