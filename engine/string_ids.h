#pragma once

// Numbers of the string table. The engine reports failures by these ids only;
// the front ends turn them into text (the desktop from its string table, the
// command line from engine_texts.h).
enum StringId : int {
    IDS_OUTPUT_OPEN_FAILED = 1,
    IDS_INPUT_OPEN_FAILED = 2,
    IDS_OPEN_FILTER = 3,
    IDS_NO_DATA = 4,
    IDS_OUTPUT_WRITE_FAILED = 5,
    IDS_SAVE_CANCELLED = 6,
    IDS_SAVE_FILTER = 7,
    IDS_INPUT_READ_FAILED = 8,
    // Notices of the mail rules, with the part's name as the caption: a
    // part was not saved. The desktop never sees them.
    IDS_PART_SKIPPED_NOT_CHOSEN = 9,
    IDS_PART_SKIPPED_UNRECOGNISED = 10,
    // ... a signature or control part, and a part whose body is empty.
    IDS_PART_SKIPPED_SIGNATURE = 11,
    IDS_PART_SKIPPED_EMPTY = 12,
    // A yEnc part was saved, but its bytes are not what its end line
    // declares (CRC-32 or size), or the end line never came.
    IDS_PART_CHECK_FAILED = 13,
};
