#pragma once

// How a desktop program on this layer ends other than by its own loop: a
// signal, the window system going away, or no window system at all. Free of
// Qt, for the program's main().

// What the program does at those ends; set before RunWinMain. Any may be
// null.
struct ProgramEndings {
    // Runs inside the signal handler when a signal that ends the program
    // arrives (only what is safe there, such as RequestAbort), before the
    // window system is asked to quit: open dialogs then close, the loop
    // ends and WinMain returns.
    void (*on_signal)(int signal_number);
    // Runs inside the signal handler when the program ends at once: a
    // second ending signal, or a fault (SIGSEGV, SIGABRT, ...). Every other
    // signal is held meanwhile. The last chance, with only what is safe in
    // a signal handler, to remove what must not stay behind and to say so;
    // the program then ends by the signal.
    void (*on_end_now)(int signal_number);
    // Runs when the window system ends the process by itself while WinMain
    // runs (Qt exits at once when its connection to the display breaks):
    // the last moment to remove what must not stay behind, and to say why.
    void (*on_display_lost)();
};
void SetProgramEndings(const ProgramEndings& endings);

// The signal that ended the last RunWinMain, or 0. The program should then
// end as that signal would have ended it, so that its caller sees how.
int EndingSignal();
