#pragma once

// The kinds of body the scanner recognises, by the base64 form of their file
// signature at the start of a line. PartType is the 1-based index into the
// table and also the Save As filter entry that is preselected.
struct Signature {
    const char* prefix;     // compared byte for byte, case-sensitive
    const char* extension;  // appended when no header named the part
    const char* type_name;  // the filter entry's name
};

constexpr int kPartTypeCount = 8;
extern const Signature SignatureTable[kPartTypeCount];

// The PartType (1-8) of the first prefix `line` starts with, or 0.
int MatchSignature(const char* line);

// The table entry of a PartType 1-8.
const Signature& SignatureOf(int part_type);
