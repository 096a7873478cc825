// Writes the program's icon resource "FENWIX" for desktop menus and icon
// themes: korvex-SIZE.png for each size an icon theme asks for. (The
// scalable korvex.svg is drawn by hand, in resources/.)
//
// korvex_export_icon FOLDER

#include <cstdio>
#include <string>

#include "platform/resource_types.h"
#include "resources/korvex_resources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    HINSTANCE instance = InstanceForModule(&KorvexResources());
    const std::string folder = argv[1];
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const std::string path = folder + "/korvex-" + std::to_string(size) + ".png";
        if (!WriteIconPng(instance, "FENWIX", size, path.c_str())) {
            std::fprintf(stderr, "%s: %s: cannot write the icon\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
