// The main window's only content: the progress bar inside a black frame.

#include "app_state.h"
#include "frontend.h"

void PaintProgress(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    FrameRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    InflateRect(&area, -2, -2);
    HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ previous_brush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // With no pen a rectangle's fill stops one pixel short of the right and
    // bottom edges it is given: one more each way makes the bar exactly
    // app.progress pixels wide (nothing at 0) and as tall as the inset area.
    Rectangle(dc, area.left, area.top, area.left + app.progress + 1, area.bottom + 1);
    SelectObject(dc, previous_brush);
    SelectObject(dc, previous_pen);
    EndPaint(hwnd, &paint);
}
