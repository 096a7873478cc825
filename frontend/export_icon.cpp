// Writes the program's icon resource "FENWIX" as a PNG file, for the desktop
// entry that file managers and menus show.
//
// korvex_export_icon OUTPUT.png

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>

#include "resources/korvex_resources.h"

namespace {

const IconResource* FindIcon(const ResourceModule& module, const char* name) {
    for (std::size_t i = 0; i < module.icon_count; ++i) {
        if (QString::fromLatin1(module.icons[i].name)
                .compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return &module.icons[i];
        }
    }
    return nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // '.' and anything else: transparent
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const IconResource* icon = FindIcon(KorvexResources(), "FENWIX");
    if (icon == nullptr) {
        std::fprintf(stderr, "%s: the program has no icon FENWIX\n", argv[0]);
        return 1;
    }
    QImage image(icon->width, icon->height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < icon->height; ++y) {
        const char* row = icon->pixels[y];
        const int length = static_cast<int>(std::strlen(row));
        for (int x = 0; x < icon->width && x < length; ++x) {
            const int index = HexDigit(row[x]);
            if (index < 0) continue;
            const std::uint32_t rgb = icon->palette[index];
            image.setPixelColor(x, y, QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        }
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "%s: %s: cannot write the icon\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
