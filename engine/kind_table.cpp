/*
 * Identifies decoded data by fixed byte patterns, and finds kinds by name, from one constant table
 * checked at compile time. MatchKind walks the table in order and stops at the first form whose
 * tests all hold, so an entry's position decides ties. Both lookups return a 1-based number that
 * KindOf turns back into the entry, or 0 when nothing matches.
 */
#include "kind_table.h"

#include <cstring>

namespace {

// A test of the bytes of a string literal, which may hold NULs.
template <std::size_t N>
constexpr MagicTest At(std::uint8_t offset, const char (&bytes)[N]) {
    // N counts the literal's terminating NUL, so "BM" has N = 3 and gives length 2. Taking the
    // length from the array type, not from strlen, keeps embedded NULs such as BMP's four zero
    // bytes at offset 6.
    return {offset, static_cast<std::uint8_t>(N - 1), bytes};
}

// Forms of one test, and of two.
template <std::size_t N>
constexpr KindForm Form(std::uint8_t offset, const char (&bytes)[N]) {
    // The second test is left with length 0, which FormMatches skips.
    return {{At(offset, bytes), {}}};
}
template <std::size_t N, std::size_t M>
constexpr KindForm Form(std::uint8_t offset, const char (&bytes)[N], std::uint8_t offset2,
                        const char (&bytes2)[M]) {
    return {{At(offset, bytes), At(offset2, bytes2)}};
}

}  // namespace

// Tried in this order: a kind whose forms are narrower comes before one
// that would also match (the ISO media brands before any "ftyp").
constexpr FileKind KindTable[kKindCount] = {
    // The classic kinds, with their full magic numbers.
    {"JPEG", ".jpg", "image/jpeg", 1, true, {Form(0, "\xFF\xD8\xFF")}},
    {"GIF87a", ".gif", "image/gif", 2, true, {Form(0, "GIF87a")}},
    {"BMP", ".bmp", "image/bmp", 3, true, {Form(0, "BM", 6, "\0\0\0\0")}},
    {"WAV", ".wav", "audio/wav", 4, true, {Form(0, "RIFF", 8, "WAVE")}},
    {"AVI", ".avi", "video/x-msvideo", 4, true, {Form(0, "RIFF", 8, "AVI ")}},
    {"WebP", ".webp", "image/webp", 4, true, {Form(0, "RIFF", 8, "WEBP")}},
    {"ZIP", ".zip", "application/zip", 5, true, {Form(0, "PK\x03\x04")}},
    {"MPEG", ".mpg", "video/mpeg", 6, true, {Form(0, "\x00\x00\x01\xB3")}},
    {"EXE", ".exe", "application/x-msdownload", 7, true, {Form(0, "MZ")}},
    {"PostScript", ".eps", "application/postscript", 8, true, {Form(0, "%!PS")}},
    // The kinds real mail carries besides.
    {"PNG", ".png", "image/png", 0, false, {Form(0, "\x89PNG\r\n\x1A\n")}},
    {"PDF", ".pdf", "application/pdf", 0, false, {Form(0, "%PDF-")}},
    {"GIF89a", ".gif", "image/gif", 2, false, {Form(0, "GIF89a")}},
    {"TIFF", ".tif", "image/tiff", 0, false, {Form(0, "II*\0"), Form(0, "MM\0*")}},
    {"7z", ".7z", "application/x-7z-compressed", 0, false, {Form(0, "7z\xBC\xAF\x27\x1C")}},
    {"gzip", ".gz", "application/gzip", 0, false, {Form(0, "\x1F\x8B\x08")}},
    {"bzip2", ".bz2", "application/x-bzip2", 0, false, {Form(0, "BZh")}},
    {"xz", ".xz", "application/x-xz", 0, false, {Form(0, "\3757zXZ\0")}},
    {"RAR", ".rar", "application/vnd.rar", 0, false, {Form(0, "Rar!\x1A\x07")}},
    {"OLE2",
     ".ole",
     "application/x-ole-storage",
     0,
     false,
     {Form(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")}},
    {"MP3", ".mp3", "audio/mpeg", 0, false, {Form(0, "ID3")}},
    {"Ogg", ".ogg", "audio/ogg", 0, false, {Form(0, "OggS")}},
    {"FLAC", ".flac", "audio/flac", 0, false, {Form(0, "fLaC")}},
    {"MOV", ".mov", "video/quicktime", 0, false, {Form(4, "ftyp", 8, "qt  ")}},
    {"M4A", ".m4a", "audio/mp4", 0, false, {Form(4, "ftyp", 8, "M4A ")}},
    {"HEIC",
     ".heic",
     "image/heic",
     0,
     false,
     {Form(4, "ftyp", 8, "heic"), Form(4, "ftyp", 8, "heix"), Form(4, "ftyp", 8, "mif1"),
      Form(4, "ftyp", 8, "msf1"), Form(4, "ftyp", 8, "hevc")}},
    // Every other ISO media brand (isom, mp41, mp42, avc1, ...) is MP4.
    {"MP4", ".mp4", "video/mp4", 0, false, {Form(4, "ftyp")}},
    {"ELF", ".elf", "application/x-executable", 0, false, {Form(0, "\177ELF")}},
    {"RTF", ".rtf", "application/rtf", 0, false, {Form(0, "{\\rtf")}},
};

namespace {

// The furthest tests end at byte 12 (offset 8 plus four bytes), within the 16 of
// kMagicBytesNeeded; an entry reaching past that stops the build.
constexpr bool TestsFit() {
    for (const FileKind& kind : KindTable)
        for (const KindForm& form : kind.forms)
            for (const MagicTest& test : form.tests)
                if (test.offset + test.length > kMagicBytesNeeded) return false;
    return true;
}
static_assert(TestsFit(), "kMagicBytesNeeded covers every test");

bool FormMatches(const KindForm& form, const unsigned char* bytes, std::size_t length) {
    // Unused form slots in the table hold no tests; without this flag such a slot would match
    // every input, even an empty one.
    bool any = false;
    for (const MagicTest& test : form.tests) {
        if (test.length == 0) continue;
        // Checked before memcmp so that short data is not read past its end: with 10 bytes, "RIFF"
        // at 0 can hold, but "WAVE" at 8 needs 12 and fails.
        if (test.offset + test.length > length) return false;
        if (std::memcmp(bytes + test.offset, test.bytes, test.length) != 0) return false;
        any = true;
    }
    return any;
}

// Folds ASCII letters only, whatever the locale.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int MatchKind(const unsigned char* bytes, std::size_t length) {
    for (int i = 0; i < kKindCount; ++i)
        for (const KindForm& form : KindTable[i].forms)
            if (FormMatches(form, bytes, length)) return i + 1;
    return 0;
}

const FileKind& KindOf(int kind) {
    // The index is not checked: 0, the lookups' no-match result, would reach before the table.
    return KindTable[kind - 1];
}

int KindNamed(const char* name, std::size_t length) {
    for (int i = 0; i < kKindCount; ++i) {
        const char* candidate = KindTable[i].name;
        // Equal lengths bound the loop below for both strings, so `name` needs no terminating NUL,
        // and they rule out prefixes: "GIF" names neither GIF87a nor GIF89a.
        if (std::strlen(candidate) != length) continue;
        std::size_t j = 0;
        while (j < length && Lower(candidate[j]) == Lower(name[j])) ++j;
        if (j == length) return i + 1;
    }
    return 0;
}
