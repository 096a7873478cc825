// Prints the width in pixels of each line of standard input as a window
// manager's title bar draws it: in the font FAMILY at POINTS points, bold,
// at 96 dots per inch (openbox's default title font is "sans" 8 bold). Run
// on Qt's offscreen platform; fontconfig resolves the family as it does for
// the window manager.
//
// title_width FAMILY POINTS < TITLES

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: title_width FAMILY POINTS < TITLES\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QFont font(QString::fromUtf8(argv[1]));
    // Points at 96 dots per inch, whatever the offscreen screen claims.
    font.setPixelSize(static_cast<int>(std::lround(std::stod(argv[2]) * 96.0 / 72.0)));
    font.setBold(true);
    const QFontMetricsF metrics(font);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::printf(
            "%d\n",
            static_cast<int>(std::ceil(metrics.horizontalAdvance(QString::fromStdString(line)))));
    }
    return 0;
}
