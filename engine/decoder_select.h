#pragma once

// The body decoder has two forms with the same observable behaviour: the
// simple byte-at-a-time one, kept as the reference, and the fast block one
// used by default. Tests and fuzz targets switch between them to compare.

// true: decode every body with the simple form; false: the fast form.
void UseReferenceDecoder(bool on);

// Whether the simple form is in use.
bool ReferenceDecoderInUse();
