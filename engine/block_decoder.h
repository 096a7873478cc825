#pragma once

#include <cstddef>
#include <cstdint>

// The rest of a large base64 body read, decoded and written a block at a
// time by worker threads, each doing all three for its block on one core,
// while the engine's thread makes the block's host calls in input order,
// each with the state the simple decoder shows at that character.

// A vector kernel's two steps for the workers (fast_decoder_kernel.inc).
struct BlockKernel {
    // Gathers in place at `data` the values of the alphabet bytes among the
    // `length` bytes there, up to the first byte that is neither alphabet
    // nor skipped (its offset in `stop`; `length` when there is none), and
    // returns how many; masks[c] marks the alphabet bytes among bytes
    // [64 c, 64 c + 64). The buffer has 64 bytes of slack past `length`.
    std::uint32_t (*collect)(unsigned char* data, std::size_t length, std::uint64_t* masks,
                             std::size_t& stop);
    // Decodes `count` values (a multiple of four) in place into 3 count / 4
    // bytes.
    void (*decode)(unsigned char* values, std::uint32_t count);
};

enum class BlocksEnd {
    kNotTaken,    // nothing done: the body is short, or the run cannot use workers
    kHandedBack,  // the state is that of every character before where the
                  // input now stands: decoding goes on there
    kCut,         // a host call ended the body (an abort, a failed write)
};

// Called by the block decoder when the input's block is used up and the bits
// are aligned, with the characters since the last pump in `pump_count`.
// Bodies shorter than a few blocks stay on the engine's thread (waking a
// worker costs more than decoding them). The workers stop at the first byte
// that is neither alphabet nor skipped, where the body may end: the engine's
// thread decodes on from there, as it does after a block read short, a
// block whose input changed meanwhile, or an abort seen between blocks.
BlocksEnd DecodeBlocksAhead(const BlockKernel& kernel, int& pump_count);

// For tests: how many blocks the workers have decoded so far, in all.
std::uint64_t BlocksDecodedByWorkers();
