// The block workers. Each worker reads its block of input with pread,
// gathers the values of its alphabet bytes in place, decodes them in place
// and writes the bytes to the part's file itself, so one core touches the
// block from the read to the write. What a block decodes to depends on the
// characters before it only through the group of four begun before it (at
// most three values) and the counters of the host calls, and the engine's
// thread hands those on in order as soon as the block before has been
// scanned, before it is decoded. The writes go out in the order of the
// blocks, so the file grows front to back with no hole, as a reader of the
// file while it is written (the index's hasher) expects.
//
// The engine's thread then makes each block's host calls in order, with the
// state the simple decoder shows at that character: the input position,
// the bytes written, the buffer's fill, the pending bits and the last 32
// bits decoded (which the worker noted at each call), the counters. The
// output buffer's fill goes on as if every byte had passed through it, so
// its flushes fall where they would have; the bytes are on the file already
// (OutputFile::written_ahead).

#include "block_decoder.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVEX_X86 1
#endif

#include "app_state.h"
#include "body_steps.h"
#include "engine.h"
#include "io_thread.h"
#include "system_calls.h"

namespace {

constexpr int kMostWorkers = 2;

// A body takes the workers only when at least this many blocks are left:
// a worker's wake-up costs about as much as decoding a block of 64 KiB.
constexpr std::uint64_t kFewestBlocks = 4;

// Room before a block for the values of the group begun before it, and
// after it for a kernel's whole-vector loads.
constexpr std::size_t kFrontRoom = 64;
constexpr std::size_t kBackSlack = 64;

// Host calls one block can hold: a pump every 100 characters and the rare
// progress unit. A block with more (a tiny progress unit) is decoded by the
// engine's thread.
constexpr std::size_t kMostCalls = kInputBlockSize / 64;

// What a host call inside a block sees, noted by the worker.
struct Call {
    std::uint32_t char_number;  // 1-based among the block's characters
    std::uint32_t input_end;    // offset in the block just after that character
    std::uint32_t bits;         // the last 32 bits decoded before it (in the block's
                                // first four bytes only those since the block's groups began)
};

// The group of four begun before a block and the host-call counters there.
struct Chain {
    unsigned leftover;  // values of the group begun, 0-3
    unsigned char leftover_values[3];
    int pump_count;
    std::uint32_t char_count;
};

enum class Stage {
    kFree,
    kRead,     // to read and scan (worker)
    kScanned,  // scanned, waiting for its start
    kDecode,   // to decode, its start given (worker)
    kDecoded,  // decoded, its calls noted
    kWrite,    // to write when the blocks before it are written (worker)
    kWritten,
};

struct Slot {
    Stage stage;
    // The block, given with kRead.
    std::uint64_t number;
    int fd;
    std::uint64_t offset;
    std::size_t length;
    const BlockKernel* kernel;
    // The scan.
    bool complete;  // all `length` bytes were read
    std::size_t stop;
    std::uint32_t count;
    unsigned char last_values[3];  // the last min(3, count) values, right-aligned
    // The start, given with kDecode.
    Chain start;
    std::uint64_t progress_step;
    // The decode.
    unsigned char* out;
    std::size_t out_length;  // the bytes of its whole groups
    std::uint32_t call_count;
    bool calls_overflow;
    // The write.
    int write_fd;
};

alignas(64) unsigned char
    block_buffers[kMostWorkers][PageRounded(kFrontRoom + kInputBlockSize + kBackSlack)];
std::uint64_t block_masks[kMostWorkers][kInputBlockSize / 64 + 1];
Call block_calls[kMostWorkers][kMostCalls];

// Plain POSIX objects, which need no destructor: the workers may still wait
// on them while the program exits.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t to_workers = PTHREAD_COND_INITIALIZER;
pthread_cond_t to_engine = PTHREAD_COND_INITIALIZER;

// Guarded by `lock`.
Slot slots[kMostWorkers];
std::uint64_t written_blocks = 0;  // blocks written (or given up after a failure), in order
bool write_failed = false;
int write_error = 0;
int worker_count = 0;
bool workers_tried = false;

// Only the engine's thread counts.
std::uint64_t blocks_decoded = 0;

unsigned char* BlockData(int index) {
    return block_buffers[index] + kFrontRoom;
}

#ifdef KORVEX_X86
__attribute__((target("bmi,bmi2"))) std::uint32_t NthSetBit(std::uint64_t mask, std::uint32_t n) {
    return static_cast<std::uint32_t>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << n, mask)));
}
#else
std::uint32_t NthSetBit(std::uint64_t mask, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) mask &= mask - 1;
    return static_cast<std::uint32_t>(__builtin_ctzll(mask));
}
#endif

void ScanBlock(Slot& slot, int index) {
    unsigned char* data = BlockData(index);
    std::size_t got = 0;
    while (got < slot.length) {
        ssize_t n = Sys().pread(slot.fd, data + got, slot.length - got,
                                static_cast<off_t>(slot.offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // The end or an error: the engine's thread reads the block again
        // and meets it as it always does.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    slot.complete = got == slot.length;
    if (!slot.complete) return;
    slot.count = slot.kernel->collect(data, slot.length, block_masks[index], slot.stop);
    unsigned have = slot.count < 3 ? slot.count : 3;
    for (unsigned i = 0; i < have; ++i) slot.last_values[3 - have + i] = data[slot.count - have + i];
}

// The host calls that fall inside the block, and the state each sees.
void NoteCalls(Slot& slot, int index, const unsigned char* tail) {
    const std::uint64_t* masks = block_masks[index];
    std::uint64_t next_pump = static_cast<std::uint64_t>(kPumpInterval - slot.start.pump_count);
    std::uint64_t next_step = UINT64_MAX;
    if (slot.progress_step != 0) {
        std::uint32_t to_step = static_cast<std::uint32_t>(slot.progress_step) - slot.start.char_count;
        next_step = to_step != 0 ? to_step : std::uint64_t{1} << 32;
    }
    std::size_t chunk = 0;
    std::uint32_t chars_before = 0;  // characters in the chunks before `chunk`
    auto byte_at = [&slot, tail](std::size_t i) {
        return i < slot.out_length ? slot.out[i] : tail[i - slot.out_length];
    };
    slot.call_count = 0;
    slot.calls_overflow = false;
    for (;;) {
        std::uint64_t number = next_pump < next_step ? next_pump : next_step;
        if (number > slot.count) break;
        if (slot.call_count == kMostCalls) {
            slot.calls_overflow = true;
            break;
        }
        Call& call = block_calls[index][slot.call_count++];
        call.char_number = static_cast<std::uint32_t>(number);
        for (;;) {
            auto here = static_cast<std::uint32_t>(__builtin_popcountll(masks[chunk]));
            if (number <= chars_before + here) break;
            chars_before += here;
            ++chunk;
        }
        call.input_end = static_cast<std::uint32_t>(
            64 * chunk + NthSetBit(masks[chunk], call.char_number - chars_before - 1) + 1);
        // The values decoded before the call's character, counted from the
        // start of the group begun before the block.
        std::size_t values = slot.start.leftover + call.char_number - 1;
        std::size_t bytes = values * 3 / 4;
        unsigned pending = static_cast<unsigned>(6 * values - 8 * bytes);
        std::uint32_t bits = 0;
        for (std::size_t i = bytes >= 4 ? bytes - 4 : 0; i < bytes; ++i) bits = bits << 8 | byte_at(i);
        if (pending != 0) bits = bits << pending | byte_at(bytes) >> (8 - pending);
        call.bits = bits;
        if (number == next_pump) next_pump += kPumpInterval;
        if (number == next_step) next_step += slot.progress_step;
    }
}

void DecodeBlock(Slot& slot, int index) {
    std::size_t leftover = slot.start.leftover & 3;
    unsigned char* values = BlockData(index) - leftover;
    std::memcpy(values, slot.start.leftover_values, leftover);
    std::uint32_t total = static_cast<std::uint32_t>(leftover) + slot.count;
    std::uint32_t whole = total & ~std::uint32_t{3};
    slot.kernel->decode(values, whole);
    slot.out = values;
    slot.out_length = std::size_t{whole} / 4 * 3;
    // The bytes of the group left begun (its values lie past the decoded
    // bytes, untouched), for the calls that fall inside it.
    std::uint32_t group = 0;
    for (std::uint32_t i = whole; i < total; ++i) group |= std::uint32_t{values[i]} << (18 - 6 * (i - whole));
    unsigned char tail[3] = {static_cast<unsigned char>(group >> 16),
                             static_cast<unsigned char>(group >> 8), static_cast<unsigned char>(group)};
    NoteCalls(slot, index, tail);
}

void WriteBlock(Slot& slot) {
    pthread_mutex_lock(&lock);
    bool failed = write_failed;
    pthread_mutex_unlock(&lock);
    if (failed || slot.out_length == 0) return;
    int error = WriteAll(slot.write_fd, slot.out, slot.out_length);
    if (error == 0) return;
    pthread_mutex_lock(&lock);
    if (!write_failed) write_error = error;
    write_failed = true;
    pthread_mutex_unlock(&lock);
}

bool HasWork(const Slot& slot) {
    return slot.stage == Stage::kRead || slot.stage == Stage::kDecode ||
           (slot.stage == Stage::kWrite && written_blocks == slot.number);
}

void* WorkerMain(void* argument) {
    int index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    Slot& slot = slots[index];
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!HasWork(slot)) pthread_cond_wait(&to_workers, &lock);
        Stage stage = slot.stage;
        pthread_mutex_unlock(&lock);
        if (stage == Stage::kRead)
            ScanBlock(slot, index);
        else if (stage == Stage::kDecode)
            DecodeBlock(slot, index);
        else
            WriteBlock(slot);
        pthread_mutex_lock(&lock);
        if (stage == Stage::kRead) {
            slot.stage = Stage::kScanned;
        } else if (stage == Stage::kDecode) {
            slot.stage = Stage::kDecoded;
        } else {
            slot.stage = Stage::kWritten;
            ++written_blocks;
            // The next block's worker may write now.
            pthread_cond_broadcast(&to_workers);
        }
        pthread_cond_broadcast(&to_engine);
    }
}

bool WorkersReady() {
    pthread_mutex_lock(&lock);
    if (!workers_tried) {
        workers_tried = true;
        while (worker_count < kMostWorkers &&
               StartIoThread(WorkerMain, reinterpret_cast<void*>(std::intptr_t{worker_count})))
            ++worker_count;
    }
    bool ready = worker_count > 0;
    pthread_mutex_unlock(&lock);
    return ready;
}

// The chain after `slot`'s block, which began with `start`.
Chain ChainAfter(const Chain& start, const Slot& slot, std::uint64_t progress_step) {
    Chain next;
    std::uint32_t total = start.leftover + slot.count;
    next.leftover = total % 4;
    unsigned char joined[6];
    unsigned have = slot.count < 3 ? slot.count : 3;
    std::memcpy(joined, start.leftover_values, start.leftover);
    std::memcpy(joined + start.leftover, slot.last_values + 3 - have, have);
    std::memcpy(next.leftover_values, joined + start.leftover + have - next.leftover, next.leftover);
    next.pump_count = static_cast<int>((static_cast<std::uint64_t>(start.pump_count) + slot.count) %
                                       kPumpInterval);
    next.char_count = start.char_count + slot.count;
    if (progress_step != 0) {
        auto step = static_cast<std::uint32_t>(progress_step);
        std::uint32_t to_step = step - start.char_count;
        std::uint64_t first = to_step != 0 ? to_step : std::uint64_t{1} << 32;
        if (slot.count >= first) next.char_count = static_cast<std::uint32_t>((slot.count - first) % step);
    }
    return next;
}

// The buffer's fill after `added` more bytes from `fill`, flushed whenever a
// byte finds it full.
std::size_t FillAfter(std::size_t fill, std::uint64_t added, std::size_t capacity) {
    if (added == 0) return fill;
    std::uint64_t total = fill + added;
    return total <= capacity ? static_cast<std::size_t>(total)
                             : static_cast<std::size_t>((total - 1) % capacity + 1);
}

// Waits until no worker holds a block (a write under way is finished; the
// blocks read or decoded ahead are dropped) and takes in a failed write.
void StopWorkers() {
    pthread_mutex_lock(&lock);
    for (;;) {
        bool busy = false;
        for (int i = 0; i < worker_count; ++i) {
            Stage stage = slots[i].stage;
            if (stage == Stage::kRead || stage == Stage::kDecode || stage == Stage::kWrite)
                busy = true;
        }
        if (!busy) break;
        pthread_cond_wait(&to_engine, &lock);
    }
    for (int i = 0; i < worker_count; ++i) slots[i].stage = Stage::kFree;
    bool failed = write_failed;
    int error = write_error;
    pthread_mutex_unlock(&lock);
    if (failed && !app.output.write_failed) {
        app.output.write_failed = 1;
        app.output.os_error = error;
    }
}

// A write failed in a worker: the part is lost, as after a failed write of
// the writer thread. The engine's thread sees it here, at the next block's
// calls: by then one or two further blocks may have been decoded.
void NoteWorkerFailure() {
    pthread_mutex_lock(&lock);
    bool failed = write_failed;
    int error = write_error;
    pthread_mutex_unlock(&lock);
    if (failed && !app.output.write_failed) {
        app.output.write_failed = 1;
        app.output.os_error = error;
    }
}

// Where the decoding stands between blocks.
struct Progress {
    std::uint64_t entry_bytes;  // the part's bytes when the workers took over
    std::size_t entry_fill;
    std::uint64_t chars;        // characters decoded since then
    std::uint64_t group_bytes;  // the bytes of their whole groups, on the file
    std::uint32_t last_bits;    // the last 32 bits of those bytes
};

// Leaves the decoder as the simple form would be after the characters up
// to the chain's: the bytes of the group begun go through the buffer, and
// the input goes on at `position`.
void HandBack(const Progress& progress, const Chain& chain, std::uint64_t position) {
    OutputFile& out = app.output;
    out.bytes = progress.entry_bytes + progress.group_bytes;
    out.fill = out.written_ahead = FillAfter(progress.entry_fill, progress.group_bytes, out.capacity);
    app.bit_buffer = progress.last_bits;
    app.bit_count = 0;
    for (unsigned i = 0; i < chain.leftover; ++i) PutBits(chain.leftover_values[i], 6);
    InputRestartAt(app.input, position);
}

}  // namespace

BlocksEnd DecodeBlocksAhead(const BlockKernel& kernel, int& pump_count) {
    InputStream& in = app.input;
    OutputFile& out = app.output;
    const std::size_t block = InputBlockSize();
    const std::uint64_t from = in.data_offset + in.end;
    if (!in.is_open || in.read_failed || in.limited || in.pos != in.end || in.size < from ||
        (in.size - from) / block < kFewestBlocks || block < SmallestOverlappedBlock())
        return BlocksEnd::kNotTaken;
    if (!out.is_open || out.discard || out.write_failed || out.fd < 0 || app.bit_count != 0 ||
        !app.bits_ready || app.progress_step > UINT32_MAX || RunAborted())
        return BlocksEnd::kNotTaken;
    if (!WorkersReady()) return BlocksEnd::kNotTaken;
    // The bytes in the buffer go first, by the engine's thread.
    if (!OutputWriteOut(out)) return BlocksEnd::kNotTaken;

    const std::uint64_t blocks = (in.size - from + block - 1) / block;
    const std::uint64_t step = app.progress_step;
    Progress progress{out.bytes, out.fill, 0, 0, app.bit_buffer};
    Chain chain{0, {0, 0, 0}, pump_count, app.char_count};
    std::uint64_t issued = 0, started = 0, replayed = 0;
    bool starting_ended = false;  // a stop or a short read: no later block is started
    int workers = worker_count;
    pthread_mutex_lock(&lock);
    written_blocks = 0;
    write_failed = false;
    write_error = 0;
    for (;;) {
        bool moved = false;
        // Blocks to the workers, one each.
        while (!starting_ended && issued < blocks && issued < replayed + workers) {
            Slot& slot = slots[issued % workers];
            if (slot.stage != Stage::kFree && slot.stage != Stage::kWritten) break;
            slot.stage = Stage::kRead;
            slot.number = issued;
            slot.fd = in.fd;
            slot.offset = from + issued * block;
            slot.length = static_cast<std::size_t>(
                slot.offset + block <= in.size ? block : in.size - slot.offset);
            slot.kernel = &kernel;
            slot.write_fd = out.fd;
            ++issued;
            moved = true;
            pthread_cond_broadcast(&to_workers);
        }
        // Their starts, in order, as soon as the block before is scanned.
        while (!starting_ended && started < issued) {
            Slot& slot = slots[started % workers];
            if (slot.stage != Stage::kScanned) break;
            if (!slot.complete) {
                starting_ended = true;
                break;
            }
            slot.start = chain;
            slot.progress_step = step;
            chain = ChainAfter(chain, slot, step);
            slot.stage = Stage::kDecode;
            ++started;
            moved = true;
            if (slot.stop < slot.length) starting_ended = true;
            pthread_cond_broadcast(&to_workers);
        }
        // The next block's calls, in order.
        if (replayed < issued) {
            Slot& slot = slots[replayed % workers];
            bool scanned_short = slot.stage == Stage::kScanned && !slot.complete;
            if (slot.stage == Stage::kDecoded || scanned_short) {
                pthread_mutex_unlock(&lock);
                // A block read short, one with more calls than noted, an
                // input that changed or an abort: the engine's thread reads
                // the block again, and meets what it always meets.
                if (scanned_short || slot.calls_overflow || RunAborted() ||
                    !InputStillTheFile(in, slot.offset + slot.length)) {
                    StopWorkers();
                    Chain at = scanned_short ? chain : slot.start;
                    HandBack(progress, at, slot.offset);
                    pump_count = at.pump_count;
                    app.char_count = at.char_count;
                    return BlocksEnd::kHandedBack;
                }
                OutputWatchBytes(slot.out, slot.out_length);
                pthread_mutex_lock(&lock);
                slot.stage = Stage::kWrite;
                pthread_cond_broadcast(&to_workers);
                pthread_mutex_unlock(&lock);
                NoteWorkerFailure();
                // The calls, each with its moment's state.
                std::uint32_t counted = 0;
                for (std::uint32_t c = 0; c < slot.call_count; ++c) {
                    const Call& call = block_calls[replayed % workers][c];
                    std::uint32_t skipped_over = call.char_number - 1 - counted;
                    app.char_count += skipped_over;
                    pump_count += static_cast<int>(skipped_over);
                    std::uint64_t chars = progress.chars + call.char_number - 1;
                    out.bytes = progress.entry_bytes + chars * 3 / 4;
                    out.fill = out.written_ahead =
                        FillAfter(progress.entry_fill, chars * 3 / 4, out.capacity);
                    std::size_t values = slot.start.leftover + call.char_number - 1;
                    std::size_t bytes = values * 3 / 4;
                    unsigned pending = static_cast<unsigned>(6 * values - 8 * bytes);
                    std::uint32_t bits = call.bits;
                    if (bytes < 4) bits |= progress.last_bits << (8 * bytes + pending);
                    app.bit_buffer = bits;
                    app.bit_count = static_cast<std::int16_t>(pending);
                    in.data_offset = slot.offset;
                    in.pos = in.end = call.input_end;
                    if (!CountCharAndCallHost(pump_count)) {
                        StopWorkers();
                        InputRestartAt(in, slot.offset + call.input_end);
                        return BlocksEnd::kCut;
                    }
                    counted = call.char_number;
                    NoteWorkerFailure();
                }
                std::uint32_t rest = slot.count - counted;
                app.char_count += rest;
                pump_count += static_cast<int>(rest);
                ++blocks_decoded;
                progress.chars += slot.count;
                progress.group_bytes += slot.out_length;
                for (std::size_t i = slot.out_length >= 4 ? slot.out_length - 4 : 0;
                     i < slot.out_length; ++i)
                    progress.last_bits = progress.last_bits << 8 | slot.out[i];
                bool last = slot.stop < slot.length || replayed + 1 == blocks;
                std::uint64_t end = slot.offset + slot.stop;
                pthread_mutex_lock(&lock);
                ++replayed;
                if (last) {
                    pthread_mutex_unlock(&lock);
                    StopWorkers();
                    HandBack(progress, chain, end);
                    // A last block read short reached the size the file had
                    // when opened: its end, as a short read there shows.
                    if (slot.stop == slot.length && slot.length < block) in.end_offset = end;
                    return BlocksEnd::kHandedBack;
                }
                continue;
            }
        }
        if (!moved) pthread_cond_wait(&to_engine, &lock);
    }
}

std::uint64_t BlocksDecodedByWorkers() {
    return blocks_decoded;
}
