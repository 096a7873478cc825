// The desktop program's main(): --help and --version, or the window system
// around WinMain with the program's resources.

#include <cstdio>
#include <cstring>

#include "frontend.h"
#include "platform/program_entry.h"
#include "resources/korvex_resources.h"

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

namespace {

// `korvex --help` and `korvex --version`, answered before any window system
// is opened, so they work without a display. Only as the one argument: any
// other command line is the name of the file to decode (./--help names a
// file of that name).
bool AnswerInformationRequest(int argc, char** argv) {
    if (argc != 2) {
        return false;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "Usage: korvex [FILE]\n"
            "Find the base64 attachments of a saved mail or news message and save each\n"
            "as a file, with a Save As prompt for each one; with FILE, that message is\n"
            "decoded at once.\n"
            "\n"
            "      --help     display this help and exit\n"
            "      --version  output version information and exit\n"
            "\n"
            "Qt's own options (such as -platform NAME) are taken as well.\n"
            "Full documentation: man korvex\n",
            stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf(
            "korvex (Korvex) %s\n"
            "Copyright (C) 2026 The Korvex developers.\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n",
            KORVEX_VERSION);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswerInformationRequest(argc, argv)) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fputs("korvex: write error on standard output\n", stderr);
            return 1;
        }
        return 0;
    }
    SetDesktopEndings();
    const int result = RunWinMain(argc, argv, InstanceForModule(&KorvexResources()));
    EndAsSignalled();
    return result;
}
