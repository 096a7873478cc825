// The program's entry and its only window: the class, the fixed-size
// progress window, the command-line run, the menu commands and drops.

#include <cerrno>
#include <cstring>

#include "app_state.h"
#include "display_text.h"
#include "engine.h"
#include "engine_limits.h"
#include "frontend.h"
#include "resources/resource_ids.h"
#include "string_ids.h"

namespace {

constexpr char kClassName[] = "FENWIX";
constexpr char kMenuName[] = "FENWIX";
constexpr char kIconName[] = "FENWIX";
constexpr char kAboutTemplate[] = "AboutBox";

// Caption, system menu and minimise box, but no sizing border and no
// maximise box: the window keeps its size.
constexpr DWORD kMainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr int kMainWindowWidth = 301;
constexpr int kMainWindowHeight = 94;

constexpr int kFilterCapacity = 256;
constexpr int kFileTitleCapacity = 256;

// File > Decode File: ask for a message in the Open dialog and run it.
void DecodeChosenFile(HWND hwnd) {
    if (app.busy) return;
    ResetForNewFile();

    // The user's home folder; left empty (the dialog's own choice) in the
    // unlikely case that it does not fit.
    char start_folder[kPathCapacity] = "";
    if (GetSystemDirectory(start_folder, sizeof start_folder) >= sizeof start_folder) {
        start_folder[0] = '\0';
    }

    char filter[kFilterCapacity];
    if (LoadString(ProgramInstance(), IDS_OPEN_FILTER, filter, sizeof filter) == 0) return;
    SplitFilterText(filter);

    char file_name[kPathCapacity] = "";
    char file_title[kFileTitleCapacity] = "";
    OPENFILENAME dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file_name;
    dialog.nMaxFile = sizeof file_name;
    dialog.lpstrFileTitle = file_title;
    dialog.nMaxFileTitle = sizeof file_title;
    dialog.lpstrInitialDir = start_folder;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileName(&dialog)) return;

    RunFile(file_name);
}

// A drop: only its first file is decoded, and only when no run is going on.
void DecodeDroppedFile(HDROP drop) {
    // A drop during a run is released and otherwise ignored.
    if (app.busy) {
        DragFinish(drop);
        return;
    }
    ResetForNewFile();

    // Only the first file is taken. A path that does not fit is refused,
    // never cut into the name of some other file; it cannot be shown either,
    // so the box is titled with the program's name.
    char path[kPathCapacity];
    const UINT length = DragQueryFile(drop, 0, path, sizeof path);
    DragFinish(drop);
    if (length == 0) return;  // nothing usable was dropped
    if (length >= sizeof path) {
        app.os_error = ErrorOfCode(ENAMETOOLONG);
        ReportMessage(IDS_INPUT_OPEN_FAILED, kProgramName);
        app.os_error = kNoError;
        return;
    }
    RunFile(path);
}

void ShowAbout(HWND hwnd) {
    FARPROC about = MakeProcInstance(ABOUT, ProgramInstance());
    DialogBox(ProgramInstance(), kAboutTemplate, hwnd, about);
    FreeProcInstance(about);
}

}  // namespace

LRESULT WNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (wParam) {
                case IDM_DECODE_FILE:
                    DecodeChosenFile(hwnd);
                    return 0;
                case IDM_EXIT:
                    DestroyWindow(hwnd);
                    if (hwnd == MainWindow()) PostQuitMessage(0);
                    return 0;
                case IDM_ABOUT:
                    ShowAbout(hwnd);
                    return 0;
                default:
                    return DefWindowProc(hwnd, message, wParam, lParam);
            }
        case WM_DROPFILES:
            DecodeDroppedFile(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_PAINT:
            PaintProgress(hwnd);
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command) {
    app.instance = instance;

    if (!previous_instance) {
        WNDCLASS window_class{};
        window_class.style = 0;
        window_class.lpfnWndProc = WNDPROC;
        window_class.cbClsExtra = 0;
        window_class.cbWndExtra = 0;
        window_class.hInstance = instance;
        window_class.hIcon = LoadIcon(instance, kIconName);
        window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszMenuName = kMenuName;
        window_class.lpszClassName = kClassName;
        if (!RegisterClass(&window_class)) return 0;
    }

    HWND main_window =
        CreateWindow(kClassName, kProgramName, kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                     kMainWindowWidth, kMainWindowHeight, nullptr, nullptr, instance, nullptr);
    if (!main_window) return 0;
    app.main_window = main_window;
    ShowWindow(main_window, show_command);
    DragAcceptFiles(main_window, TRUE);

    // The file named on the command line is decoded before the loop starts;
    // the engine's pumping keeps the window alive meanwhile.
    if (command_line != nullptr && command_line[0] != '\0' && !app.stop) RunFile(command_line);

    MSG message{};
    while (GetMessage(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    return static_cast<int>(message.wParam);
}
