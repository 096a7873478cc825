#pragma once

// The body decoder has two forms with the same observable behaviour: the
// simple byte-at-a-time one, kept as the reference, and the fast block one
// used by default. Tests and fuzz targets switch between them to compare.

// true: decode every body with the simple form; false: the fast form.
void UseReferenceDecoder(bool on);

// The fast form comes in variants by instruction set: "avx512vbmi" (with
// VBMI2 and BMI2), "avx2", "ssse3" and "portable" (everywhere); "best" picks the best this
// processor runs, which is also the default. False (and no change) for a name this processor cannot
// run or does not know.
bool UseFastDecoderVariant(const char* name);

// The name of the variant in use.
const char* FastDecoderVariant();
