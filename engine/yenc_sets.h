#pragma once

// The multipart yEnc sets of one input: each part's bytes, as they come, are
// written at their offset into one unnamed temporary file per set (a name,
// a part count and a size), so that the file is saved whole, in order,
// however its parts were spread over the input's messages.

#include <cstddef>
#include <cstdint>

#include "mime_part.h"
#include "system_error.h"

constexpr std::size_t kYencSetCapacity = 8;
constexpr std::uint32_t kYencSetPartLimit = 4096;

struct YencSet {
    std::uint8_t used;
    std::uint8_t saved;  // saved already: its spool is closed, later copies are read past
    int fd;              // the spool file
    std::uint32_t total;
    std::uint64_t size;            // the whole file's, from `=ybegin size=`
    char name[kMimeNameCapacity];  // as its begin lines write it
    std::uint8_t has_file_crc;     // a part's `=yend crc32=`: the whole file's
    std::uint32_t file_crc;
    std::uint32_t received_count;  // parts held, sound or not
    std::uint32_t bad_count;       // parts held that failed their checks
    std::uint64_t received_end;    // the end offset of the furthest part held
    std::uint64_t received_bytes;  // bytes the parts held decoded to
    std::uint64_t longest_part;    // ... the most of them one part gave
    SystemError spool_error;       // the first write of a part into the spool that failed
    std::uint8_t received[kYencSetPartLimit / 8];
    std::uint8_t bad[kYencSetPartLimit / 8];
};

struct YencSets {
    YencSet sets[kYencSetCapacity];
};

// The set of `name`, `total` and `size`; a new one (its spool file open)
// when there is none yet. Null when the table is full or no spool file can
// be opened: the part is then saved on its own. A set saved already is
// found too (its place is taken by a new set only when no other is free).
YencSet* FindYencSet(YencSets& sets, const char* name, std::uint32_t total, std::uint64_t size);

// Whether part `part` (1-based) is held, and held sound.
bool YencSetHasPart(const YencSet& set, std::uint32_t part);
bool YencSetPartBad(const YencSet& set, std::uint32_t part);

// Notes part `part`, whose range ends at offset `end` and which decoded to
// `bytes` bytes in it, as held (`sound` or not; a sound copy replaces a bad
// one).
void YencSetMarkPart(YencSet& set, std::uint32_t part, std::uint64_t end, std::uint64_t bytes,
                     bool sound);

// How many bytes of the set may be saved, from the start of its file: the
// whole size when every part came, else up to the end of the furthest part
// held; but never more than the bytes the parts decoded to, and as many
// for each part that did not come as the longest one held. Offsets beyond
// that (a size or range no part fills) would only be zeros. `short_of`
// tells whether the bound cut the length.
std::uint64_t YencSetSavedLength(const YencSet& set, bool& short_of);

// A set still held and not saved, or null.
YencSet* FirstYencSet(YencSets& sets);

// Closes the set's spool file; its place stays, marked saved.
void MarkYencSetSaved(YencSet& set);
// Closes every set's spool file and frees every place.
void CloseYencSets(YencSets& sets);
