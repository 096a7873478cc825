#pragma once

// Enclosed messages and text bodies in base64 or quoted-printable: the
// reader decodes the part into an unnamed temporary file and reads that as
// an input of its own, nested in the outer one, then goes back to the outer
// input at the line that ended the part. A text body is read so for the
// files pasted into it, which its transfer encoding would hide. Each level holds one decoded copy
// (no larger than the part) and a fixed record of the outer reader's place; nesting deeper than
// kEnclosedDepth saves the part whole instead.

#include "mime_part.h"

constexpr int kEnclosedDepth = 3;

// Decodes the body at the input's position (`encoding` base64 or
// quoted-printable) up to the line that ends the part, and goes on reading
// the decoded message in its place: its header comes next. False, with the
// input put back at the body, when the nesting is too deep or no temporary
// file could be made or written.
bool EnterEnclosedMessage(MimeEncoding encoding);

// The same for a text body from the input's position on: its decoded text
// is read next, as a text body.
bool EnterDecodedText(MimeEncoding encoding);

// Whether the decoded text of the body at the input's position has a line
// that begins a pasted block ("begin ", "begin-", "=ybegin"), looked for
// without a file; the input is put back. Most text bodies have none and are
// never decoded whole.
bool DecodedTextBeginsBlock(MimeEncoding encoding);

// How many decoded messages the reader is inside.
int EnclosedDepth();

// Whether the boundary line just read (`depth` of the enclosing multiparts,
// 1 the outermost) is the end the reader put after a decoded message.
bool IsEnclosedEnd(std::size_t depth);

// The decoded message ended: the outer input goes on at the line that
// ended its part, with the outer reader's boundaries and state.
void LeaveEnclosedMessage();

// The run ends: every outer input still held is closed.
void CloseEnclosedInputs();
