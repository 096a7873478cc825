#pragma once

// Inside the window-system layer: the window table, the queue's state and
// the helpers the calls share. Not for the rest of the program.

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/resource_types.h"
#include "platform/windows.h"

namespace window_system {

// Fixed frame metrics of a top-level window (the window manager's frame is
// not ours to measure, so these stand for it).
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 19;
constexpr int kBorderWidth = 1;

class ClientWidget;

struct Window {
    bool is_dialog = false;
    WindowProc procedure = nullptr;
    DLGPROC dialog_procedure = nullptr;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    DWORD style = 0;
    HWND owner = nullptr;
    bool destroying = false;

    QPointer<QWidget> top;          // the frame widget or the dialog
    QPointer<ClientWidget> client;  // main windows only
    QSize outer;                    // as given to CreateWindow
    int menu_height = 0;

    // The painted client area and what still needs painting.
    QImage image;
    QRect invalid;
    bool needs_paint = false;
    bool erase = false;
    std::unique_ptr<QPainter> painter;  // between BeginPaint and EndPaint
    QRect paint_rect;
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;

    bool accepts_files = false;

    // Dialog boxes.
    bool dialog_ended = false;
    int dialog_result = 0;
};

// The window behind a handle, or null for a destroyed or bad handle.
Window* FindWindow(HWND handle);
HWND AddWindow(std::unique_ptr<Window> window);
// Removes the record (its handle turns invalid) and returns it.
std::unique_ptr<Window> RemoveWindow(HWND handle);
// Every live handle, in table order.
std::vector<HWND> AllWindows();

// Painting state shared with the queue: how many windows need painting.
extern int windows_needing_paint;
void MarkInvalid(Window& window, const QRect& area, bool erase);
void MarkValid(Window& window);

// The queue.
struct QueuedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
extern std::deque<QueuedMessage> queue;
extern bool quit_pending;
extern int quit_code;
// Drops queued messages of a window that has gone (and their drop handles).
void DiscardMessagesFor(HWND window);
// The next message passing the filter, without waiting; the quit only when
// `include_quit`. Removes posted messages when `remove`.
bool TakeNextMessage(MSG* message, HWND window, UINT first, UINT last, bool remove,
                     bool include_quit);

// Runs a modal loop until `done()` is true: Qt's events and the program's
// messages are both handled, so window procedures are re-entered. Returns
// false when a quit request ended it instead.
bool RunModalLoopImpl(bool (*done)(void*), void* context);
template <typename Done>
bool RunModalLoop(Done done) {
    return RunModalLoopImpl([](void* context) { return (*static_cast<Done*>(context))(); }, &done);
}

// Shows `dialog` application-modal and runs the modal loop until it
// finishes (or is deleted). Returns false when a quit request ended it (the
// dialog is then hidden); `accepted` tells how it finished.
// With `stop_early`, the loop also ends (with `accepted` false and the
// dialog left showing) once stop_early(dialog) is true.
bool RunDialog(QDialog* dialog, bool* accepted, bool (*stop_early)(QDialog*) = nullptr);
// Makes `owner` (if any) the active window again after a modal dialog.
void ReactivateOwner(QWidget* owner);
// The area a dialog of `owner` may cover: the available part of the
// owner's screen (the dialog's own without an owner).
QRect AvailableArea(QWidget* dialog, QWidget* owner);
// The window manager's frame round a shown dialog; none before it is shown.
QMargins FrameMargins(QWidget* dialog);
// The frame `dialog` will have: its own where known, else its owner's, else
// (with a window manager that has not said) a generous guess.
QMargins ExpectedFrame(QWidget* dialog, QWidget* owner);
// Sizes `dialog` to fit the available area, frame included, and centres
// it on `owner` (on the area without one), pushed inside the area where the
// owner is near an edge.
void PlaceOnOwner(QWidget* dialog, QWidget* owner);
// The font message box captions are measured in: the bold form of the
// application's title font, as window managers mostly draw titles.
QFont TitleBarFont();
// A Qt message box run in the modal loop; returns the ID* answer.
int AskUser(QWidget* parent, const QString& text, const QString& caption, UINT type);

// The program's session with the window system (program_end.cpp): before
// and after the application object opens the display, then while WinMain
// runs. A display that cannot be opened ends the program with a plain
// message and status 1; while the session runs, ending signals are a quit
// request and Qt's own exit gives the program its last word.
void BeginOpeningDisplay();
void DisplayOpened();
void BeginSession();
void EndSession();

// Keeps Qt from writing settings of its own (file_dialogs.cpp): the program
// writes no file but those the user chooses.
void KeepNoSettings();

// Text conversions: the program's text is bytes (UTF-8 on this platform).
QString TextFromBytes(const char* text);
std::string BytesFromText(const QString& text);

// Resources.
const ResourceModule* ModuleOfInstance(HINSTANCE instance);
const MenuResource* MenuOfHandle(HMENU menu);
QIcon IconOfHandle(HICON icon);
const DialogResource* FindDialogResource(HINSTANCE instance, const char* name);
// The widget of a window to own a dialog, or null.
QWidget* OwnerWidget(HWND owner);

}  // namespace window_system

namespace window_system {

// Forgets every registered window class (windows.cpp).
void ForgetWindowClasses();

// Drop handles (file_drops.cpp).
HDROP CreateDrop(std::vector<std::string> paths);
void FreeAllDrops();

// The widgets of a main window. Their event handlers only post messages;
// the window procedure runs later, from the program's loop.
class FrameWidget : public QWidget {
  public:
    explicit FrameWidget(HWND handle) : handle_(handle) {}
    HWND handle() const { return handle_; }
    // Places the menu bar and the client area after a size change.
    void LayOut();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    HWND handle_;
};

// Shows the window's painted image.
class ClientWidget : public QWidget {
  public:
    ClientWidget(HWND handle, QWidget* parent) : QWidget(parent), handle_(handle) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HWND handle_;
};

// Collects the local files of a drag; empty when there are none.
std::vector<std::string> LocalFilesOf(const QMimeData* data);

}  // namespace window_system

// Destroys every window (sending WM_DESTROY), closes every drop handle,
// empties the queue and clears the quit request and the window classes
// (window_table.cpp). A program's start does it before the application
// object ends; the test hooks offer it to tests.
void ResetWindowSystem();
