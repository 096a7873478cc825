// The program's icon "FENWIX": an envelope with a paper clip and a stamp,
// 32 x 32 pixels in the 16 colours of the classic palette.

#include "resources/korvex_icon.h"

namespace {

// One hexadecimal digit per pixel, an index into the palette below; '.' is clear.
// One row of the picture per line.
// clang-format off
const char* const kEnvelopePixels[32] = {
    "................................",
    "................................",
    "......444.......................",
    ".....4...44.....................",
    "....4.....4.....................",
    "....4.44..4.....................",
    "....4.4.4.4.....................",
    "....4.4.4.4.....................",
    "....4.4.4.4.....................",
    ".00040404040000000000000000000..",
    ".0884F4F4F4FFFFFFFFFFFFFFFF8808.",
    ".0F84F4F4F4FFFFFFFFFFF999999F08.",
    ".0FF484F4F4FFFFFFFFFFF9EEEE9F08.",
    ".0FF4F484F4FFFFFFFFFFF9EEEE9F08.",
    ".0FF4F48484FFFFFFFFFF89EEEE9F08.",
    ".0FF4F4FF48FFFFFFFFF889EEEE9F08.",
    ".0FF4FFFF488FFFFFFF88F999999F08.",
    ".0FFF4444FFF88FFF88FFFFFFFFFF08.",
    ".0FFFFFFFFFFF88F88FFFFFFFFFFF08.",
    ".0FFFFFFFFFFFF888FFFFFFFFFFFF08.",
    ".0FFFFFFFFFFFFFFFFFFFFFFFFFFF08.",
    ".0FFFFFFFFFFFFFFFFFFFFFFFFFFF08.",
    ".0FFFFF77FFFFFFFFFFFFF77FFFFF08.",
    ".0FFFF77FFFFFFFFFFFFFFF77FFFF08.",
    ".0FFF77FFFFFFFFFFFFFFFFF77FFF08.",
    ".0F77FFFFFFFFFFFFFFFFFFFFF77F08.",
    ".077FFFFFFFFFFFFFFFFFFFFFFF7708.",
    ".000000000000000000000000000008.",
    "..88888888888888888888888888888.",
    "................................",
    "................................",
    "................................",
};
// clang-format on

}  // namespace

const IconResource kKorvexIcon = {
    "FENWIX",
    32,
    32,
    {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
     0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF},
    kEnvelopePixels,
};
