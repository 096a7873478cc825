#include "yenc_sets.h"

#include <unistd.h>

#include <cstring>

#include "system_calls.h"

namespace {

bool BitOf(const std::uint8_t* bits, std::uint32_t part) {
    std::uint32_t index = part - 1;
    return (bits[index / 8] >> (index % 8)) & 1;
}

void SetBit(std::uint8_t* bits, std::uint32_t part, bool on) {
    std::uint32_t index = part - 1;
    auto mask = static_cast<std::uint8_t>(1u << (index % 8));
    if (on)
        bits[index / 8] = static_cast<std::uint8_t>(bits[index / 8] | mask);
    else
        bits[index / 8] = static_cast<std::uint8_t>(bits[index / 8] & ~mask);
}

}  // namespace

YencSet* FindYencSet(YencSets& sets, const char* name, std::uint32_t total, std::uint64_t size) {
    YencSet* free_set = nullptr;
    YencSet* saved_set = nullptr;
    for (YencSet& set : sets.sets) {
        if (!set.used) {
            if (!free_set) free_set = &set;
            continue;
        }
        if (set.saved && !saved_set) saved_set = &set;
        if (set.total == total && set.size == size && std::strcmp(set.name, name) == 0) return &set;
    }
    if (!free_set) free_set = saved_set;
    if (!free_set || total > kYencSetPartLimit) return nullptr;
    // Without a spool the part is saved on its own: nothing is lost, and
    // the reason the spool could not be had is of no use to the user.
    int fd = OpenUnnamedTemporaryFile().value;
    if (fd < 0) return nullptr;
    // The file has the whole size from the start: a part not come reads as
    // zeros, and takes no room.
    if (RetryOnEintr([&] { return Sys().ftruncate(fd, static_cast<off_t>(size)); }) != 0) {
        CloseFile(fd);
        return nullptr;
    }
    YencSet& set = *free_set;
    std::memset(&set, 0, sizeof set);
    set.used = 1;
    set.fd = fd;
    set.total = total;
    set.size = size;
    std::size_t length = strnlen(name, sizeof set.name - 1);
    std::memcpy(set.name, name, length);
    set.name[length] = '\0';
    return &set;
}

bool YencSetHasPart(const YencSet& set, std::uint32_t part) {
    return BitOf(set.received, part);
}

bool YencSetPartBad(const YencSet& set, std::uint32_t part) {
    return BitOf(set.bad, part);
}

void YencSetMarkPart(YencSet& set, std::uint32_t part, std::uint64_t end, std::uint64_t bytes,
                     bool sound) {
    // Each byte counted was decoded from the input (a copy that replaces a
    // bad one adds its bytes again).
    set.received_bytes += bytes;
    if (bytes > set.longest_part) set.longest_part = bytes;
    if (!YencSetHasPart(set, part)) {
        ++set.received_count;
        SetBit(set.received, part, true);
        if (!sound) {
            ++set.bad_count;
            SetBit(set.bad, part, true);
        }
    } else if (YencSetPartBad(set, part) && sound) {
        --set.bad_count;
        SetBit(set.bad, part, false);
    }
    if (end > set.received_end) set.received_end = end;
}

std::uint64_t YencSetSavedLength(const YencSet& set, bool& short_of) {
    bool complete = set.received_count == set.total;
    std::uint64_t length = complete ? set.size : set.received_end;
    // No overflow: at most kYencSetPartLimit parts, each of fewer bytes than
    // an input holds.
    std::uint64_t filled =
        set.received_bytes + std::uint64_t{set.total - set.received_count} * set.longest_part;
    short_of = filled < length;
    return short_of ? filled : length;
}

YencSet* FirstYencSet(YencSets& sets) {
    for (YencSet& set : sets.sets)
        if (set.used && !set.saved) return &set;
    return nullptr;
}

void MarkYencSetSaved(YencSet& set) {
    if (set.used && !set.saved) CloseFile(set.fd);
    set.saved = 1;
}

void CloseYencSets(YencSets& sets) {
    for (YencSet& set : sets.sets) {
        MarkYencSetSaved(set);
        set.used = 0;
    }
}
