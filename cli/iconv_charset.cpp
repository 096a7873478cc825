#include "iconv_charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Names mailers write that iconv does not know, and what they mean; and
// the labels mail clients read as a wider code page than they name (the
// WHATWG Encoding Standard's mapping), since that is what senders' programs
// wrote: GB2312 text with GBK characters, Shift_JIS with CP932's.
struct CharsetAlias {
    const char* written;
    const char* meant;
};
constexpr CharsetAlias kAliases[] = {
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"euc-kr", "CP949"},
    {"x-mac-roman", "MACINTOSH"},
    {"unicode-1-1-utf-7", "UTF-7"},
    {"x-gbk", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},
    {"sjis", "CP932"},
    {"x-sjis", "CP932"},
    {"iso-8859-1", "CP1252"},
    {"latin1", "CP1252"},
    {"us-ascii", "CP1252"},
    {"iso-8859-9", "CP1254"},
    {"iso-8859-11", "CP874"},
    {"tis-620", "CP874"},
    {"big5", "BIG5-HKSCS"},
};

const char* KnownName(const char* charset) {
    for (const auto& alias : kAliases)
        if (strcasecmp(charset, alias.written) == 0) return alias.meant;
    return charset;
}

}  // namespace

long ConvertCharsetWithIconv(const char* charset, const char* in, std::size_t length, char* out,
                             std::size_t capacity) {
    iconv_t converter = iconv_open("UTF-8", KnownName(charset));
    if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
    char* source = const_cast<char*>(in);
    std::size_t source_left = length;
    char* target = out;
    std::size_t target_left = capacity;
    while (source_left > 0) {
        std::size_t result = iconv(converter, &source, &source_left, &target, &target_left);
        if (result != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;  // the rest does not fit: what fits is kept
        // An invalid or incomplete sequence: one byte becomes U+FFFD.
        if (target_left < 3) break;
        // Bytes of the output, not a string: the caller terminates it.
        std::memcpy(target, kReplacement, 3);  // NOLINT(bugprone-not-null-terminated-result)
        target += 3;
        target_left -= 3;
        ++source;
        --source_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // Close any shift state the charset left open.
    iconv(converter, nullptr, nullptr, &target, &target_left);
    iconv_close(converter);
    return static_cast<long>(target - out);
}
