/*
 * Maps a message id to its fixed English text in a single switch, keeping no state; the results
 * are string literals, valid for the whole run and not to be freed.
 */
#include "engine_texts.h"

const char* EngineMessageText(int id) {
    switch (id) {
        case IDS_OUTPUT_OPEN_FAILED:
            return "Unable to Open Output File";
        case IDS_INPUT_OPEN_FAILED:
            return "Unable to Open Input File";
        case IDS_NO_DATA:
            return "No Data to Decode";
        case IDS_OUTPUT_WRITE_FAILED:
            return "Unable to Write Output File";
        case IDS_SAVE_CANCELLED:
            return "Save Operation Cancelled";
        case IDS_INPUT_READ_FAILED:
            return "Unable to Read Input File";
        case IDS_PART_SKIPPED_NOT_CHOSEN:
            return "kind not chosen";
        case IDS_PART_SKIPPED_UNRECOGNISED:
            return "not recognised";
        case IDS_PART_SKIPPED_SIGNATURE:
            return "signature";
        case IDS_PART_SKIPPED_EMPTY:
            return "empty";
        case IDS_PART_CHECK_FAILED:
            // The two literals join into one string; the space after "none;" keeps the words
            // apart.
            return "yEnc check failed: the CRC or size differs from its end line, or it has none; "
                   "kept as decoded";
        // An id added without a case lands here silently, giving an empty string rather than null.
        default:
            return "";
    }
}
