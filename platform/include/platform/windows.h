#pragma once

// The window-system interface of the desktop program: a small, classic
// message-loop API (window classes, windows, a message queue, painting,
// resources, modal dialogs, common file dialogs, file drops), implemented on
// Qt 6 Widgets in platform/. These are our own declarations; nothing here
// depends on Qt, so the rest of the program sees only handles, messages and
// procedures. platform/README.md lists every call and where it behaves
// differently from the classic 16-bit system.

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;  // wide enough to carry a handle
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// ---------------------------------------------------------------------------
// Handles. Window, device-context and drop handles are an index with a
// generation into a table: once the object is gone, every call given its
// handle does nothing and reports failure. They are never dereferenced.

struct HWND__;
struct HINSTANCE__;
struct HDC__;
struct HMENU__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
struct HPEN__;
struct HDROP__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HDC = HDC__*;
using HMENU = HMENU__*;
using HICON = HICON__*;
using HCURSOR = HCURSOR__*;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HDROP = HDROP__*;
using HGDIOBJ = void*;  // any pen or brush; HPEN and HBRUSH convert to it

// ---------------------------------------------------------------------------
// Records

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;   // one past the last column
    LONG bottom;  // one past the last row
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// The type of a window procedure. (Not called WNDPROC: that is the name of
// the program's own main window procedure.)
using WindowProc = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
// A dialog procedure: TRUE when it handled the message.
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
// A procedure instance. On this platform it is the dialog procedure itself,
// so MakeProcInstance(ABOUT, instance) and DialogBox(..., proc) need no casts.
using FARPROC = DLGPROC;

struct WNDCLASS {
    UINT style;
    WindowProc lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;   // FALSE: BeginPaint has already erased when asked to
    RECT rcPaint;  // the area being painted; drawing is clipped to it
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};

struct OPENFILENAME {
    DWORD lStructSize;  // not checked: the layout is this platform's
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;       // "description\0pattern\0...\0\0"
    LPSTR lpstrCustomFilter;  // ignored
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;    // 1-based entry of lpstrFilter; set on return
    LPSTR lpstrFile;       // in: proposed name or path; out: chosen path
    DWORD nMaxFile;        // room of lpstrFile, terminator included
    LPSTR lpstrFileTitle;  // out: chosen file name without folder (may be null)
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;  // first folder shown (may be null)
    LPCSTR lpstrTitle;       // caption; null for the standard one
    DWORD Flags;             // OFN_*
    WORD nFileOffset;        // out: offset of the name in lpstrFile
    WORD nFileExtension;     // out: offset of the extension (0 if none)
    LPCSTR lpstrDefExt;      // ignored
    LPARAM lCustData;
    void* lpfnHook;         // ignored
    LPCSTR lpTemplateName;  // ignored
};

// ---------------------------------------------------------------------------
// Messages

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---------------------------------------------------------------------------
// Window and dialog styles

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr DWORD DS_MODALFRAME = 0x0080;

constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// ---------------------------------------------------------------------------
// Message boxes and dialog results

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
// The default button is the first unless one of these says otherwise.
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---------------------------------------------------------------------------
// Common dialog flags

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;

// ---------------------------------------------------------------------------
// Drawing objects and colours

// GetStockObject indexes.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

// System colours. They are pointer-sized so that the classic class
// background `(HBRUSH)(COLOR_WINDOW + 1)` converts without a warning: a
// brush handle from 1 to 25 stands for system colour (handle - 1).
constexpr std::intptr_t COLOR_SCROLLBAR = 0;
constexpr std::intptr_t COLOR_BACKGROUND = 1;
constexpr std::intptr_t COLOR_ACTIVECAPTION = 2;
constexpr std::intptr_t COLOR_INACTIVECAPTION = 3;
constexpr std::intptr_t COLOR_MENU = 4;
constexpr std::intptr_t COLOR_WINDOW = 5;
constexpr std::intptr_t COLOR_WINDOWFRAME = 6;
constexpr std::intptr_t COLOR_MENUTEXT = 7;
constexpr std::intptr_t COLOR_WINDOWTEXT = 8;
constexpr std::intptr_t COLOR_CAPTIONTEXT = 9;
constexpr std::intptr_t COLOR_BTNFACE = 15;
constexpr std::intptr_t COLOR_BTNSHADOW = 16;
constexpr std::intptr_t COLOR_BTNTEXT = 18;

// Resource names given as numbers (the predefined cursors and icons).
inline LPCSTR MAKEINTRESOURCE(std::uintptr_t number) {
    return reinterpret_cast<LPCSTR>(number);
}
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCE(32514);
inline const LPCSTR IDI_APPLICATION = MAKEINTRESOURCE(32512);

// ---------------------------------------------------------------------------
// Window classes and windows

// FALSE when the class name is empty or already registered for the instance.
BOOL RegisterClass(const WNDCLASS* window_class);

// A top-level window of a registered class. `menu` null takes the class
// menu (looked up by name in the class's instance). x or y CW_USEDEFAULT
// lets the system place it; width × height is the outer size, frame
// included (see platform/README.md for the frame metrics). WM_CREATE is
// sent before it returns. Null on failure.
HWND CreateWindow(LPCSTR class_name, LPCSTR caption, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* create_data);

// Returns whether the window was visible before.
BOOL ShowWindow(HWND window, int show_command);
// Paints at once (a WM_PAINT sent to the procedure) if part of the window
// is invalid, and shows the result.
BOOL UpdateWindow(HWND window);
BOOL SetWindowText(HWND window, LPCSTR text);
// Copies at most `capacity` - 1 bytes plus a terminator; returns the count.
int GetWindowText(HWND window, LPSTR buffer, int capacity);
// `rect` null invalidates the whole client area; `erase` fills the area
// with the class background at BeginPaint.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// Destroys the windows it owns first, sends WM_DESTROY, then removes the
// window; its pending messages are discarded.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// WM_CLOSE destroys the window, WM_PAINT validates it; otherwise 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure at once (a dialog's procedure for a dialog).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL GetClientRect(HWND window, RECT* rect);

// ---------------------------------------------------------------------------
// The message queue
//
// Order: posted messages first, then a pending quit (WM_QUIT with the exit
// code in wParam), then WM_PAINT for a window with an invalid area.
// A window or message-range filter applies to posted and paint messages;
// the quit passes any filter.

// Waits for a message; returns 0 for the quit (which clears it), else 1.
BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last);
// Never waits. Unlike the classic system a pending quit is reported but not
// consumed, even with PM_REMOVE: only GetMessage clears it, so a loop
// nested inside a handler cannot swallow the program's end.
BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// No keyboard translation is needed here (Qt handles keys): returns FALSE.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessage(const MSG* message);
// FALSE for a destroyed window; a null window posts a thread message.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sets the sticky quit request. While it is pending, open modal dialogs
// close and every modal call returns its cancel answer at once.
void PostQuitMessage(int exit_code);

// ---------------------------------------------------------------------------
// Painting. Each window paints into an image of its client area that is
// shown on screen; drawing happens only between BeginPaint and EndPaint.

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL InflateRect(RECT* rect, int dx, int dy);
// A one-pixel border just inside `rect`, in the brush's colour.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outline with the selected pen over [left, right) × [top, bottom), inside
// filled with the selected brush. With the null pen there is no outline and
// the fill covers [left, right - 1) × [top, bottom - 1): one pixel smaller
// on the right and at the bottom, as on the classic system.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
HGDIOBJ GetStockObject(int index);
// Returns the previously selected object of the same kind, null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// ---------------------------------------------------------------------------
// Resources (names matched without regard to case)

// Copies at most `capacity` - 1 characters plus a terminator and returns
// the number copied; 0 if the string does not exist.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int capacity);
// Null instance: the predefined icons and cursors (IDI_*, IDC_*).
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);

// ---------------------------------------------------------------------------
// Modal dialogs. Each runs its own loop that also dispatches the program's
// messages, so window procedures are re-entered while it is open.

// Buttons by `type` (MB_OK, MB_OKCANCEL, ...), the default one chosen by
// MB_DEFBUTTON2/3; returns the ID* of the button pressed. Escape or closing
// answers IDCANCEL (IDOK for MB_OK, IDNO for MB_YESNO). The box opens over
// its owner and is wide enough for its whole caption in a window manager's
// title bar; a caption too wide for the screen loses characters of its
// folders before any of its last component.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// A dialog built from the named template. WM_INITDIALOG reaches the
// procedure first; buttons send WM_COMMAND with their id, Escape and the
// close box WM_COMMAND IDCANCEL. Returns the EndDialog result, -1 if the
// template or owner is missing, IDCANCEL when ended by a quit request.
int DialogBox(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure);
BOOL EndDialog(HWND dialog, int result);
FARPROC MakeProcInstance(FARPROC procedure, HINSTANCE instance);
void FreeProcInstance(FARPROC procedure);

// The Open and Save As dialogs. TRUE: lpstrFile holds the chosen path,
// lpstrFileTitle its name, nFilterIndex the chosen entry. FALSE: cancelled,
// and also when the chosen path (or name) does not fit its buffer; the
// buffers are then left unchanged. OFN_OVERWRITEPROMPT asks before a file is
// replaced, and declining returns to the dialog.
BOOL GetOpenFileName(OPENFILENAME* request);
BOOL GetSaveFileName(OPENFILENAME* request);

// ---------------------------------------------------------------------------
// File drops

void DragAcceptFiles(HWND window, BOOL accept);
// index 0xFFFFFFFF: the number of files. buffer null: the length of path
// `index` without terminator. Otherwise the path is copied only when it fits
// (length < capacity) and its length is returned; when it does not fit the
// buffer gets an empty string and the full length (>= capacity) is
// returned, so the caller can refuse it: a path is never cut. 0 for a bad
// handle or index.
UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT capacity);
void DragFinish(HDROP drop);

// ---------------------------------------------------------------------------
// System

// The user's home directory (where a person's files are). Returns its
// length without terminator; when it does not fit, copies nothing and
// returns the room needed, terminator included.
UINT GetSystemDirectory(LPSTR buffer, UINT capacity);
// Classic bounded copy: at most `capacity` - 1 characters plus a
// terminator (it cuts; check lstrlen first where cutting matters).
LPSTR lstrcpyn(LPSTR destination, LPCSTR source, int capacity);
int lstrlen(LPCSTR text);

// The program's entry, defined by the program and called by the platform's
// main(): `command_line` is the arguments joined by single spaces.
int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command);
