#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine.h"
#include "file_run_end.h"
#include "mail_nested.h"
#include "mail_scanner.h"
#include "system_calls.h"

namespace {

// The descriptor RunOpenFile hands to the run's first step, or -1, and
// (RunOpenedFile) the status its opener found, the path naming it.
int handed_over_fd = -1;
const struct stat* handed_over_status = nullptr;

}  // namespace

void EndFileRun() {
    if (app.input.is_open) InputClose(app.input);
    CloseEnclosedInputs();
    // The spools of yEnc sets a cancel or an abort left unfinished.
    CloseYencSets(app.yenc_sets);
    app.input_open = 0;
    app.busy = 0;
    app.stop = 1;
}

void ReportFailure(int id, const char* caption, SystemError error) {
    app.os_error = error;
    ReportMessage(id, caption);
    app.os_error = kNoError;
}

void ResetForNewFile() {
    app.progress_step = 0;
    if (app.progress != 0) {
        app.progress = 0;
        RepaintProgress(true);
    }
    app.char_count = 0;
    app.stop = 0;
    app.input_open = 0;
    app.part_decoded = 0;
    app.abort_run = 0;
    MessageContextReset(app.message);
}

void RunFile(const char* path) {
    std::size_t length = strnlen(path, kPathCapacity);
    if (length >= kPathCapacity) {
        // Refused whole: a cut path would name some other file.
        ReportFailure(IDS_INPUT_OPEN_FAILED, path, ErrorOfCode(ENAMETOOLONG));
        app.stop = 1;
        return;
    }
    std::memcpy(app.input_path, path, length + 1);
    while (!app.stop) RunDecodeStep();
    if (!app.keep_output_folder) OutputReleaseFolder(app.output_memory);
}

void RunOpenFile(int fd, const char* name) {
    handed_over_fd = fd;
    RunFile(name);
    // Still here when the name was refused before the input was taken.
    if (handed_over_fd >= 0) CloseFile(handed_over_fd);
    handed_over_fd = -1;
}

void RunOpenedFile(int fd, const char* path, const struct stat& status) {
    handed_over_status = &status;
    RunOpenFile(fd, path);
    handed_over_status = nullptr;
}

void RunDecodeStep() {
    if (!app.input_open) {
        int fd = handed_over_fd;
        handed_over_fd = -1;
        bool opened = fd < 0 ? InputOpen(app.input, app.input_path)
                      : handed_over_status != nullptr
                          ? InputAdoptOpened(app.input, fd, *handed_over_status, app.input_path)
                          : InputAdopt(app.input, fd);
        if (!opened) {
            ReportFailure(IDS_INPUT_OPEN_FAILED, app.input_path, app.input.error);
            app.stop = 1;
            return;
        }
        app.progress_step = app.input.size / kProgressDivisor;
        app.input_open = 1;
        app.busy = 1;
        if (app.rules == kMailRules) StartMailInput();
    }
    if (app.rules == kMailRules)
        ScanAndDecodeMailPart();
    else
        ScanAndDecodePart();
}
