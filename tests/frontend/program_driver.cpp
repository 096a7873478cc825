/*
 * Plays a test's script against the program from inside whichever Qt event loop is running. Steps
 * wait in one queue shared by every driver; a 5 ms timer looks at the front step only, removes it
 * once its condition holds and runs its action. Starting also arms an alarm whose handler names
 * the awaited step and ends the process. Steps must be queued before the blocking call or by an
 * earlier action. The helpers at the end find the dialog on top and fill it in.
 */
#include "program_driver.h"

#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <csignal>
#include <cstring>
#include <deque>

#include "app_state.h"
#include "resources/korvex_resources.h"

namespace {

struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
    bool at_once;
};

std::deque<Step> steps;
QTimer* poll_timer = nullptr;

// What the watchdog reports: the step the script is waiting for.
char waiting_for[256] = "the program to end";

void SetWaitingFor(const std::string& what) {
    std::strncpy(waiting_for, what.c_str(), sizeof waiting_for - 1);
    // strncpy adds no terminator when the text has 255 characters or more.
    waiting_for[sizeof waiting_for - 1] = '\0';
}

// Runs as a signal handler, so it keeps to calls allowed there: write instead of stdio, and _exit,
// which runs no destructors or exit handlers.
void OnWatchdog(int) {
    static const char prefix[] = "\nwatchdog: the desktop program hung waiting for: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, waiting_for, std::strlen(waiting_for));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(3);
}

void Poll() {
    if (steps.empty()) return;
    if (!steps.front().ready()) return;
    // Taken off the queue before it acts, since the action may add steps or open a nested loop
    // that polls again, and both must find the next step in front.
    Step step = std::move(steps.front());
    steps.pop_front();
    SetWaitingFor(steps.empty() ? std::string("the program to end") : steps.front().what);
    if (step.at_once) {
        step.act();
        return;
    }
    // Queued, not run here: an action that opens a modal dialog would stop
    // this timer from firing again while the dialog is open.
    QTimer::singleShot(0, qApp, std::move(step.act));
}

void AddStep(std::string what, std::function<bool()> ready, std::function<void()> act,
             bool at_once) {
    // Only a step entering an empty queue is the one awaited. This has to come before the move
    // below, which empties what.
    if (steps.empty()) SetWaitingFor(what);
    steps.push_back(Step{std::move(what), std::move(ready), std::move(act), at_once});
}

}  // namespace

ProgramDriver::~ProgramDriver() {
    steps.clear();
    SetWaitingFor("the program to end");
}

void ProgramDriver::Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    AddStep(std::move(what), std::move(ready), std::move(act), false);
}

void ProgramDriver::ThenAtOnce(std::string what, std::function<bool()> ready,
                               std::function<void()> act) {
    AddStep(std::move(what), std::move(ready), std::move(act), true);
}

void ProgramDriver::Start(unsigned seconds) {
    std::signal(SIGALRM, OnWatchdog);
    alarm(seconds);
    // Created once and reused by later drivers. qApp owns it, so a QApplication must exist before
    // the first Start.
    if (!poll_timer) {
        poll_timer = new QTimer(qApp);
        QObject::connect(poll_timer, &QTimer::timeout, Poll);
    }
    poll_timer->start(5);
}

void ProgramDriver::Stop() {
    poll_timer->stop();
    alarm(0);
}

int ProgramDriver::RunWinMain(const std::string& command_line, unsigned seconds) {
    Start(seconds);
    // WinMain takes a writable char pointer, so it gets a copy that lives until it returns.
    std::string line = command_line;
    const int code =
        WinMain(InstanceForModule(&KorvexResources()), nullptr, line.data(), SW_SHOWNORMAL);
    Stop();
    return code;
}

void ProgramDriver::Run(const std::function<void()>& body, unsigned seconds) {
    Start(seconds);
    body();
    Stop();
}

bool ProgramDriver::Finished() const {
    return steps.empty();
}

QFileDialog* ActiveFileDialog() {
    return qobject_cast<QFileDialog*>(ActiveModalWidget());
}
QMessageBox* ActiveMessageBox() {
    return qobject_cast<QMessageBox*>(ActiveModalWidget());
}

std::string DialogFolder(QFileDialog* dialog) {
    std::string folder = QFile::encodeName(dialog->directory().absolutePath()).toStdString();
    // absolutePath ends in a slash only for the root: "/a/b" becomes "/a/b/", while "/" stays as
    // it is.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

namespace {

QLineEdit* NameField(QFileDialog* dialog) {
    // The object name belongs to Qt's own dialog widget. Without such a child the result is null,
    // and the callers then return an empty text or do nothing.
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

}  // namespace

QString DialogNameField(QFileDialog* dialog) {
    QLineEdit* field = NameField(dialog);
    return field ? field->text() : QString();
}

void PressReturnIn(QFileDialog* dialog) {
    QLineEdit* field = NameField(dialog);
    if (!field) return;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
}

void AnswerFileDialog(QFileDialog* dialog, const std::string& text) {
    QLineEdit* field = NameField(dialog);
    if (!field) return;
    field->setFocus();
    // An entry chosen in the list would win over the typed name.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
        if (view->selectionModel()) view->selectionModel()->clearSelection();
    }
    // Converts the path's bytes with the file-name encoding, the reverse of encodeName in
    // DialogFolder.
    field->setText(QFile::decodeName(QByteArray::fromStdString(text)));
    PressReturnIn(dialog);
}

void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(widget, static_cast<Qt::Key>(key), modifiers);
}

HWND ProgramWindow() {
    return static_cast<HWND>(app.main_window);
}

std::string ProgramCaption() {
    char caption[256] = "";
    if (ProgramWindow()) GetWindowText(ProgramWindow(), caption, sizeof caption);
    return caption;
}
