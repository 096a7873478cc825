// Painting into a window's image: invalidation, BeginPaint/EndPaint and the
// few drawing calls the program makes, with exact pixel rules.

#include <algorithm>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// Stock objects are handles from kStockBase; brushes for system colours are
// the handles 1 to 25 (colour + 1), as in `(HBRUSH)(COLOR_WINDOW + 1)`.
constexpr std::uintptr_t kStockBase = 0x100;
constexpr std::uintptr_t kSystemColourCount = 25;

// Invalid is what Describe gives for null and for handles it doesn't know; the drawing calls and
// SelectObject refuse it.
enum class ObjectKind { Invalid, Pen, Brush };

struct DrawingObject {
    ObjectKind kind = ObjectKind::Invalid;
    bool hollow = false;  // the null pen or brush: draws nothing
    QColor colour;
};

// The index is the brush handle less one. Indexes without a case of their own come out light grey,
// so there is no failure to handle.
QColor SystemColour(std::uintptr_t index) {
    switch (index) {
        case COLOR_WINDOW:
        case COLOR_MENU:
        case COLOR_INACTIVECAPTION:
        case COLOR_CAPTIONTEXT:
            return QColor(0xFF, 0xFF, 0xFF);
        case COLOR_WINDOWTEXT:
        case COLOR_MENUTEXT:
        case COLOR_WINDOWFRAME:
        case COLOR_BTNTEXT:
            return QColor(0, 0, 0);
        case COLOR_ACTIVECAPTION:
            return QColor(0, 0, 0x80);
        case COLOR_BACKGROUND:
            return QColor(0, 0x80, 0x80);
        case COLOR_BTNSHADOW:
            return QColor(0x80, 0x80, 0x80);
        default:
            return QColor(0xC0, 0xC0, 0xC0);
    }
}

// A handle is decoded from its value alone, with no table or allocation behind it, so there is
// nothing to free. For example, COLOR_WINDOW + 1 falls in the low range, loses its 1 again and
// gives a solid white brush, while kStockBase + NULL_PEN gives a hollow pen.
DrawingObject Describe(HGDIOBJ object) {
    const auto value = reinterpret_cast<std::uintptr_t>(object);
    DrawingObject result;
    if (value >= 1 && value <= kSystemColourCount) {
        result.kind = ObjectKind::Brush;
        result.colour = SystemColour(value - 1);
        return result;
    }
    // Null, the gap between the two ranges and values past the last stock object all stay Invalid.
    // The upper bound has to match the one in GetStockObject.
    if (value < kStockBase || value > kStockBase + NULL_PEN) {
        return result;
    }
    switch (static_cast<int>(value - kStockBase)) {
        case WHITE_BRUSH:
            return {ObjectKind::Brush, false, QColor(0xFF, 0xFF, 0xFF)};
        case LTGRAY_BRUSH:
            return {ObjectKind::Brush, false, QColor(0xC0, 0xC0, 0xC0)};
        case GRAY_BRUSH:
            return {ObjectKind::Brush, false, QColor(0x80, 0x80, 0x80)};
        case DKGRAY_BRUSH:
            return {ObjectKind::Brush, false, QColor(0x40, 0x40, 0x40)};
        case BLACK_BRUSH:
            return {ObjectKind::Brush, false, QColor(0, 0, 0)};
        case NULL_BRUSH:
            return {ObjectKind::Brush, true, QColor()};
        case WHITE_PEN:
            return {ObjectKind::Pen, false, QColor(0xFF, 0xFF, 0xFF)};
        case BLACK_PEN:
            return {ObjectKind::Pen, false, QColor(0, 0, 0)};
        case NULL_PEN:
            return {ObjectKind::Pen, true, QColor()};
        default:
            return result;
    }
}

// The window being painted through this device context, or null.
Window* PaintingWindow(HDC dc) {
    // The device context is the window's own handle under another type, as BeginPaint returns it.
    // It counts only while the painter exists, that is, between BeginPaint and EndPaint.
    Window* window = FindWindow(reinterpret_cast<HWND>(dc));
    return window != nullptr && window->painter ? window : nullptr;
}

// A RECT's right and bottom lie just outside it, while QRect's corner points are both inside,
// hence the - 1. {0, 0, 10, 5} becomes corners (0, 0) and (9, 4), 10 by 5 pixels; equal left and
// right give an empty QRect.
QRect FromRect(const RECT& rect) {
    return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

// A one-pixel frame just inside `area`.
void Frame(QPainter& painter, const QRect& area, const QColor& colour) {
    if (area.isEmpty()) {
        return;
    }
    painter.fillRect(QRect(area.left(), area.top(), area.width(), 1), colour);
    painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), colour);
    painter.fillRect(QRect(area.left(), area.top(), 1, area.height()), colour);
    painter.fillRect(QRect(area.right(), area.top(), 1, area.height()), colour);
}

}  // namespace

namespace window_system {

// The invalid area is a single rectangle, so uniting grows it to the bounding box: 10 by 10
// squares at (0, 0) and (90, 90) leave 100 by 100 to repaint. Areas wholly outside the image
// change nothing.
void MarkInvalid(Window& window, const QRect& area, bool erase) {
    const QRect clipped = area & QRect(QPoint(0, 0), window.image.size());
    if (clipped.isEmpty()) {
        return;
    }
    window.invalid |= clipped;
    // One request to erase is enough: it holds until MarkValid, even if later calls don't ask for
    // it.
    window.erase = window.erase || erase;
    // Each window is counted once however often it is invalidated. The message queue looks for
    // paint messages only while this count is above zero, so flag and count must change together.
    if (!window.needs_paint) {
        window.needs_paint = true;
        ++windows_needing_paint;
    }
}

void MarkValid(Window& window) {
    window.invalid = QRect();
    window.erase = false;
    if (window.needs_paint) {
        window.needs_paint = false;
        --windows_needing_paint;
    }
}

}  // namespace window_system

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase) {
    Window* window = FindWindow(handle);
    if (window == nullptr || window->is_dialog) {
        return FALSE;
    }
    const QRect area =
        rect != nullptr ? FromRect(*rect) : QRect(QPoint(0, 0), window->image.size());
    MarkInvalid(*window, area, erase != FALSE);
    return TRUE;
}

// The rectangle is not looked at: the whole window becomes valid and its pending paint message
// goes away.
BOOL ValidateRect(HWND handle, const RECT*) {
    Window* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    MarkValid(*window);
    return TRUE;
}

// Returns null for a window already being painted, so each successful call needs its EndPaint
// before the next one.
HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
    Window* window = FindWindow(handle);
    if (window == nullptr || paint == nullptr || window->is_dialog || window->painter) {
        return nullptr;
    }
    // Both are copied before MarkValid clears them. Validating before anything is drawn also means
    // that an InvalidateRect made during painting is kept and brings another paint message.
    const QRect area = window->invalid;
    const bool erase = window->erase;
    MarkValid(*window);
    window->painter = std::make_unique<QPainter>(&window->image);
    window->painter->setRenderHint(QPainter::Antialiasing, false);
    // With nothing invalid the clip is empty, so drawing calls still succeed but leave the image
    // as it is.
    window->painter->setClipRect(area.isEmpty() ? QRect(0, 0, 0, 0) : area);
    // Kept for EndPaint, since the invalid area is already cleared by then.
    window->paint_rect = area;
    if (erase && !area.isEmpty()) {
        const DrawingObject background = Describe(window->background);
        if (background.kind == ObjectKind::Brush && !background.hollow) {
            window->painter->fillRect(area, background.colour);
        }
    }
    // A fresh device context: black pen, white brush.
    window->pen = GetStockObject(BLACK_PEN);
    window->brush = GetStockObject(WHITE_BRUSH);
    *paint = PAINTSTRUCT{};
    paint->hdc = reinterpret_cast<HDC>(handle);
    paint->fErase = FALSE;
    if (!area.isEmpty()) {
        // The reverse of FromRect: an area 10 wide from 0 has right() 9 and is reported as 10. For
        // an empty area rcPaint stays all zero.
        paint->rcPaint = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    }
    return paint->hdc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT*) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->painter) {
        return FALSE;
    }
    // The painter is destroyed first, so that drawing on the image has finished before the client
    // widget is asked to repaint the same area.
    window->painter.reset();
    if (window->client && !window->paint_rect.isEmpty()) {
        window->client->update(window->paint_rect);
    }
    return TRUE;
}

// Each side moves, so the width changes by twice dx: 10 wide with dx = 2 becomes 14, and with dx =
// -2 becomes 6.
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (rect == nullptr) {
        return FALSE;
    }
    rect->left -= dx;
    rect->top -= dy;
    rect->right += dx;
    rect->bottom += dy;
    return TRUE;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Window* window = PaintingWindow(dc);
    const DrawingObject object = Describe(brush);
    if (window == nullptr || rect == nullptr || object.kind != ObjectKind::Brush) {
        return 0;
    }
    // A hollow brush is valid and draws nothing, so the call still reports success; only a pen or
    // an unknown handle gives 0.
    if (!object.hollow) {
        Frame(*window->painter, FromRect(*rect), object.colour);
    }
    return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Window* window = PaintingWindow(dc);
    const DrawingObject object = Describe(brush);
    if (window == nullptr || rect == nullptr || object.kind != ObjectKind::Brush) {
        return 0;
    }
    const QRect area = FromRect(*rect);
    if (!object.hollow && !area.isEmpty()) {
        window->painter->fillRect(area, object.colour);
    }
    return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    Window* window = PaintingWindow(dc);
    if (window == nullptr) {
        return FALSE;
    }
    // Corners may come in either order; the sizes computed below need left <= right and top <=
    // bottom.
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
    const DrawingObject pen = Describe(window->pen);
    const DrawingObject brush = Describe(window->brush);
    QPainter& painter = *window->painter;
    if (pen.hollow) {
        // No outline: the inside alone, which ends one pixel before the
        // right and bottom coordinates.
        const QRect inside(left, top, right - left - 1, bottom - top - 1);
        if (!brush.hollow && !inside.isEmpty()) {
            painter.fillRect(inside, brush.colour);
        }
        return TRUE;
    }
    // What the one-pixel outline leaves free: for (0, 0, 10, 10) the outline covers pixels 0 and 9
    // and the inside is 8 by 8 from (1, 1). With the null pen above it is 9 by 9 from (0, 0).
    const QRect inside(left + 1, top + 1, right - left - 2, bottom - top - 2);
    if (!brush.hollow && !inside.isEmpty()) {
        painter.fillRect(inside, brush.colour);
    }
    Frame(painter, QRect(left, top, right - left, bottom - top), pen.colour);
    return TRUE;
}

HGDIOBJ GetStockObject(int index) {
    if (index < WHITE_BRUSH || index > NULL_PEN) {
        return nullptr;
    }
    return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<std::uintptr_t>(index));
}

// The object's kind decides which slot it replaces, and the old occupant is returned so that the
// caller can select it back. A selection lasts at most until the next BeginPaint, which sets both
// slots afresh.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Window* window = PaintingWindow(dc);
    if (window == nullptr) {
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (Describe(object).kind) {
        case ObjectKind::Pen:
            previous = window->pen;
            window->pen = object;
            return previous;
        case ObjectKind::Brush:
            previous = window->brush;
            window->brush = object;
            return previous;
        default:
            return nullptr;
    }
}
