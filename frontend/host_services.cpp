// The engine's six host operations on the desktop: message boxes, the Save
// As dialog, the caption, progress repaints and message pumping.

#include <time.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "display_text.h"
#include "frontend.h"
#include "host_operations.h"
#include "string_ids.h"

namespace {

// The filter list of a file dialog: string 7 is 167 characters.
constexpr int kFilterCapacity = 256;
// A file's name without its folder: NAME_MAX and the terminator.
constexpr int kFileTitleCapacity = 256;
// The system's reason for a failure (strerror's texts are short) and its
// line break.
constexpr std::size_t kReasonCapacity = 128;

constexpr char kDecodingPrefix[] = "decoding ";

// The path the user accepted for the part being decoded, and whether a
// failure was reported since: a part saved under another name is told.
char accepted_path[kProposalCapacity] = "";
bool failed_since_accepted = false;

constexpr char kSavedElsewhere[] =
    "The name chosen was taken meanwhile, or its folder moved: the part was saved "
    "under the name in this title.";

}  // namespace

void ReportMessage(int id, const char* caption) {
    LoadString(ProgramInstance(), static_cast<UINT>(id), app.message_text, kMessageTextCapacity);
    // The system's reason for a failure, when there is one, goes on a line
    // of its own under the message, which reads as it always does.
    char text[kMessageTextCapacity + kReasonCapacity];
    if (Failed(app.os_error)) {
        std::snprintf(text, sizeof text, "%s\n%s", app.message_text,
                      std::strerror(app.os_error.code));
    } else {
        std::snprintf(text, sizeof text, "%s", app.message_text);
    }
    // The caption, a path, goes whole: the box grows to show it, and only
    // a path wider than the screen is cut, visibly. Owned by the main window,
    // the box carries the program's icon and opens over it. The engine goes
    // on the same way whatever the answer.
    MessageBox(MainWindow(), text, caption, MB_OKCANCEL);
    failed_since_accepted = true;
}

bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* initial_dir) {
    char filter[kFilterCapacity];
    // Without its filter list the dialog cannot offer the part's type; the
    // engine then takes the save as cancelled.
    if (LoadString(ProgramInstance(), IDS_SAVE_FILTER, filter, sizeof filter) == 0) return false;
    SplitFilterText(filter);

    // The dialog works on a copy, so a cancel leaves the proposal untouched
    // and the chosen path always fits back into `path`.
    char file_name[kProposalCapacity];
    const std::size_t room = capacity < sizeof file_name ? capacity : sizeof file_name;
    const std::size_t proposal_length = std::strlen(path);
    if (proposal_length >= room) return false;
    std::memcpy(file_name, path, proposal_length + 1);
    char file_title[kFileTitleCapacity] = "";

    OPENFILENAME dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = MainWindow();
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = static_cast<DWORD>(part_type);
    dialog.lpstrFile = file_name;
    dialog.nMaxFile = static_cast<DWORD>(room);
    dialog.lpstrFileTitle = file_title;
    dialog.nMaxFileTitle = sizeof file_title;
    dialog.lpstrInitialDir = initial_dir;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    if (!GetSaveFileName(&dialog)) {
        // Dialogs answer cancel at once while the program is ending: that
        // is no choice of the user's, so the run ends without a message.
        if (ProgramEnding()) app.abort_run = 1;
        return false;
    }

    std::memcpy(path, file_name, std::strlen(file_name) + 1);
    std::memcpy(accepted_path, file_name, std::strlen(file_name) + 1);
    failed_since_accepted = false;
    // Replaced is only what stood at the name when the user chose it (and
    // confirmed replacing it): a file that appears there later is kept. On
    // the coarse clock file times are stamped from, so that a file made
    // after this moment never looks older.
    struct timespec chosen_at;
    clock_gettime(CLOCK_REALTIME_COARSE, &chosen_at);
    app.replace_before_sec = chosen_at.tv_sec;
    app.replace_before_nsec = chosen_at.tv_nsec;
    app.own_files_replaceable = 1;
    return true;
}

void ShowDecodingTitle(const char* name) {
    JoinForDisplay(app.title_text, kTitleTextCapacity, kDecodingPrefix, name);
    SetWindowText(MainWindow(), app.title_text);
    // Paint the reset bar now: the body may keep the queue busy for long.
    UpdateWindow(MainWindow());
}

void RestoreTitle() {
    JoinForDisplay(app.title_text, kTitleTextCapacity, "", kProgramName);
    SetWindowText(MainWindow(), app.title_text);
    const bool saved = accepted_path[0] != '\0' && !failed_since_accepted && !app.abort_run;
    if (saved && std::strcmp(app.output.final_path, accepted_path) != 0)
        MessageBox(MainWindow(), kSavedElsewhere, app.output.final_path, MB_OK);
    accepted_path[0] = '\0';
}

void RepaintProgress(bool erase) {
    InvalidateRect(MainWindow(), nullptr, erase ? TRUE : FALSE);
}

void PumpOneMessage() {
    MSG message;
    if (!PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) return;
    if (message.message == WM_QUIT) {
        // Exit or a closed window during a run: the quit stays pending for
        // the main loop, and the run ends now instead of decoding on into
        // a window that is gone.
        app.abort_run = 1;
        return;
    }
    TranslateMessage(&message);
    DispatchMessage(&message);
}
