#pragma once

// Drives the desktop program's real code on Qt's offscreen platform: a
// script of steps, each waiting for a condition (a dialog on top, the run
// over, ...) and then acting as a user would (typing, pressing keys,
// choosing menu items). The script is polled by a Qt timer, which fires
// wherever the program lets Qt run: WinMain's loop, the engine's message
// pumping and every modal dialog.

#include <QString>
#include <functional>
#include <string>

#include "platform/test_hooks.h"
#include "platform/windows.h"

class QFileDialog;
class QMessageBox;

class ProgramDriver {
  public:
    ProgramDriver() = default;
    // Drops the steps not done (a failed test), so that none is left for
    // the next test.
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    // Adds a step: when `ready` first answers true, `act` is run (from the
    // event loop, so it may open a modal dialog of its own).
    void Then(std::string what, std::function<bool()> ready, std::function<void()> act);
    void Then(std::string what, std::function<bool()> ready) {
        Then(std::move(what), std::move(ready), [] {});
    }
    // Adds a step whose `act` is run right where `ready` first answered
    // true, without returning to the event loop in between: when the poll
    // fired inside the engine's message pumping, the act sees the run just
    // as the condition did, and the engine's next peeks take what it posts.
    // The act must not open a modal dialog.
    void ThenAtOnce(std::string what, std::function<bool()> ready, std::function<void()> act);

    // Runs WinMain with `command_line` until it returns and gives its exit
    // code. A watchdog ends the process, naming the step it waited for,
    // when the program hangs for `seconds`.
    int RunWinMain(const std::string& command_line, unsigned seconds = 60);

    // Runs `body` (a direct call of a host operation) with the script
    // polled meanwhile.
    void Run(const std::function<void()>& body, unsigned seconds = 60);

    // Whether every step has been done.
    bool Finished() const;

  private:
    void Start(unsigned seconds);
    void Stop();
};

// The modal dialogs a script looks for (null when another is on top).
QFileDialog* ActiveFileDialog();
QMessageBox* ActiveMessageBox();

// The folder a file dialog shows, with a trailing '/'.
std::string DialogFolder(QFileDialog* dialog);
// The text of a file dialog's name field.
QString DialogNameField(QFileDialog* dialog);
// Replaces the name field's text with `text` at once (typing it key by key
// lets the completer pick a folder instead) and presses Return.
void AnswerFileDialog(QFileDialog* dialog, const std::string& text);
// Presses Return in the name field: the dialog takes what it shows.
void PressReturnIn(QFileDialog* dialog);

// Sends a key press and release to `widget` through its window, as the
// keyboard would (shortcuts and mnemonics included).
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The program's main window as the engine keeps it.
HWND ProgramWindow();
// The caption of the program's main window ("" before it exists).
std::string ProgramCaption();
