// Text conversions and the few system services the program asks for.

#include <QDir>
#include <QFile>
#include <cstring>

#include "platform/window_system.h"

namespace window_system {

// Converts between byte strings and Qt text in the encoding Qt uses for file names, and offers the
// home directory and two small C string helpers.
QString TextFromBytes(const char* text) {
    return text != nullptr ? QFile::decodeName(text) : QString();
}

std::string BytesFromText(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

}  // namespace window_system

UINT GetSystemDirectory(LPSTR buffer, UINT capacity) {
    const std::string home = window_system::BytesFromText(QDir::homePath());
    // The needed size counts the terminator, the returned length does not: for "/root" a capacity
    // of 5 returns 6 and writes nothing, while 6 copies it and returns 5.
    if (buffer == nullptr || home.size() + 1 > capacity) {
        return static_cast<UINT>(home.size() + 1);
    }
    std::memcpy(buffer, home.c_str(), home.size() + 1);
    return static_cast<UINT>(home.size());
}

// A null source counts as empty, and the result is terminated within the capacity.
LPSTR lstrcpyn(LPSTR destination, LPCSTR source, int capacity) {
    if (destination == nullptr || capacity <= 0) {
        return destination;
    }
    int count = 0;
    if (source != nullptr) {
        while (count < capacity - 1 && source[count] != '\0') {
            destination[count] = source[count];
            ++count;
        }
    }
    destination[count] = '\0';
    return destination;
}

int lstrlen(LPCSTR text) {
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}
