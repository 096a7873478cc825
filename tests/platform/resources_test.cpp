// The program's resources through its instance handle: the string table,
// names without regard to case, the menu and the icon.

#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine_texts.h"
#include "resources/korvex_icon.h"
#include "signature_table.h"
#include "ui_script.h"

namespace {

using platform_resources = PlatformTest;

// Every entry of the string table comes back whole through LoadString. Of
// its texts the engine's messages and the Save As list are checked against
// their own tables below; the Open dialog's list has none but this.
TEST_F(platform_resources, StringTableHoldsEveryTextWhole) {
    const ResourceModule& module = KorvexResources();
    ASSERT_GT(module.string_count, 0u);
    char buffer[256];
    for (std::size_t i = 0; i < module.string_count; ++i) {
        const StringResource& entry = module.strings[i];
        SCOPED_TRACE(entry.id);
        ASSERT_LT(std::strlen(entry.text), sizeof buffer);
        EXPECT_EQ(LoadString(instance(), entry.id, buffer, sizeof buffer),
                  static_cast<int>(std::strlen(entry.text)));
        EXPECT_STREQ(buffer, entry.text);
    }
    LoadString(instance(), IDS_OPEN_FILTER, buffer, sizeof buffer);
    EXPECT_STREQ(buffer,
                 "Base64 Encoded Files(*.B64)|*.b64|Text Files(*.TXT)|*.txt|All Files(*.*)|*.*|");
}

// The command line reports the engine's messages with the engine's own
// texts, the desktop with its string table: both say the same.
TEST_F(platform_resources, EveryEngineTextIsItsStringResource) {
    int reported = 0;
    for (UINT id = 1; id <= IDS_INPUT_READ_FAILED; ++id) {
        const char* text = EngineMessageText(static_cast<int>(id));
        if (text[0] == '\0') continue;  // a filter list, no message
        SCOPED_TRACE(id);
        ++reported;
        char buffer[256];
        LoadString(instance(), id, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, text);
    }
    // Every entry but the two filter lists.
    EXPECT_EQ(reported, static_cast<int>(KorvexResources().string_count) - 2);
}

// The Save As dialog preselects filter entry `part_type`: entry i must be
// the signature table's kind i, named with its extension.
TEST_F(platform_resources, SaveAsFilterEntriesFollowTheSignatureTable) {
    char buffer[256];
    ASSERT_GT(LoadString(instance(), IDS_SAVE_FILTER, buffer, sizeof buffer), 0);
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* at = buffer; *at != '\0'; ++at) {
        if (*at == '|') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += *at;
        }
    }
    ASSERT_EQ(pieces.size(), 2u * (kPartTypeCount + 1));
    const auto upper = [](std::string text) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return text;
    };
    for (int type = 1; type <= kPartTypeCount; ++type) {
        const Signature& kind = SignatureOf(type);
        SCOPED_TRACE(kind.type_name);
        const std::string& name = pieces[2 * (type - 1)];
        const std::string& pattern = pieces[2 * (type - 1) + 1];
        EXPECT_EQ(name, std::string(kind.type_name) + "(*" + upper(kind.extension) + ")");
        EXPECT_EQ(upper(pattern), "*" + upper(kind.extension));
    }
    EXPECT_EQ(pieces[2 * kPartTypeCount], "All Files(*.*)");
    EXPECT_EQ(pieces[2 * kPartTypeCount + 1], "*.*");
}

TEST_F(platform_resources, LoadStringCopiesWhatFitsAndCountsIt) {
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(LoadString(instance(), IDS_NO_DATA, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "No Data");
    EXPECT_EQ(LoadString(instance(), 9, buffer, sizeof buffer), 0);
    EXPECT_EQ(LoadString(nullptr, IDS_NO_DATA, buffer, sizeof buffer), 0);
}

TEST_F(platform_resources, NamesMatchWithoutRegardToCase) {
    for (const char* name : {"FENWIX", "fenwix", "FenWix"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(LoadMenu(instance(), name), nullptr);
        EXPECT_NE(LoadIcon(instance(), name), nullptr);
    }
    EXPECT_EQ(LoadMenu(instance(), "FENWIX2"), nullptr);
    EXPECT_EQ(LoadIcon(instance(), "FENWI"), nullptr);
    EXPECT_EQ(LoadMenu(nullptr, "FENWIX"), nullptr);
    EXPECT_EQ(LoadIcon(instance(), "fenwix"), LoadIcon(instance(), "FENWIX"));
    // The About template, asked for as "AboutBox" (its procedure ends it).
    const DLGPROC end_at_once = [](HWND dialog, UINT message, WPARAM, LPARAM) -> BOOL {
        if (message == WM_INITDIALOG) {
            EndDialog(dialog, 5);
        }
        return TRUE;
    };
    for (const char* name : {"ABOUTBOX", "AboutBox", "aboutbox"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DialogBox(instance(), name, nullptr, end_at_once), 5);
    }
    EXPECT_EQ(DialogBox(instance(), "About", nullptr, end_at_once), -1);
}

TEST_F(platform_resources, MenuHasTheCommandsWithTheirMnemonics) {
    HWND window = CreateMainWindow(
        [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
    ASSERT_NE(window, nullptr);
    auto* bar = WidgetOfWindow(window)->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList layout;
    for (QAction* popup : bar->actions()) {
        layout << popup->text();
        for (QAction* item : popup->menu()->actions()) {
            layout << "  " + item->text() + " " + QString::number(item->data().toUInt());
        }
    }
    // As the menu resource the window was created with lists them.
    const MenuResource& menu = KorvexResources().menus[0];
    ASSERT_STREQ(menu.name, "FENWIX");
    QStringList expected;
    for (std::size_t p = 0; p < menu.popup_count; ++p) {
        expected << menu.popups[p].text;
        for (std::size_t i = 0; i < menu.popups[p].item_count; ++i) {
            const MenuItemResource& item = menu.popups[p].items[i];
            expected << QString("  %1 %2").arg(item.text).arg(item.command_id);
        }
    }
    EXPECT_EQ(layout, expected);
    EXPECT_FALSE(expected.isEmpty());
}

TEST_F(platform_resources, IconIs32By32InAtMostSixteenColours) {
    ASSERT_EQ(kKorvexIcon.width, 32);
    ASSERT_EQ(kKorvexIcon.height, 32);
    for (int y = 0; y < 32; ++y) {
        SCOPED_TRACE(y);
        const char* row = kKorvexIcon.pixels[y];
        ASSERT_EQ(std::strlen(row), 32u);
        EXPECT_EQ(std::strspn(row, "0123456789ABCDEF."), 32u);
    }
    // As the window class's icon it is a picture of that size.
    HWND window = CreateMainWindow(
        [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
    ASSERT_NE(window, nullptr);
    const QImage image = WidgetOfWindow(window)->windowIcon().pixmap(32, 32).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    QSet<QRgb> colours;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 4);
    EXPECT_LE(colours.size(), 16);
}

// The icon files for icon themes carry the icon's own pixels: every size as
// a PNG (a whole multiple of 32 keeps each pixel a sharp square).
TEST_F(platform_resources, IconFilesShowTheIconsPixels) {
    QImage expected(32, 32, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const char digit = kKorvexIcon.pixels[y][x];
            if (digit != '.') {
                const int index = digit <= '9' ? digit - '0' : digit - 'A' + 10;
                expected.setPixel(x, y, 0xFF000000u | kKorvexIcon.palette[index]);
            }
        }
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QString path = folder.filePath(QString("korvex-%1.png").arg(size));
        ASSERT_TRUE(WriteIconPng(instance(), "fenwix", size, path.toLocal8Bit().constData()));
        const QImage image(path);
        ASSERT_EQ(image.size(), QSize(size, size));
        if (size % 32 == 0) {
            const int step = size / 32;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    ASSERT_EQ(image.pixel(x, y), expected.pixel(x / step, y / step))
                        << x << "," << y;
                }
            }
        }
    }

    EXPECT_FALSE(
        WriteIconPng(instance(), "FENWI", 32, folder.filePath("x.png").toLocal8Bit().constData()));
    EXPECT_FALSE(WriteIconPng(instance(), "FENWIX", 32,
                              folder.filePath("missing/x.png").toLocal8Bit().constData()));
}

}  // namespace
