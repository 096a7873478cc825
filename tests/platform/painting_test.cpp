// Painting into the window's image: the exact pixels of FrameRect and
// Rectangle, erasing with the class brush, and device contexts that end
// with EndPaint.

#include <QColor>
#include <QImage>
#include <functional>

#include "ui_script.h"

namespace {

// What PaintingProc draws on WM_PAINT; empty means it draws nothing but still pairs BeginPaint
// with EndPaint, which validates the area. It stays set after a paint, so a later repaint draws
// the same again.
std::function<void(HDC, const RECT&)> paint_with;
// The context of the latest paint, kept past its EndPaint so that a test can try to draw with it.
HDC last_dc = nullptr;

LRESULT PaintingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        if (paint_with) paint_with(dc, client);
        last_dc = dc;
        EndPaint(hwnd, &paint);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// Count and bounds together tell the shape: a solid block has as many black pixels as its bounds
// have area, an outline fewer. With no black pixel the bounds stay equal to QRect().
struct BlackPixels {
    int count = 0;
    QRect bounds;
};

BlackPixels FindBlack(const QImage& image) {
    BlackPixels black;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == QColor(Qt::black)) {
                ++black.count;
                // Uniting with the null rectangle gives the pixel's own, so the first black pixel
                // starts the bounds.
                black.bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return black;
}

class platform_painting : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        paint_with = nullptr;
        window_ = CreateMainWindow(PaintingProc);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // Cleared before the base teardown, because the stored function may refer to locals of a
        // test that has ended.
        paint_with = nullptr;
        PlatformTest::TearDown();
    }
    // Repaints the whole client area at once with `draw`.
    QImage Paint(std::function<void(HDC, const RECT&)> draw, BOOL erase = TRUE) {
        // The function must be set before UpdateWindow, which sends WM_PAINT straight to
        // PaintingProc. The picture is therefore finished when PaintedImage reads it, with no
        // message loop needed.
        paint_with = std::move(draw);
        InvalidateRect(window_, nullptr, erase);
        UpdateWindow(window_);
        return PaintedImage(window_);
    }
    HWND window_ = nullptr;
};

TEST_F(platform_painting, FrameRectIsOnePixelJustInsideTheRectangle) {
    const QImage image = Paint([](HDC dc, const RECT& client) {
        FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    });
    ASSERT_EQ(image.size(), QSize(299, 54));
    const BlackPixels black = FindBlack(image);
    EXPECT_EQ(black.bounds, QRect(0, 0, 299, 54));
    // Full top and bottom rows, and two side columns of 54 - 2 = 52 without the corners: 702
    // pixels.
    EXPECT_EQ(black.count, 2 * 299 + 2 * 52);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(297, 52), QColor(Qt::white));
}

// With the null pen a rectangle has no outline and its inside ends one
// pixel before the right and bottom coordinates.
TEST_F(platform_painting, NullPenRectangleIsOnePixelSmallerOnTheRightAndBottom) {
    struct Case {
        int width;  // right - left
        QRect expected;
    };
    // For width 3 the coordinates are left 2 and right 5; the inside ends before column 4, which
    // leaves columns 2 and 3. Rows run from 2 to 50, so 49. Width 1 leaves no column at all.
    const Case cases[] = {
        {0, QRect()},
        {1, QRect()},
        {2, QRect(2, 2, 1, 49)},
        {3, QRect(2, 2, 2, 49)},
        {297, QRect(2, 2, 296, 49)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QImage image = Paint([&c](HDC dc, const RECT&) {
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
            HGDIOBJ old_brush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
            EXPECT_NE(old_pen, nullptr);
            EXPECT_NE(old_brush, nullptr);
            Rectangle(dc, 2, 2, 2 + c.width, 52);
            EXPECT_EQ(SelectObject(dc, old_brush), GetStockObject(BLACK_BRUSH));
            EXPECT_EQ(SelectObject(dc, old_pen), GetStockObject(NULL_PEN));
        });
        const BlackPixels black = FindBlack(image);
        EXPECT_EQ(black.bounds, c.expected);
        EXPECT_EQ(black.count, c.expected.width() * c.expected.height());
    }
}

TEST_F(platform_painting, RectangleWithAPenIsOutlinedOverItsWholeSize) {
    const QImage image = Paint([](HDC dc, const RECT&) {
        // The fresh context draws with the black pen and the white brush.
        Rectangle(dc, 10, 10, 20, 20);
    });
    const BlackPixels black = FindBlack(image);
    EXPECT_EQ(black.bounds, QRect(10, 10, 10, 10));
    // The outline covers columns and rows 10 to 19, as 20 is exclusive: two rows of 10 and two
    // columns of 8 make 36.
    EXPECT_EQ(black.count, 4 * 9);
    EXPECT_EQ(image.pixelColor(11, 11), QColor(Qt::white));
}

TEST_F(platform_painting, EraseClearsWithTheClassBrushOtherwiseTheOldPictureStays) {
    const auto bar = [](int width) {
        return [width](HDC dc, const RECT&) {
            SelectObject(dc, GetStockObject(NULL_PEN));
            SelectObject(dc, GetStockObject(BLACK_BRUSH));
            Rectangle(dc, 2, 2, 2 + width, 52);
        };
    };
    // Leaves a bar 99 pixels wide, one less than asked for because of the null pen. The 50 bar
    // drawn over it unerased still measures 99; after erasing, only its own 49 remain.
    Paint(bar(100));
    EXPECT_EQ(FindBlack(Paint(bar(50), FALSE)).bounds.width(), 99);
    EXPECT_EQ(FindBlack(Paint(bar(50), TRUE)).bounds.width(), 49);
}

TEST_F(platform_painting, DrawingOutsideAPaintDoesNothing) {
    // Runs one complete paint, so last_dc holds a context that EndPaint has already ended.
    Paint([](HDC, const RECT&) {});
    ASSERT_NE(last_dc, nullptr);
    const RECT rect{0, 0, 10, 10};
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(FrameRect(last_dc, &rect, black), 0);
    EXPECT_EQ(Rectangle(last_dc, 0, 0, 10, 10), FALSE);
    EXPECT_EQ(SelectObject(last_dc, black), nullptr);
    EXPECT_EQ(FindBlack(PaintedImage(window_)).count, 0);
    // A paint that nothing asked for has an empty area and draws nothing.
    PAINTSTRUCT paint;
    // Called directly with nothing invalid: a context still comes back, but its empty paint area
    // keeps FrameRect from leaving a pixel.
    HDC dc = BeginPaint(window_, &paint);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(paint.rcPaint.right - paint.rcPaint.left, 0);
    FrameRect(dc, &rect, black);
    EndPaint(window_, &paint);
    EXPECT_EQ(FindBlack(PaintedImage(window_)).count, 0);
}

}  // namespace
