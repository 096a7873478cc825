#pragma once

// What tests of the desktop program need to see and drive the window
// system. Only tests use these; the program itself never does.

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/windows.h"

// Creates the one QApplication for a test process, once: Qt's offscreen
// platform unless QT_QPA_PLATFORM is already set, a private
// XDG_RUNTIME_DIR (mode 0700), and DejaVu Sans 9 pt as the application
// font so dialog sizes are stable. Returns false (with the reason in
// `why_not`) when that cannot be done; the caller then skips.
bool EnsureTestApplication(QString* why_not = nullptr);

// Destroys every window (sending WM_DESTROY), closes every drop handle,
// empties the queue and clears the quit request and the window classes:
// each test starts from an empty window system. The platform's main() does
// the same before the application object ends.
void ResetWindowSystem();

// The Qt widget of a window: for a main window the top-level widget
// (menu bar and client area), for a dialog the dialog. Null once destroyed.
QWidget* WidgetOfWindow(HWND window);
// The widget showing the client area (what the procedure paints).
QWidget* ClientWidgetOfWindow(HWND window);
// A copy of what the window has painted, client-area sized.
QImage PaintedImage(HWND window);

// Drops these local files on the window as the desktop would: a Qt drop
// event reaches the window, which posts WM_DROPFILES with a drop handle.
// False when the window is gone or does not accept files.
bool SimulateFileDrop(HWND window, const QStringList& paths);
// Chooses the menu item with this command id, as a click would (it posts
// WM_COMMAND). False when the window has no such item.
bool SimulateMenuCommand(HWND window, UINT command_id);
// Closes the window as its close box or system menu would (it posts
// WM_CLOSE). False when the window is gone.
bool SimulateClose(HWND window);

// The modal dialog on top (message box, file dialog, dialog box), or null.
QWidget* ActiveModalWidget();

struct WindowMetrics {
    QSize outer;   // frame included, as given to CreateWindow
    QRect client;  // GetClientRect
    int caption_height;
    int menu_height;  // 0 without a menu
    int border;
    bool resizable;  // the user can change the size
    bool maximisable;
    bool minimisable;
};
// False when the window is gone.
bool GetWindowMetrics(HWND window, WindowMetrics* metrics);

// Messages waiting in the queue (posted ones, not the quit or paints).
int PendingMessageCount();
// Whether a quit request is pending.
bool QuitRequestPending();
