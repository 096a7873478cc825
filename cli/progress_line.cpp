#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "file_names.h"
#include "shown_text.h"
#include "system_calls.h"

namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMaxBarCells = 40;
constexpr int kMinBarCells = 10;
// " [" + "] " + "100%"
constexpr int kDecoration = 8;
constexpr std::size_t kNameCapacity = 200;

struct ProgressState {
    bool active;
    bool drawn;
    int cells_shown;
    int percent_shown;
    char name[kNameCapacity];
};

ProgressState bar;

int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// A broken terminal only loses the bar.
void WriteLine(const char* text, std::size_t length) {
    (void)WriteAll(STDERR_FILENO, text, length);
}

// Display copy of the name: control bytes (none are left once it is
// escaped) shown as '?', cut to `room` bytes at a character boundary.
void CopyDisplayName(const char* name, char* to, std::size_t room) {
    std::size_t length = 0;
    for (; name[length] != '\0' && length < room; ++length) {
        unsigned char c = static_cast<unsigned char>(name[length]);
        to[length] = IsControlByte(c) ? '?' : static_cast<char>(c);
    }
    if (name[length] != '\0') {
        // Do not leave half a UTF-8 character at the cut.
        while (length > 0 && IsUtf8Continuation(static_cast<unsigned char>(name[length]))) --length;
    }
    to[length] = '\0';
}

}  // namespace

void ProgressStart(const char* name) {
    bar.active = true;
    bar.drawn = false;
    bar.cells_shown = -1;
    bar.percent_shown = -1;
    // Shown escaped, as every name on a terminal; cut later to the room.
    EscapeForTerminal(name, bar.name, sizeof bar.name);
    ProgressDraw();
}

void ProgressDraw() {
    if (!bar.active) return;
    int columns = TerminalColumns();
    int cells = kMaxBarCells;
    // The line must stay shorter than the terminal, or it wraps and \r no
    // longer returns to its start.
    int room_for_name = columns - 1 - kDecoration - cells;
    if (room_for_name < 8) {
        cells = columns - 1 - kDecoration - 8;
        if (cells < kMinBarCells) cells = kMinBarCells;
        room_for_name = columns - 1 - kDecoration - cells;
        if (room_for_name < 0) room_for_name = 0;
    }
    int progress = app.progress < 0               ? 0
                   : app.progress > kFullProgress ? kFullProgress
                                                  : app.progress;
    int filled = progress * cells / kFullProgress;
    int percent = progress * 100 / kFullProgress;
    if (bar.drawn && filled == bar.cells_shown && percent == bar.percent_shown) return;

    char line[512];
    char name[kNameCapacity];
    std::size_t name_room = static_cast<std::size_t>(room_for_name);
    if (name_room > sizeof name - 1) name_room = sizeof name - 1;
    CopyDisplayName(bar.name, name, name_room);
    int length = std::snprintf(line, sizeof line, "\r%s [", name);
    for (int i = 0; i < cells && length < static_cast<int>(sizeof line) - 16; ++i)
        line[length++] = i < filled ? '#' : '.';
    length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                            "] %3d%%", percent);
    WriteLine(line, static_cast<std::size_t>(length));
    bar.drawn = true;
    bar.cells_shown = filled;
    bar.percent_shown = percent;
}

void ProgressErase() {
    if (!bar.drawn) return;
    static const char kEraseLine[] = "\r\033[K";
    WriteLine(kEraseLine, sizeof kEraseLine - 1);
    bar.drawn = false;
}

void ProgressStop() {
    ProgressErase();
    bar.active = false;
}
