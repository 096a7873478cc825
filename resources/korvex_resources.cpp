// The desktop program's resources: the main menu, the string table, the
// About dialog template and the icon.

#include "resources/korvex_resources.h"

#include <iterator>

#include "resources/korvex_icon.h"

namespace {

const MenuItemResource kFileItems[] = {
    {"&Decode File", IDM_DECODE_FILE},
    {"E&xit", IDM_EXIT},
};

const MenuItemResource kHelpItems[] = {
    {"&About", IDM_ABOUT},
};

const PopupResource kMainPopups[] = {
    {"&File", kFileItems, std::size(kFileItems)},
    {"&Help", kHelpItems, std::size(kHelpItems)},
};

const MenuResource kMenus[] = {
    {"FENWIX", kMainPopups, std::size(kMainPopups)},
};

// The filter lists end in their separator character: the front end turns
// every occurrence of the last character into a terminator.
const StringResource kStrings[] = {
    {IDS_OUTPUT_OPEN_FAILED, "Unable to Open Output File"},
    {IDS_INPUT_OPEN_FAILED, "Unable to Open Input File"},
    {IDS_OPEN_FILTER,
     "Base64 Encoded Files(*.B64)|*.b64|Text Files(*.TXT)|*.txt|All Files(*.*)|*.*|"},
    {IDS_NO_DATA, "No Data to Decode"},
    {IDS_OUTPUT_WRITE_FAILED, "Unable to Write Output File"},
    {IDS_SAVE_CANCELLED, "Save Operation Cancelled"},
    // Entries 1 to 8 follow the part types of the signature table; the
    // ninth is all files.
    {IDS_SAVE_FILTER,
     "JPEG(*.JPG)|*.jpg|GIF(*.GIF)|*.gif|BITMAP(*.BMP)|*.bmp|WAV(*.WAV)|*.wav|"
     "ZIP(*.ZIP)|*.zip|MPEG(*.MPG)|*.mpg|EXE(*.EXE)|*.exe|Postscript(*.EPS)|*.EPS|"
     "All Files(*.*)|*.*|"},
    {IDS_INPUT_READ_FAILED, "Unable to Read Input File"},
};

constexpr DWORD kTextStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER;

// In dialog units; no font of its own, so the system font sets the units.
const DialogItemResource kAboutItems[] = {
    {DialogControlKind::Static, WS_CHILD | WS_VISIBLE | SS_ICON, 68, 5, 21, 20, -1, "FENWIX"},
    {DialogControlKind::Static, kTextStyle, 0, 25, 144, 8, -1,
     "KORVEX-Base64 decoding for Windows"},
    {DialogControlKind::Static, kTextStyle, 0, 35, 144, 8, -1,
     "(C) 2026 The Korvex developers, MIT"},
    {DialogControlKind::Static, kTextStyle, 0, 45, 144, 8, -1, "Web: korvex.example.org"},
    {DialogControlKind::Static, kTextStyle, 0, 55, 144, 8, -1, "Mail: team@korvex.example.org"},
    {DialogControlKind::Static, kTextStyle, 0, 65, 144, 8, -1, "Bugs: korvex.example.org/issues"},
    {DialogControlKind::Button, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON,
     53, 79, 32, 14, IDOK, "OK"},
};

const DialogResource kDialogs[] = {
    {"ABOUTBOX", WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 22, 17, 144, 100, "ABOUT Korvex",
     kAboutItems, std::size(kAboutItems)},
};

const IconResource kIcons[] = {kKorvexIcon};

const ResourceModule kModule = {
    kMenus,   std::size(kMenus),   kStrings, std::size(kStrings),
    kDialogs, std::size(kDialogs), kIcons,   std::size(kIcons),
};

}  // namespace

const ResourceModule& KorvexResources() {
    return kModule;
}
