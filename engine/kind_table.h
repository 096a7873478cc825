#pragma once

// The kinds of file the mail rules recognise, by the magic numbers of their
// decoded bytes. KindTable is the one place where a kind is added: its name
// (as korvex-cli prints it and --types takes it), the extension of a part
// that has no name of its own, its media type, the Save As entry a classic front end would
// preselect, and the bytes that identify it.
//
// A kind number is the 1-based index into KindTable; 0 is no kind.

#include <cstddef>
#include <cstdint>

// `length` bytes equal to `bytes` at `offset` of the decoded data.
struct MagicTest {
    std::uint8_t offset;
    std::uint8_t length;  // 0: no test
    const char* bytes;
};

// One form a kind takes: every test of it holds.
constexpr int kTestsPerForm = 2;
struct KindForm {
    MagicTest tests[kTestsPerForm];
};

constexpr int kFormsPerKind = 6;
struct FileKind {
    const char* name;
    const char* extension;
    const char* mime_type;          // the media type --types patterns match it by
    int save_as_type;               // the classic PartType of its Save As entry, 0 when none
    bool classic;                   // one of the kinds the classic rules know (--types=classic)
    KindForm forms[kFormsPerKind];  // any form identifies it; unused ones are empty
};

constexpr int kKindCount = 29;
extern const FileKind KindTable[kKindCount];

// Enough decoded bytes to decide any kind of the table.
constexpr std::size_t kMagicBytesNeeded = 16;

// The kind number of the first kind whose form matches the `length` decoded
// bytes at `bytes`, or 0. A test reaching past `length` fails.
int MatchKind(const unsigned char* bytes, std::size_t length);

// The table entry of kind number 1 to kKindCount.
const FileKind& KindOf(int kind);

// The kind number of the kind called `name` (any case), or 0.
int KindNamed(const char* name, std::size_t length);

// A set of kinds: bit (kind - 1) for each.
using KindSet = std::uint64_t;
constexpr KindSet KindBit(int kind) {
    return KindSet{1} << (kind - 1);
}
static_assert(kKindCount <= 64, "a KindSet holds every kind");
