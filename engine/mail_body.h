#pragma once

// The body loops of the attachments the mail reader saves in an encoding
// other than base64 (which the shared body decoder reads): raw bytes and
// quoted-printable decoded line by line up to the part's end, a boundary
// line or an mbox separator (the line break before it belongs to it), and
// uuencoded blocks from their "begin" line to "end".

#include <cstddef>
#include <cstdint>

#include "mime_part.h"
#include "system_error.h"
#include "transfer_decoders.h"

// Decodes the body at the input's position in app.mail_scan.body_encoding
// into app.output, with the host calls a body makes. Leaves the input at
// the line that ended the part (or after a uuencoded block's "end" line).
// Sets app.stop when the input ended.
void DecodeMailBody();

// A base64 body: the shared body decoder, which ends on the first byte
// outside the alphabet. An empty line followed by text ends the body (the
// text's first characters the decoder took are taken back); with
// `skip_junk` (a MIME part) any other byte outside the alphabet is skipped
// up to the line that ends the part.
void DecodeMailBase64Body(bool skip_junk);

// The first bytes the base64 body loop `decode` (DecodeMailBase64Body
// under one of its callers' settings) gives from the input's position, into
// `bytes` (at most `capacity`): the same loop, with its output discarded,
// no host call made and at most kLookAheadReach bytes read. The input and
// the run's state are put back.
constexpr std::uint64_t kLookAheadReach = 1 << 16;
std::size_t PeekBase64Body(void (*decode)(), unsigned char* bytes, std::size_t capacity);

// The first bytes the body at the input's position decodes to in
// `encoding`, into `bytes` (at most `capacity`), read by the same loop as
// DecodeMailBody with the output discarded; the input is put back. 0 for an
// empty body. `block_name` (kMimeNameCapacity bytes, or null) receives the
// name a uuencode or yEnc begin line gives, as written ("" for none);
// `yenc` (or null) the yEnc decoder's state where the look-ahead stopped
// (past a part's `=ypart` line once any byte was decoded).
std::size_t PeekMailBody(MimeEncoding encoding, unsigned char* bytes, std::size_t capacity,
                         char* block_name, YencState* yenc = nullptr);

// A yEnc part of a multipart set, from its `=ybegin` line at the input's
// position: decoded into the open file `fd` at offsets [from, to) (bytes
// beyond `to` are dropped), with the host calls a body makes. `yenc`
// receives the decoder's state after the block (its checks). Leaves the
// input after the block's end line; sets app.stop when the input ended.
struct YencSpoolResult {
    bool overflow;            // the part decoded to more than its range holds
    SystemError write_error;  // a write to `fd` failed
    std::uint64_t bytes;      // the bytes put in its range
};
YencSpoolResult SpoolYencPart(int fd, std::uint64_t from, std::uint64_t to, YencState& yenc);

// Writes the first `length` bytes of the open file `fd` to the part's
// output, with the host calls a body makes; `crc` receives their CRC-32.
// The failing read when a read of `fd` failed.
SystemError CopyToMailOutput(int fd, std::uint64_t length, std::uint32_t& crc);
