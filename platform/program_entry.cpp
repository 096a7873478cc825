// The start of a program on this layer: the Qt application around WinMain.

#include "platform/program_entry.h"

#include <QApplication>
#include <string>

#include "platform/window_system.h"

int RunWinMain(int argc, char** argv, HINSTANCE instance) {
    int result = 0;
    {
        window_system::BeginOpeningDisplay();
        QApplication application(argc, argv);
        window_system::DisplayOpened();
        window_system::KeepNoSettings();
        // The program ends when its loop takes the quit, not when a window
        // closes; so the application's own loop is never run.
        application.setQuitOnLastWindowClosed(false);
        // Qt has removed its own options from argv; what is left, joined by
        // single spaces, is the command line.
        std::string command_line;
        for (int i = 1; i < argc; ++i) {
            if (i > 1) {
                command_line += ' ';
            }
            command_line += argv[i];
        }
        window_system::BeginSession();
        result = WinMain(instance, nullptr, command_line.data(), SW_SHOWNORMAL);
        window_system::EndSession();
        // Every widget goes before the application object.
        ResetWindowSystem();
    }
    return result;
}
