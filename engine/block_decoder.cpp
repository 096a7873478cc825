// The block workers. Each worker reads its block of input with pread,
// gathers the values of its alphabet bytes in place, decodes them in place
// and writes the bytes to the part's file itself, so one core touches the
// block from the read to the write. What a block decodes to, and where its
// bytes go in the file, depend on the characters before it only through the
// group of four begun before it (at most three values), the bytes of the
// whole groups before it and the counters of the host calls: the worker of
// the block before passes those on as soon as it has scanned its block,
// before decoding it, so neighbouring blocks are decoded side by side and
// each is written at its place when it is decoded. For a front end that
// reads the file while it is written (the index's hasher) or watches the
// bytes (the dedupe hash), the writes go out in the order of the blocks
// instead, so the file grows front to back with no hole, each block after
// the watcher saw it.
//
// The engine's thread makes each block's host calls in order, with the
// state the simple decoder shows at that character: the input position,
// the bytes written, the buffer's fill, the pending bits and the last 32
// bits decoded (which the worker noted at each call), the counters. The
// output buffer's fill goes on as if every byte had passed through it, so
// its flushes fall where they would have; the bytes are on the file already
// (OutputFile::written_ahead).

#include "block_decoder.h"

#include <pthread.h>
#include <unistd.h>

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

// Three workers: with two, the 256 MiB message took 1.19x dd's time on ext4
// (0.96x on tmpfs), with three 0.91x (0.85x). The first two use the input
// stream's two buffers, idle while the workers read, so that the third
// costs no more memory than the two did.
constexpr int kMostWorkers = 3;
constexpr int kLentBuffers = 2;

// Blocks decoded and not yet through the engine's thread's calls at most:
// one more than the workers, so that a worker goes on while the calls of
// its last block are made.
constexpr std::uint64_t kRing = kMostWorkers + 1;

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
constexpr std::size_t kMostCalls = kInputBlockSize / 96;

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
    std::uint64_t out_offset;  // the bytes of the whole groups before the block, in the stretch
    bool ended;                // a block before ended the workers' stretch: this one is not decoded
};

// A block as its worker leaves it for the engine's thread.
struct Block {
    std::uint64_t number;  // ready when this is the block asked for
    bool usable;           // false: read short, or too many calls; the engine's thread reads it
    std::uint64_t offset;
    std::size_t length;
    std::size_t stop;  // the first byte neither alphabet nor skipped, `length` for none
    std::uint32_t count;
    Chain start;
    const unsigned char* out;
    std::size_t out_length;   // the bytes of its whole groups
    std::uint32_t last_bits;  // the last 32 bits of them (fewer when fewer)
    std::uint32_t call_count;
};

// One stretch of a body given to the workers.
struct Stretch {
    std::uint64_t generation;
    int fd;
    int write_fd;
    off_t write_at;  // where the stretch's bytes begin in the part's file
    std::uint64_t from;
    std::uint64_t size;
    std::size_t block;
    std::uint64_t blocks;
    std::uint64_t progress_step;
    const BlockKernel* kernel;
    bool watched;   // the engine's thread takes each block's bytes before the worker goes on
    bool in_order;  // the front end reads the file while it is written: no holes
};

static_assert(kFrontRoom + kInputBlockSize + kBackSlack <= kInputBufferSize,
              "a block with its room does not fit an input buffer");
alignas(4096) unsigned char block_buffers[kMostWorkers - kLentBuffers][kInputBufferSize];
unsigned char* lent_buffers[kLentBuffers];
std::uint64_t block_masks[kMostWorkers][kInputBlockSize / 64 + 1];
Call block_calls[kRing][kMostCalls];

// Plain POSIX objects, which need no destructor: the workers may still wait
// on them while the program exits.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t to_workers = PTHREAD_COND_INITIALIZER;
pthread_cond_t to_engine = PTHREAD_COND_INITIALIZER;

// Guarded by `lock`.
Stretch stretch{};
bool stopping = false;  // the engine's thread is done with the stretch
int busy_workers = 0;   // workers still at the stretch
Chain chains[kRing];    // block k's start at k % kRing, once its number is k
std::uint64_t chain_numbers[kRing];
Block blocks[kRing];
std::uint64_t replayed = 0;        // blocks whose calls are made
std::uint64_t watched_blocks = 0;  // blocks the watcher has seen
std::uint64_t written_blocks = 0;  // blocks written (or passed over), in order
std::uint64_t writes_end = 0;      // blocks from here on are not written
std::uint64_t written_bytes = 0;
bool write_failed = false;
SystemError write_error = kNoError;
int worker_count = 0;
bool workers_tried = false;

// Only the engine's thread counts.
std::uint64_t blocks_decoded = 0;

unsigned char* BlockData(int index) {
    return (index < kLentBuffers ? lent_buffers[index] : block_buffers[index - kLentBuffers]) +
           kFrontRoom;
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

// The characters of a block up to its first call, and between its pumps
// and its progress units.
struct CallPlan {
    std::uint64_t next_pump;
    std::uint64_t next_step;
};

CallPlan PlanCalls(const Chain& start, std::uint64_t progress_step) {
    CallPlan plan{static_cast<std::uint64_t>(kPumpInterval - start.pump_count), UINT64_MAX};
    if (progress_step != 0) {
        std::uint32_t to_step = static_cast<std::uint32_t>(progress_step) - start.char_count;
        plan.next_step = to_step != 0 ? to_step : std::uint64_t{1} << 32;
    }
    return plan;
}

// How many host calls fall on a block's `count` characters.
std::uint64_t CallsIn(const Chain& start, std::uint64_t progress_step, std::uint32_t count) {
    CallPlan plan = PlanCalls(start, progress_step);
    std::uint64_t calls = 0;
    if (plan.next_pump <= count) calls += (count - plan.next_pump) / kPumpInterval + 1;
    if (plan.next_step <= count) calls += (count - plan.next_step) / progress_step + 1;
    return calls;  // a character with both counts as two: a bound
}

// Reads and gathers the block; false when it read short.
bool ScanBlock(const Stretch& job, int index, Block& block) {
    unsigned char* data = BlockData(index);
    std::size_t got = 0;
    while (got < block.length) {
        ssize_t n = Sys().pread(job.fd, data + got, block.length - got,
                                static_cast<off_t>(block.offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // The end or an error: the engine's thread reads the block again
        // and meets it as it always does.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (got != block.length) return false;
    block.count = job.kernel->collect(data, block.length, block_masks[index], block.stop);
    return true;
}

// The block's last min(3, count) values, right-aligned.
void LastValues(int index, const Block& block, unsigned char* last) {
    const unsigned char* data = BlockData(index);
    unsigned have = block.count < 3 ? block.count : 3;
    for (unsigned i = 0; i < have; ++i) last[3 - have + i] = data[block.count - have + i];
}

// The host calls that fall inside the block, and the state each sees.
void NoteCalls(const Stretch& job, int index, Block& block, Call* calls,
               const unsigned char* tail) {
    const std::uint64_t* masks = block_masks[index];
    CallPlan plan = PlanCalls(block.start, job.progress_step);
    std::size_t chunk = 0;
    std::uint32_t chars_before = 0;  // characters in the chunks before `chunk`
    auto byte_at = [&block, tail](std::size_t i) {
        return i < block.out_length ? block.out[i] : tail[i - block.out_length];
    };
    block.call_count = 0;
    for (;;) {
        std::uint64_t number = plan.next_pump < plan.next_step ? plan.next_pump : plan.next_step;
        if (number > block.count) break;
        Call& call = calls[block.call_count++];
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
        std::size_t values = block.start.leftover + call.char_number - 1;
        std::size_t bytes = values * 3 / 4;
        unsigned pending = static_cast<unsigned>(6 * values - 8 * bytes);
        std::uint32_t bits = 0;
        for (std::size_t i = bytes >= 4 ? bytes - 4 : 0; i < bytes; ++i)
            bits = bits << 8 | byte_at(i);
        if (pending != 0) bits = bits << pending | byte_at(bytes) >> (8 - pending);
        call.bits = bits;
        if (number == plan.next_pump) plan.next_pump += kPumpInterval;
        if (number == plan.next_step) plan.next_step += job.progress_step;
    }
}

void DecodeBlock(const Stretch& job, int index, Block& block, Call* calls) {
    std::size_t leftover = block.start.leftover & 3;
    unsigned char* values = BlockData(index) - leftover;
    std::memcpy(values, block.start.leftover_values, leftover);
    std::uint32_t total = static_cast<std::uint32_t>(leftover) + block.count;
    std::uint32_t whole = total & ~std::uint32_t{3};
    job.kernel->decode(values, whole);
    block.out = values;
    block.out_length = std::size_t{whole} / 4 * 3;
    block.last_bits = 0;
    for (std::size_t i = block.out_length >= 4 ? block.out_length - 4 : 0; i < block.out_length;
         ++i)
        block.last_bits = block.last_bits << 8 | values[i];
    // The bytes of the group left begun (its values lie past the decoded
    // bytes, untouched), for the calls that fall inside it.
    std::uint32_t group = 0;
    for (std::uint32_t i = whole; i < total; ++i)
        group |= std::uint32_t{values[i]} << (18 - 6 * (i - whole));
    unsigned char tail[3] = {static_cast<unsigned char>(group >> 16),
                             static_cast<unsigned char>(group >> 8),
                             static_cast<unsigned char>(group)};
    NoteCalls(job, index, block, calls, tail);
}

// The chain after a block of `count` characters, whose last values are
// `last` (right-aligned), that began with `start`.
Chain ChainAfter(const Chain& start, std::uint32_t count, const unsigned char* last,
                 std::uint64_t progress_step) {
    Chain next{};
    std::uint32_t total = start.leftover + count;
    next.leftover = total % 4;
    unsigned char joined[6];
    unsigned have = count < 3 ? count : 3;
    std::memcpy(joined, start.leftover_values, start.leftover & 3);
    std::memcpy(joined + (start.leftover & 3), last + 3 - have, have);
    std::memcpy(next.leftover_values, joined + (start.leftover & 3) + have - next.leftover,
                next.leftover);
    next.pump_count =
        static_cast<int>((static_cast<std::uint64_t>(start.pump_count) + count) % kPumpInterval);
    next.out_offset = start.out_offset + total / 4 * 3;
    next.char_count = start.char_count + count;
    if (progress_step != 0) {
        auto step = static_cast<std::uint32_t>(progress_step);
        std::uint32_t to_step = step - start.char_count;
        std::uint64_t first = to_step != 0 ? to_step : std::uint64_t{1} << 32;
        if (count >= first) next.char_count = static_cast<std::uint32_t>((count - first) % step);
    }
    return next;
}

// Waits, with `lock` held, until `ready` or the engine's thread is done
// with the stretch; false then.
template <typename Ready>
bool WaitFor(Ready ready) {
    while (!ready()) {
        if (stopping) return false;
        pthread_cond_wait(&to_workers, &lock);
    }
    return !stopping;
}

// One worker's share of a stretch: blocks index, index + workers, ...
// Called with `lock` held.
void WorkStretch(const Stretch& job, int index, int workers) {
    for (std::uint64_t number = static_cast<std::uint64_t>(index); number < job.blocks;
         number += static_cast<std::uint64_t>(workers)) {
        // The block's calls go where those of block number - kRing went.
        if (!WaitFor([number] { return replayed + kRing > number; })) return;
        Block block{};
        block.number = number;
        block.offset = job.from + number * job.block;
        block.length = static_cast<std::size_t>(
            block.offset + job.block <= job.size ? job.block : job.size - block.offset);
        pthread_mutex_unlock(&lock);
        bool read = ScanBlock(job, index, block);
        unsigned char last[3] = {0, 0, 0};
        if (read) LastValues(index, block, last);
        pthread_mutex_lock(&lock);
        std::uint64_t slot = number % kRing;
        if (!WaitFor([number, slot] { return chain_numbers[slot] == number; })) return;
        block.start = chains[slot];
        // A block before ended the stretch: nothing more to do.
        if (block.start.ended) return;
        block.usable = read && CallsIn(block.start, job.progress_step, block.count) <= kMostCalls;
        std::uint64_t next = (number + 1) % kRing;
        Chain after{};
        after.ended = true;
        if (block.usable && block.stop == block.length)
            after = ChainAfter(block.start, block.count, last, job.progress_step);
        chains[next] = after;
        chain_numbers[next] = number + 1;
        pthread_cond_broadcast(&to_workers);
        if (block.usable) {
            pthread_mutex_unlock(&lock);
            DecodeBlock(job, index, block, block_calls[slot]);
            pthread_mutex_lock(&lock);
        } else {
            // Neither this block nor any after it is written.
            if (writes_end > number) writes_end = number;
        }
        blocks[slot] = block;
        pthread_cond_broadcast(&to_engine);
        // For a front end that reads the file while it is written (or
        // watches the bytes first) the blocks go out in order; otherwise
        // each as soon as it is decoded, at its place.
        if (job.in_order && !WaitFor([number, &job] {
                return written_blocks == number && (!job.watched || watched_blocks > number);
            }))
            return;
        bool write = block.usable && number < writes_end && !write_failed && block.out_length > 0 &&
                     job.write_fd >= 0;
        if (write) {
            pthread_mutex_unlock(&lock);
            SystemError error =
                WriteAllAt(job.write_fd, block.out, block.out_length,
                           job.write_at + static_cast<off_t>(block.start.out_offset));
            pthread_mutex_lock(&lock);
            if (Failed(error) && !write_failed) {
                write_failed = true;
                write_error = error;
            }
            if (!Failed(error)) written_bytes += block.out_length;
        }
        ++written_blocks;
        pthread_cond_broadcast(&to_workers);
        pthread_cond_broadcast(&to_engine);
        if (!block.usable || block.stop < block.length) return;
    }
}

void* WorkerMain(void* argument) {
    int index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    std::uint64_t done_generation = 0;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (stretch.generation == done_generation) pthread_cond_wait(&to_workers, &lock);
        done_generation = stretch.generation;
        Stretch job = stretch;
        WorkStretch(job, index, worker_count);
        --busy_workers;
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

// The buffer's fill after `added` more bytes from `fill`, flushed whenever a
// byte finds it full.
std::size_t FillAfter(std::size_t fill, std::uint64_t added, std::size_t capacity) {
    if (added == 0) return fill;
    std::uint64_t total = fill + added;
    return total <= capacity ? static_cast<std::size_t>(total)
                             : static_cast<std::size_t>((total - 1) % capacity + 1);
}

// The buffer's fill as the simple decoder's would be; the bytes are on the
// file already, unless the output is only counted (nothing is written).
void SetFill(OutputFile& out, std::size_t fill) {
    out.fill = fill;
    out.written_ahead = out.discard ? 0 : fill;
}

// Output that is only counted keeps the part's bytes since the last flush
// in the buffer, where the simple decoder would have put them: a block's
// bytes go there too (`fill` is the buffer's fill before them).
void CopyIntoBuffer(OutputFile& out, std::size_t fill, const unsigned char* bytes,
                    std::size_t length) {
    while (length > 0) {
        if (fill == out.capacity) fill = 0;
        std::size_t take = out.capacity - fill < length ? out.capacity - fill : length;
        std::memcpy(out.data + fill, bytes, take);
        fill += take;
        bytes += take;
        length -= take;
    }
}

// A write failed in a worker: the part is lost, as after a failed write of
// the writer thread. The engine's thread sees it here, at the calls of a
// later block: by then one or two further blocks may have been decoded.
// Called with `lock` held.
void NoteWorkerFailure() {
    if (write_failed && !app.output.write_failed) {
        app.output.write_failed = 1;
        app.output.error = write_error;
    }
}

// Where the decoding stands between blocks.
struct Progress {
    std::uint64_t entry_bytes;  // the part's bytes when the workers took over
    std::size_t entry_fill;
    off_t entry_position;       // the file's length then
    std::uint64_t chars;        // characters decoded since then
    std::uint64_t group_bytes;  // the bytes of their whole groups
    std::uint32_t last_bits;    // the last 32 bits of those bytes
};

// Ends the stretch: waits until the first `kept` blocks are written and no
// worker holds a block (a write under way is finished; blocks read or
// decoded ahead are dropped), and takes in a failed write. A later block may
// have been written already (an abort, an input that changed): the file is
// cut back to the blocks kept, before anything more is written.
void StopWorkers(const Progress& progress, std::uint64_t kept) {
    pthread_mutex_lock(&lock);
    // (Without an order, a block is written as soon as it is decoded: the
    // workers' end below waits for those writes.)
    while (stretch.in_order && written_blocks < kept) pthread_cond_wait(&to_engine, &lock);
    stopping = true;
    pthread_cond_broadcast(&to_workers);
    while (busy_workers > 0) pthread_cond_wait(&to_engine, &lock);
    NoteWorkerFailure();
    bool beyond = written_bytes > progress.group_bytes;
    pthread_mutex_unlock(&lock);
    if (app.output.discard) return;
    // The workers wrote at their places: the engine's thread writes on
    // after the blocks kept.
    if (beyond) app.output.cut_at_commit = 1;
    if (Sys().lseek(app.output.fd,
                    progress.entry_position + static_cast<off_t>(progress.group_bytes),
                    SEEK_SET) < 0 &&
        !app.output.write_failed) {
        app.output.write_failed = 1;
        app.output.error = ErrorOfCall("lseek");
    }
}

// Leaves the decoder as the simple form would be after the characters up
// to `chain`'s: the bytes of the group begun go through the buffer, and
// the input goes on at `position`.
void HandBack(const Progress& progress, const Chain& chain, std::uint64_t position) {
    OutputFile& out = app.output;
    out.bytes = progress.entry_bytes + progress.group_bytes;
    SetFill(out, FillAfter(progress.entry_fill, progress.group_bytes, out.capacity));
    app.bit_buffer = progress.last_bits;
    app.bit_count = 0;
    for (unsigned i = 0; i < chain.leftover; ++i) PutBits(chain.leftover_values[i], 6);
    InputRestartAt(app.input, position);
}

// The group of four left begun by the last block: its values lie past the
// decoded bytes, where the block's worker gathered them.
Chain GroupLeftBegun(const Block& block) {
    Chain after{};
    std::uint32_t total = (block.start.leftover & 3) + block.count;
    after.leftover = total % 4;
    std::memcpy(after.leftover_values, block.out + (total - after.leftover), after.leftover);
    return after;
}

// Makes the block's host calls, each with the state of its moment; false
// when one of them cut the body.
bool MakeBlockCalls(const Block& block, const Call* calls, const Progress& progress,
                    int& pump_count) {
    InputStream& in = app.input;
    OutputFile& out = app.output;
    std::uint32_t counted = 0;
    for (std::uint32_t c = 0; c < block.call_count; ++c) {
        const Call& call = calls[c];
        std::uint32_t passed = call.char_number - 1 - counted;
        app.char_count += passed;
        pump_count += static_cast<int>(passed);
        std::uint64_t chars = progress.chars + call.char_number - 1;
        out.bytes = progress.entry_bytes + chars * 3 / 4;
        SetFill(out, FillAfter(progress.entry_fill, chars * 3 / 4, out.capacity));
        std::size_t values = block.start.leftover + call.char_number - 1;
        std::size_t bytes = values * 3 / 4;
        unsigned pending = static_cast<unsigned>(6 * values - 8 * bytes);
        std::uint32_t bits = call.bits;
        if (bytes < 4) bits |= progress.last_bits << (8 * bytes + pending);
        app.bit_buffer = bits;
        app.bit_count = static_cast<std::int16_t>(pending);
        in.data_offset = block.offset;
        in.pos = in.end = call.input_end;
        if (!CountCharAndCallHost(pump_count)) return false;
        counted = call.char_number;
    }
    std::uint32_t rest = block.count - counted;
    app.char_count += rest;
    pump_count += static_cast<int>(rest);
    return true;
}

}  // namespace

BlocksEnd DecodeBlocksAhead(const BlockKernel& kernel, int& pump_count) {
    InputStream& in = app.input;
    OutputFile& out = app.output;
    const std::size_t block_size = InputBlockSize();
    const std::uint64_t from = in.data_offset + in.end;
    if (!in.is_open || in.read_failed || in.limited || in.pos != in.end || in.size < from ||
        (in.size - from) / block_size < kFewestBlocks || block_size < SmallestOverlappedBlock())
        return BlocksEnd::kNotTaken;
    if (!out.is_open || out.write_failed || (out.fd < 0 && !out.discard) || app.bit_count != 0 ||
        !app.bits_ready || app.progress_step > UINT32_MAX || RunAborted())
        return BlocksEnd::kNotTaken;
    if (!WorkersReady()) return BlocksEnd::kNotTaken;
    // The bytes in the buffer go first, by the engine's thread.
    if (!OutputWriteOut(out)) return BlocksEnd::kNotTaken;
    // (Output that is only counted has no file.)
    off_t position = out.discard ? 0 : Sys().lseek(out.fd, 0, SEEK_CUR);
    if (position < 0) return BlocksEnd::kNotTaken;

    Progress progress{out.bytes, out.fill, position, 0, 0, app.bit_buffer};
    InputLendBuffers(lent_buffers);
    pthread_mutex_lock(&lock);
    stretch.fd = in.fd;
    stretch.write_fd = out.discard ? -1 : out.fd;
    stretch.write_at = position;
    stretch.from = from;
    stretch.size = in.size;
    stretch.block = block_size;
    stretch.blocks = (in.size - from + block_size - 1) / block_size;
    stretch.progress_step = app.progress_step;
    stretch.kernel = &kernel;
    // (Output only counted is gathered in the buffer as the blocks come, in
    // order, before their workers go on.) A front end that watches only the
    // part's first bytes is handed no more of them from here: it reads what
    // it lacks from the file.
    bool watch_bytes = OutputWatchesBytes() && !out.bytes_unwatched;
    if (watch_bytes && OutputWatchesPrefixOnly() && !out.discard) {
        out.bytes_unwatched = 1;
        watch_bytes = false;
    }
    stretch.watched = watch_bytes || out.discard;
    stretch.in_order = stretch.watched || OutputWatchesFile();
    ++stretch.generation;
    stopping = false;
    busy_workers = worker_count;
    for (std::uint64_t slot = 0; slot < kRing; ++slot) {
        chain_numbers[slot] = UINT64_MAX;
        blocks[slot].number = UINT64_MAX;
    }
    chains[0] = Chain{0, {0, 0, 0}, pump_count, app.char_count, 0, false};
    chain_numbers[0] = 0;
    replayed = watched_blocks = written_blocks = written_bytes = 0;
    writes_end = UINT64_MAX;
    write_failed = false;
    write_error = kNoError;
    pthread_cond_broadcast(&to_workers);
    const std::uint64_t total_blocks = stretch.blocks;
    for (std::uint64_t number = 0;; ++number) {
        std::uint64_t slot = number % kRing;
        while (blocks[slot].number != number) pthread_cond_wait(&to_engine, &lock);
        Block block = blocks[slot];
        pthread_mutex_unlock(&lock);
        // A block read short, one with more calls than a block notes, an
        // input that changed or an abort: the engine's thread reads the
        // block again, and meets what it always meets.
        if (!block.usable || RunAborted() || !InputStillTheFile(in, block.offset + block.length)) {
            StopWorkers(progress, number);
            HandBack(progress, block.start, block.offset);
            return BlocksEnd::kHandedBack;
        }
        if (stretch.watched) {
            if (out.discard)
                CopyIntoBuffer(out,
                               FillAfter(progress.entry_fill, progress.group_bytes, out.capacity),
                               block.out, block.out_length);
            else
                OutputWatchBytes(block.out, block.out_length);
            pthread_mutex_lock(&lock);
            watched_blocks = number + 1;
            pthread_cond_broadcast(&to_workers);
            pthread_mutex_unlock(&lock);
        }
        pthread_mutex_lock(&lock);
        NoteWorkerFailure();
        pthread_mutex_unlock(&lock);
        if (!MakeBlockCalls(block, block_calls[slot], progress, pump_count)) {
            std::uint64_t at = InputTell(in);
            StopWorkers(progress, number);
            InputRestartAt(in, at);
            return BlocksEnd::kCut;
        }
        ++blocks_decoded;
        progress.chars += block.count;
        progress.group_bytes += block.out_length;
        progress.last_bits = block.out_length >= 4
                                 ? block.last_bits
                                 : progress.last_bits << (8 * block.out_length) | block.last_bits;
        if (block.stop < block.length || number + 1 == total_blocks) {
            StopWorkers(progress, number + 1);
            HandBack(progress, GroupLeftBegun(block), block.offset + block.stop);
            // A last block read short reached the size the file had when
            // opened: its end, as a short read there shows.
            if (block.stop == block.length && block.length < block_size)
                in.end_offset = block.offset + block.length;
            return BlocksEnd::kHandedBack;
        }
        pthread_mutex_lock(&lock);
        replayed = number + 1;
        pthread_cond_broadcast(&to_workers);
    }
}

std::uint64_t BlocksDecodedByWorkers() {
    return blocks_decoded;
}
