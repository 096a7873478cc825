#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// --index=FILE: a CSV file (RFC 4180, UTF-8, CR LF line ends, a header
// row) with one row per part saved, or found to be a duplicate with
// --dedupe, written as the parts are saved:
//   path,size,sha256,kind,input,message,offset,message_id,date,from,subject,duplicate
// `path` is where the part's bytes are (for a duplicate, the part saved
// earlier); `message` and `offset` say which message of the input it came
// from (empty under the classic rules); `duplicate` is "yes" or empty.
// Bytes of a path that are not UTF-8 are written as U+FFFD, and a field
// that a spreadsheet would take for a formula (one beginning with =, +, -,
// @, a tab or a CR) gets a leading apostrophe.
//
// The SHA-256 of each part is computed by a thread of its own, from copies
// of the part's bytes taken as the engine hands them on to be written (at
// most a few MiB of them wait; the engine waits for room). A row is
// written, and flushed, once its part is saved and hashed, so an
// interrupted run leaves an index of the parts saved up to then.

// Creates the index file (replacing one that is there) and writes its
// header row. False, reported, when it cannot.
bool IndexOpen(const char* path);

// True when `st` (from stat or lstat) is the index file.
bool IndexIs(const struct stat& st);

// The engine made the file of the part in hand (`fd`): its bytes follow.
void IndexPartStarted(int fd);

// The next bytes of the part in hand, in order, before they are written.
void IndexPartBytes(const unsigned char* data, std::size_t length);

// The part in hand was saved at `path` (with `duplicate`, it was not: its
// bytes are those of the part saved at `path`); its row follows the
// message context the engine has now.
void IndexPartSaved(const char* path, std::uint64_t bytes, bool duplicate);

// The part in hand was not saved: it gets no row.
void IndexPartDropped();

// Writes the rows still being hashed and closes the file. False, reported,
// when the file could not be written.
bool IndexClose();
