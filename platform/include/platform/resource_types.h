#pragma once

// Resource records: how a program describes its menus, strings, dialog
// templates and icons as plain data. A program gathers them in one
// ResourceModule; the instance handle it is started with reaches them.

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

struct MenuItemResource {
    const char* text;  // "&" marks the mnemonic
    UINT command_id;   // sent as WM_COMMAND wParam
};

struct PopupResource {
    const char* text;
    const MenuItemResource* items;
    std::size_t item_count;
};

struct MenuResource {
    const char* name;
    const PopupResource* popups;
    std::size_t popup_count;
};

struct StringResource {
    UINT id;
    const char* text;
};

enum class DialogControlKind { Static, Button };

// A control of a dialog template. Position and size in dialog units.
struct DialogItemResource {
    DialogControlKind kind;
    DWORD style;  // WS_*, SS_* or BS_*
    short x, y, cx, cy;
    int id;            // -1 for controls that never send anything
    const char* text;  // for SS_ICON the icon's resource name
};

struct DialogResource {
    const char* name;
    DWORD style;  // WS_CAPTION | WS_SYSMENU | DS_MODALFRAME ...
    short x, y, cx, cy;
    const char* caption;
    const DialogItemResource* items;
    std::size_t item_count;
};

// A 16-colour icon: `pixels` holds `height` rows of `width` characters,
// each a hexadecimal digit indexing `palette`; a '.' is transparent.
struct IconResource {
    const char* name;
    int width;
    int height;
    std::uint32_t palette[16];  // 0xRRGGBB
    const char* const* pixels;
};

struct ResourceModule {
    const MenuResource* menus;
    std::size_t menu_count;
    const StringResource* strings;
    std::size_t string_count;
    const DialogResource* dialogs;
    std::size_t dialog_count;
    const IconResource* icons;
    std::size_t icon_count;
};

// The instance handle of a module (the same handle for the same module).
// Null for a null module.
HINSTANCE InstanceForModule(const ResourceModule* module);

// Icon files for desktop menus and icon themes, from the named icon of a
// module. WriteIconPng writes it as a `size` x `size` PNG picture: whole
// multiples of the icon's own size keep its pixels sharp squares, other
// sizes are smoothed. It returns FALSE when the icon does not exist or the
// file cannot be written. (The scalable icon, resources/korvex.svg, is drawn
// by hand.)
BOOL WriteIconPng(HINSTANCE instance, LPCSTR name, int size, LPCSTR path);
