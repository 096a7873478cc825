// Resources reached through an instance handle: strings, menus, icons and
// dialog templates, found by name without regard to case.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// Turns modules, menus and icons into small integer handles and back. InstanceForModule comes
// first for a module's own resources, since the loaders reach its tables through the handle it
// returns; LoadMenu and LoadIcon then record what they found, and MenuOfHandle and IconOfHandle
// read it back. A handle is an entry's position plus one, so entries are only appended, not
// removed or reordered. The module and menu tables hold plain pointers, so the resource data must
// outlive the handles.
std::vector<const ResourceModule*> modules;
std::vector<const MenuResource*> menus;

struct LoadedIcon {
    const IconResource* resource;  // null for a predefined icon
    QIcon icon;
};
std::vector<LoadedIcon> icons;

constexpr std::uintptr_t kLargestNumber = 0xFFFF;

// Win32 lets an integer id of up to 16 bits stand in place of a name pointer; such a value must
// not be read as text.
bool IsNumber(LPCSTR name) {
    return reinterpret_cast<std::uintptr_t>(name) <= kLargestNumber;
}

// A number never matches, as reading it as a string would crash. The loop stops at the first end,
// so the last test holds only when both strings end together: "Main" matches "MAIN" but not
// "MAINS".
bool SameName(const char* a, LPCSTR b) {
    if (a == nullptr || b == nullptr || IsNumber(b)) {
        return false;
    }
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// Position 0 becomes handle 1, which keeps the null handle free to mean failure.
template <typename Handle>
Handle HandleOfIndex(std::size_t index) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(index + 1));
}

// The reverse of HandleOfIndex. With a count of 3, handles 1 to 3 give positions 0 to 2, while 0
// and 4 are refused and leave *index untouched.
template <typename Handle>
bool IndexOfHandle(Handle handle, std::size_t count, std::size_t* index) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value > count) {
        return false;
    }
    *index = value - 1;
    return true;
}

// The icon's pixels; clear where the resource has no palette digit.
QImage ImageFromResource(const IconResource& resource) {
    QImage image(resource.width, resource.height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < resource.height; ++y) {
        const char* row = resource.pixels[y];
        // A row may end before the full width; the rest of it stays clear.
        for (int x = 0; x < resource.width && row[x] != '\0'; ++x) {
            const char digit = row[x];
            int index = -1;
            if (digit >= '0' && digit <= '9') {
                index = digit - '0';
            } else if (digit >= 'A' && digit <= 'F') {
                index = digit - 'A' + 10;
            } else if (digit >= 'a' && digit <= 'f') {
                index = digit - 'a' + 10;
            }
            if (index >= 0) {
                // The alpha byte is forced to full, so a palette entry of 0x00C08040 is drawn as
                // 0xFFC08040. The palette needs an entry for every digit the rows use.
                image.setPixel(x, y, 0xFF000000u | resource.palette[index]);
            }
        }
    }
    return image;
}

QIcon IconFromResource(const IconResource& resource) {
    return QIcon(QPixmap::fromImage(ImageFromResource(resource)));
}

const IconResource* FindIconResource(HINSTANCE instance, LPCSTR name) {
    const ResourceModule* module = ModuleOfInstance(instance);
    if (module == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < module->icon_count; ++i) {
        if (SameName(module->icons[i].name, name)) {
            return &module->icons[i];
        }
    }
    return nullptr;
}

// Only an icon with a resource is matched to an earlier entry; null marks a predefined icon and
// does not tell which one.
HICON AddIcon(const IconResource* resource, const QIcon& icon) {
    for (std::size_t i = 0; i < icons.size(); ++i) {
        if (resource != nullptr && icons[i].resource == resource) {
            return HandleOfIndex<HICON>(i);
        }
    }
    icons.push_back(LoadedIcon{resource, icon});
    return HandleOfIndex<HICON>(icons.size() - 1);
}

}  // namespace

HINSTANCE InstanceForModule(const ResourceModule* module) {
    if (module == nullptr) {
        return nullptr;
    }
    const auto found = std::find(modules.begin(), modules.end(), module);
    if (found != modules.end()) {
        return HandleOfIndex<HINSTANCE>(static_cast<std::size_t>(found - modules.begin()));
    }
    modules.push_back(module);
    return HandleOfIndex<HINSTANCE>(modules.size() - 1);
}

namespace window_system {

const ResourceModule* ModuleOfInstance(HINSTANCE instance) {
    std::size_t index = 0;
    return IndexOfHandle(instance, modules.size(), &index) ? modules[index] : nullptr;
}

const MenuResource* MenuOfHandle(HMENU menu) {
    std::size_t index = 0;
    return IndexOfHandle(menu, menus.size(), &index) ? menus[index] : nullptr;
}

QIcon IconOfHandle(HICON icon) {
    std::size_t index = 0;
    return IndexOfHandle(icon, icons.size(), &index) ? icons[index].icon : QIcon();
}

const DialogResource* FindDialogResource(HINSTANCE instance, const char* name) {
    const ResourceModule* module = ModuleOfInstance(instance);
    if (module == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < module->dialog_count; ++i) {
        if (SameName(module->dialogs[i].name, name)) {
            return &module->dialogs[i];
        }
    }
    return nullptr;
}

}  // namespace window_system

// The capacity includes the terminator: with 5, "Cancel" is stored as "Canc" and 4 is returned. An
// unknown id empties the buffer, whereas a bad instance or argument returns 0 without touching it.
int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int capacity) {
    const ResourceModule* module = ModuleOfInstance(instance);
    if (module == nullptr || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    for (std::size_t i = 0; i < module->string_count; ++i) {
        if (module->strings[i].id == id) {
            const std::size_t length = std::strlen(module->strings[i].text);
            const std::size_t count = std::min(length, static_cast<std::size_t>(capacity - 1));
            std::memcpy(buffer, module->strings[i].text, count);
            buffer[count] = '\0';
            return static_cast<int>(count);
        }
    }
    buffer[0] = '\0';
    return 0;
}

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    if (instance == nullptr) {
        // Without an instance the name is a predefined constant, compared as a pointer. The style
        // and its pixmaps need a live QApplication, so before one exists the result is null.
        if (name != IDI_APPLICATION || QApplication::instance() == nullptr) {
            return nullptr;
        }
        return AddIcon(nullptr, QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
    }
    const IconResource* resource = FindIconResource(instance, name);
    if (resource == nullptr) {
        return nullptr;
    }
    // Looks for an earlier load first, so the pixels are not drawn again just for AddIcon to
    // discard them.
    for (std::size_t j = 0; j < icons.size(); ++j) {
        if (icons[j].resource == resource) {
            return HandleOfIndex<HICON>(j);
        }
    }
    return AddIcon(resource, IconFromResource(*resource));
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    // Only the predefined cursors; Qt's standard cursor is used for them.
    if (instance != nullptr || (name != IDC_ARROW && name != IDC_WAIT)) {
        return nullptr;
    }
    // The name constant itself serves as the handle; no table stands behind it.
    return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HMENU LoadMenu(HINSTANCE instance, LPCSTR name) {
    const ResourceModule* module = ModuleOfInstance(instance);
    if (module == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < module->menu_count; ++i) {
        const MenuResource* menu = &module->menus[i];
        if (SameName(menu->name, name)) {
            const auto found = std::find(menus.begin(), menus.end(), menu);
            if (found != menus.end()) {
                return HandleOfIndex<HMENU>(static_cast<std::size_t>(found - menus.begin()));
            }
            menus.push_back(menu);
            return HandleOfIndex<HMENU>(menus.size() - 1);
        }
    }
    return nullptr;
}

BOOL WriteIconPng(HINSTANCE instance, LPCSTR name, int size, LPCSTR path) {
    const IconResource* resource = FindIconResource(instance, name);
    if (resource == nullptr || size <= 0 || path == nullptr || resource->width <= 0 ||
        resource->height <= 0) {
        return FALSE;
    }
    const QImage image = ImageFromResource(*resource);
    // Whole multiples of the icon's own size keep every pixel a sharp square;
    // any other size is smoothed down from the next multiple up.
    const int factor = (size + resource->width - 1) / resource->width;
    // For an icon 32 wide and a size of 48 the factor is (48 + 31) / 32 = 2, so it grows to 64 and
    // is then smoothed down to 48; a size of 64 also gives 2 and needs no smoothing.
    QImage scaled = image.scaled(resource->width * factor, resource->height * factor,
                                 Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (scaled.width() != size) {
        scaled = scaled.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return scaled.save(QString::fromLocal8Bit(path), "PNG") ? TRUE : FALSE;
}
