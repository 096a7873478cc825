// The desktop program as a whole, on Qt's offscreen platform: WinMain's real
// loop, the real menus, dialogs and drops, and the real engine.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop_fixture.h"
#include "engine_limits.h"
#include "frontend.h"
#include "program_driver.h"
#include "resources/resource_ids.h"
#include "sample_message.h"

namespace {

bool Idle() {
    return app.busy == 0 && ActiveModalWidget() == nullptr;
}

class ProgramTest : public DesktopTest {
  protected:
    // A message with one GIF attachment called `name`, in folder `folder`.
    std::string Message(const std::string& folder, const std::string& file, const std::string& name,
                        const std::string& bytes) {
        std::filesystem::create_directories(files_.path() + folder);
        std::string path = files_.path() + folder + "/" + file;
        WriteMessage(path, {{name, bytes}});
        return path;
    }

    // Records every caption the main window shows, from the moment it
    // exists.
    void RecordCaptions() {
        driver_.Then(
            "the main window", [] { return WidgetOfWindow(ProgramWindow()) != nullptr; },
            [this] {
                QObject::connect(
                    WidgetOfWindow(ProgramWindow()), &QWidget::windowTitleChanged,
                    [this](const QString& title) { captions_.push_back(title.toStdString()); });
            });
    }

    // Answers the Save As prompt with `path`, checking the proposal first.
    void AnswerSaveAs(const std::string& proposal, const std::string& path) {
        // The prompt is the one proposing `proposal`: the previous part's
        // dialog, answered, may still be the active one for a moment.
        driver_.Then(
            "the Save As prompt for " + proposal,
            [proposal] {
                QFileDialog* dialog = ActiveFileDialog();
                return dialog && dialog->isVisible() &&
                       DialogFolder(dialog) + DialogNameField(dialog).toStdString() == proposal;
            },
            [proposal, path] {
                QFileDialog* dialog = ActiveFileDialog();
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                EXPECT_EQ(DialogFolder(dialog) + DialogNameField(dialog).toStdString(), proposal);
                AnswerFileDialog(dialog, path);
            });
    }

    void ExitWhenIdle() {
        driver_.Then("the run to end", Idle,
                     [] { EXPECT_TRUE(SimulateMenuCommand(ProgramWindow(), IDM_EXIT)); });
    }

    // Takes the Save As prompt's proposal as it is.
    void AcceptProposal(const std::string& what = "the Save As prompt") {
        driver_.Then(
            what, [] { return ActiveFileDialog(); }, [] { PressReturnIn(ActiveFileDialog()); });
    }

    // Runs the program with no file named, ends it with File > Exit once the
    // script is done and it is idle, and checks that every step was taken.
    void RunToExit() {
        ExitWhenIdle();
        EXPECT_EQ(driver_.RunWinMain(""), 0);
        EXPECT_TRUE(driver_.Finished());
    }

    ProgramDriver driver_;
    std::vector<std::string> captions_;
};

TEST_F(ProgramTest, CommandLineRunSavesEachPartAfterItsOwnPrompt) {
    const std::string first = AttachmentBytes(1, 3000);
    const std::string second = AttachmentBytes(2, 500);
    std::filesystem::create_directories(files_.path() + "in box");
    std::filesystem::create_directories(files_.path() + "out");
    const std::string input = files_.path() + "in box/mail.txt";
    WriteMessage(input, {{"first.gif", first}, {"second.gif", second}});

    RecordCaptions();
    AnswerSaveAs(files_.path() + "in box/first.gif", files_.path() + "out/one.gif");
    AnswerSaveAs(files_.path() + "in box/second.gif", files_.path() + "out/two.gif");
    ExitWhenIdle();
    // The command line is the path, spaces and all.
    EXPECT_EQ(driver_.RunWinMain(input), 0);

    EXPECT_TRUE(driver_.Finished());
    EXPECT_EQ(files_.Read("out/one.gif"), first);
    EXPECT_EQ(files_.Read("out/two.gif"), second);
    // The caption names the input during each body and the program after
    // each part, even when another part follows.
    const std::vector<std::string> expected = {"decoding mail.txt", "Korvex", "decoding mail.txt",
                                               "Korvex"};
    EXPECT_EQ(captions_, expected);
}

TEST_F(ProgramTest, EachRunByDecodeFileOrADropAfterAFinishedOneNeedsNoRestart) {
    // Menu, menu, drop, drop, menu: every kind of start after every kind of
    // finished run.
    const bool by_drop[] = {false, false, true, true, false};
    std::vector<std::pair<std::string, std::string>> saved;  // path, bytes
    for (std::size_t i = 0; i < std::size(by_drop); ++i) {
        const std::string bytes = AttachmentBytes(static_cast<int>(20 + i), 600 + 100 * i);
        const std::string name = "pic" + std::to_string(i) + ".gif";
        const std::string input = Message("mail", "m" + std::to_string(i) + ".b64", name, bytes);
        saved.emplace_back("mail/" + name, bytes);
        if (by_drop[i]) {
            driver_.Then(
                "the main window, idle, for a drop", [] { return ProgramWindow() && Idle(); },
                [input] {
                    EXPECT_TRUE(SimulateFileDrop(ProgramWindow(), {QString::fromStdString(input)}));
                });
        } else {
            driver_.Then(
                "the main window, idle, for Decode File", [] { return ProgramWindow() && Idle(); },
                [] { EXPECT_TRUE(SimulateMenuCommand(ProgramWindow(), IDM_DECODE_FILE)); });
            driver_.Then(
                "the Open dialog", [] { return ActiveFileDialog(); },
                [this, input] {
                    QFileDialog* dialog = ActiveFileDialog();
                    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
                    // It starts in the user's home folder with the base64 entry.
                    EXPECT_EQ(DialogFolder(dialog), home_ + "/");
                    EXPECT_EQ(dialog->nameFilters().size(), 3);
                    EXPECT_EQ(dialog->selectedNameFilter(), "Base64 Encoded Files(*.B64)");
                    AnswerFileDialog(dialog, input);
                });
        }
        AcceptProposal("the Save As prompt for " + input);
    }
    RunToExit();
    for (const auto& [path, bytes] : saved) EXPECT_EQ(files_.Read(path), bytes) << path;
}

TEST_F(ProgramTest, ADropOfSeveralFilesDecodesOnlyTheFirst) {
    const std::string a_bytes = AttachmentBytes(5, 700);
    const std::string a = Message("drop", "a.txt", "apic.gif", a_bytes);
    const std::string b = Message("drop", "b.txt", "bpic.gif", AttachmentBytes(6, 700));

    driver_.Then(
        "the main window", [] { return ProgramWindow() != nullptr; },
        [a, b] {
            EXPECT_TRUE(SimulateFileDrop(ProgramWindow(),
                                         {QString::fromStdString(a), QString::fromStdString(b)}));
        });
    AcceptProposal();
    RunToExit();
    EXPECT_EQ(files_.Read("drop/apic.gif"), a_bytes);
    EXPECT_EQ(files_.Listing(), "drop home");
    EXPECT_FALSE(files_.Exists("drop/bpic.gif"));
}

TEST_F(ProgramTest, TheOpenDialogTakesOnlyAFileThatExists) {
    const std::string bytes = AttachmentBytes(12, 500);
    const std::string input = Message("open", "mail.txt", "pic.gif", bytes);
    driver_.Then(
        "the main window, idle", [] { return ProgramWindow() && Idle(); },
        [] { EXPECT_TRUE(SimulateMenuCommand(ProgramWindow(), IDM_DECODE_FILE)); });
    driver_.Then(
        "the Open dialog", [] { return ActiveFileDialog(); },
        [this] { AnswerFileDialog(ActiveFileDialog(), files_.path() + "open/missing.txt"); });
    // A name of no file is refused in the dialog itself; no run starts.
    driver_.Then(
        "the file-not-found message", [] { return ActiveMessageBox(); },
        [] {
            QMessageBox* box = ActiveMessageBox();
            EXPECT_TRUE(box->text().contains("missing.txt")) << box->text().toStdString();
            EXPECT_TRUE(box->text().contains("File not found")) << box->text().toStdString();
            EXPECT_EQ(app.busy, 0);
            box->button(QMessageBox::Ok)->click();
        });
    driver_.Then(
        "the Open dialog again", [] { return ActiveFileDialog(); },
        [input] {
            EXPECT_EQ(ActiveFileDialog()->acceptMode(), QFileDialog::AcceptOpen);
            AnswerFileDialog(ActiveFileDialog(), input);
        });
    AcceptProposal();
    RunToExit();
    EXPECT_EQ(files_.Read("open/pic.gif"), bytes);
    EXPECT_FALSE(files_.Exists("open/missing.txt"));
}

TEST_F(ProgramTest, ADroppedPathIsTakenWholeOrRefusedNeverCut) {
    struct DropCase {
        std::size_t length;  // of the dropped path, which does not exist
        bool tried;
    };
    const std::string folder = files_.path() + "missing/";
    const auto path_of = [&folder](std::size_t length) {
        return folder + std::string(length - 4 - folder.size(), 'p') + ".txt";
    };
    // The longest path that fits is tried (and cannot be opened); its box is
    // titled with the path, cut in the middle to the screen's width so both
    // ends show. A longer one is refused before anything is opened.
    const DropCase cases[] = {
        {kPathCapacity - 1, true},
        {kPathCapacity, false},
        {kPathCapacity + 900, false},
    };
    for (const auto& c : cases) {
        const std::string path = path_of(c.length);
        driver_.Then(
            "the main window, idle", [] { return ProgramWindow() && Idle(); },
            [path] {
                EXPECT_TRUE(SimulateFileDrop(ProgramWindow(), {QString::fromStdString(path)}));
            });
        driver_.Then(
            "the message box", [] { return ActiveMessageBox(); },
            [c, path] {
                QMessageBox* box = ActiveMessageBox();
                // The system's reason follows on a line of its own.
                EXPECT_EQ(box->text().toStdString(),
                          std::string("Unable to Open Input File\n") +
                              std::strerror(c.tried ? ENOENT : ENAMETOOLONG));
                const QString title = box->windowTitle();
                if (c.tried) {
                    const QString whole = QString::fromStdString(path);
                    EXPECT_TRUE(title.startsWith(whole.left(12))) << title.toStdString();
                    EXPECT_TRUE(title.endsWith(whole.right(12))) << title.toStdString();
                    EXPECT_TRUE(title.contains(QChar(0x2026))) << title.toStdString();
                } else {
                    EXPECT_EQ(title, "Korvex");
                }
                box->button(QMessageBox::Ok)->click();
            });
    }
    ExitWhenIdle();
    EXPECT_EQ(driver_.RunWinMain(""), 0);
    EXPECT_TRUE(driver_.Finished());
}

TEST_F(ProgramTest, DecodeFileAndDropsDuringARunDoNothing) {
    // A body long enough that the program pumps many messages while it lasts.
    const std::string bytes = AttachmentBytes(7, 24 << 20);
    const std::string input = Message("run", "big.txt", "big.gif", bytes);
    const std::string other = Message("run", "other.txt", "other.gif", AttachmentBytes(8, 100));

    const auto try_new_runs = [other] {
        EXPECT_TRUE(SimulateMenuCommand(ProgramWindow(), IDM_DECODE_FILE));
        EXPECT_TRUE(SimulateFileDrop(ProgramWindow(), {QString::fromStdString(other)}));
    };
    // While the Save As prompt of the run is open ...
    driver_.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); }, try_new_runs);
    driver_.Then(
        "the prompt's loop to take the requests", [] { return PendingMessageCount() == 0; },
        [] {
            // ... no Open dialog came on top of it.
            QFileDialog* dialog = ActiveFileDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            PressReturnIn(dialog);
        });
    // ... and while the body is decoded. While the caption names the input
    // and no dialog is open, the script is polled only from the engine's
    // message pumping in the body: the requests are posted from inside it,
    // the same peek takes the first and the next pump, 100 characters on,
    // the second. With the bar short of full, far more than that is left.
    int busy_when_posted = -1;
    int progress_when_posted = kFullProgress;
    driver_.ThenAtOnce(
        "the body to start",
        [] { return ProgramCaption() == "decoding big.txt" && ActiveModalWidget() == nullptr; },
        [&busy_when_posted, &progress_when_posted, try_new_runs] {
            busy_when_posted = app.busy;
            progress_when_posted = app.progress;
            try_new_runs();
        });
    driver_.Then("the engine's pumping to take the requests",
                 [] { return PendingMessageCount() == 0; });
    ExitWhenIdle();
    EXPECT_EQ(driver_.RunWinMain(input), 0);

    EXPECT_TRUE(driver_.Finished());
    EXPECT_EQ(busy_when_posted, 1) << "the body ended before the requests were taken";
    EXPECT_LT(progress_when_posted, kFullProgress)
        << "the body ended before the requests were taken";
    EXPECT_TRUE(files_.Read("run/big.gif") == bytes);
    EXPECT_FALSE(files_.Exists("run/other.gif"));
}

struct EndingCase {
    const char* how;
    bool (*end)(HWND);
};

bool ChooseExit(HWND window) {
    return SimulateMenuCommand(window, IDM_EXIT);
}

TEST_F(ProgramTest, ExitOrCloseDuringABodyEndsAtOnceAndRemovesThePart) {
    const EndingCase cases[] = {{"File > Exit", ChooseExit}, {"the close box", SimulateClose}};
    const std::string bytes = AttachmentBytes(9, 48 << 20);
    const std::string input = Message("end", "big.txt", "big.gif", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ResetWindowSystem();
        app = AppState{};
        std::filesystem::remove_all(files_.path() + "out");
        std::filesystem::create_directories(files_.path() + "out");
        ProgramDriver driver;
        driver.Then(
            "the Save As prompt", [] { return ActiveFileDialog(); },
            [this] { AnswerFileDialog(ActiveFileDialog(), files_.path() + "out/big.gif"); });
        // Ended from inside the body's message pumping, so the part is
        // still being written when the request is taken.
        driver.ThenAtOnce(
            "the body to start",
            [] { return ProgramCaption() == "decoding big.txt" && ActiveModalWidget() == nullptr; },
            [&c] { EXPECT_TRUE(c.end(ProgramWindow())); });
        EXPECT_EQ(driver.RunWinMain(input), 0);

        EXPECT_TRUE(driver.Finished());
        // The half-written part is gone and the input is closed.
        EXPECT_TRUE(std::filesystem::is_empty(files_.path() + "out"));
        EXPECT_EQ(app.input.is_open, 0);
        EXPECT_EQ(app.busy, 0);
    }
}

TEST_F(ProgramTest, WindowHasAFixedSizeAndClosingEndsWithCodeZero) {
    driver_.Then(
        "the main window", [] { return WidgetOfWindow(ProgramWindow()) != nullptr; },
        [] {
            WindowMetrics metrics{};
            ASSERT_TRUE(GetWindowMetrics(ProgramWindow(), &metrics));
            EXPECT_EQ(metrics.outer, QSize(301, 94));
            EXPECT_EQ(metrics.client.width(), 299);
            EXPECT_FALSE(metrics.resizable);
            EXPECT_FALSE(metrics.maximisable);
            EXPECT_TRUE(metrics.minimisable);
            QWidget* widget = WidgetOfWindow(ProgramWindow());
            const QSize before = widget->size();
            widget->resize(600, 400);
            EXPECT_EQ(widget->size(), before);
            EXPECT_TRUE(SimulateClose(ProgramWindow()));
        });
    EXPECT_EQ(driver_.RunWinMain(""), 0);
    EXPECT_TRUE(driver_.Finished());
}

// The top-level popup menu, once a mnemonic has opened it.
QMenu* OpenMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QDialog* AboutBox() {
    QDialog* dialog = qobject_cast<QDialog*>(ActiveModalWidget());
    return dialog && dialog->windowTitle() == "ABOUT Korvex" ? dialog : nullptr;
}

TEST_F(ProgramTest, MenuMnemonicsOpenTheDialogsAndAboutClosesEveryWay) {
    const auto main_widget = [] { return WidgetOfWindow(ProgramWindow()); };
    const auto choose = [this, main_widget](const std::string& what, int menu_key, int item_key) {
        driver_.Then(
            "the main window, idle, for " + what, [main_widget] { return main_widget() && Idle(); },
            [main_widget] { main_widget()->activateWindow(); });
        // Keys reach the menu bar only once its window is active again.
        driver_.Then(
            "the main window to be active for " + what,
            [main_widget] { return main_widget()->isActiveWindow(); },
            [main_widget, menu_key] { PressKey(main_widget(), menu_key, Qt::AltModifier); });
        driver_.Then(
            "the menu for " + what, [] { return OpenMenu(); },
            [item_key] { PressKey(OpenMenu(), item_key); });
    };

    // Alt+F D: the Open dialog; cancelling it starts nothing.
    choose("Decode File", Qt::Key_F, Qt::Key_D);
    driver_.Then(
        "the Open dialog", [] { return ActiveFileDialog(); },
        [] {
            EXPECT_EQ(ActiveFileDialog()->acceptMode(), QFileDialog::AcceptOpen);
            PressKey(ActiveFileDialog(), Qt::Key_Escape);
        });

    // Alt+H A: the About box, closed by its button, Enter and Escape.
    const std::function<void(QDialog*)> closers[] = {
        [](QDialog* about) {
            QPushButton* ok = about->findChild<QPushButton*>();
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(ok->text(), "OK");
            ok->click();
        },
        [](QDialog* about) { PressKey(about, Qt::Key_Return); },
        [](QDialog* about) { PressKey(about, Qt::Key_Escape); },
    };
    for (const auto& close : closers) {
        choose("About", Qt::Key_H, Qt::Key_A);
        driver_.Then(
            "the About box", [] { return AboutBox(); },
            [close] {
                QDialog* about = AboutBox();
                bool has_name = false;
                for (QLabel* label : about->findChildren<QLabel*>()) {
                    if (label->text() == "KORVEX-Base64 decoding for Windows") has_name = true;
                }
                EXPECT_TRUE(has_name);
                close(about);
            });
    }

    // Alt+F X ends the program.
    choose("Exit", Qt::Key_F, Qt::Key_X);
    EXPECT_EQ(driver_.RunWinMain(""), 0);
    EXPECT_TRUE(driver_.Finished());
    EXPECT_EQ(app.progress, 0);
    EXPECT_EQ(files_.Listing(), "home");
}

}  // namespace

// A name the user accepted is the name used when it is free, whatever the
// program saved there before in the same session.
TEST_F(ProgramTest, AFreeNameTheUserAcceptsIsUsedAgainAfterItsFileWasDeleted) {
    const std::string bytes = AttachmentBytes(14, 900);
    const std::string input = Message("again", "mail.txt", "pic.gif", bytes);
    const std::string chosen = files_.path() + "again/other.gif";
    for (int round = 0; round < 2; ++round) {
        driver_.Then(
            "the main window, idle, for a drop", [] { return ProgramWindow() && Idle(); },
            [input, chosen] {
                std::filesystem::remove(chosen);
                EXPECT_TRUE(SimulateFileDrop(ProgramWindow(), {QString::fromStdString(input)}));
            });
        AnswerSaveAs(files_.path() + "again/pic.gif", chosen);
    }
    RunToExit();
    EXPECT_EQ(files_.Read("again/other.gif"), bytes);
    EXPECT_FALSE(files_.Exists("again/other-1.gif"));
}

// Another program makes a file at the free name the user chose while the
// part is written: that file is kept as it is, the part takes the next free
// name, and a message box titled with it says so.
TEST_F(ProgramTest, AFileMadeAtTheChosenNameDuringThePartIsKeptAndTheUserTold) {
    const std::string bytes = AttachmentBytes(15, 24 << 20);
    const std::string input = Message("late", "big.txt", "big.gif", bytes);
    const std::string chosen = files_.path() + "late/pic.gif";
    AnswerSaveAs(files_.path() + "late/big.gif", chosen);
    driver_.ThenAtOnce(
        "the body to start",
        [] { return ProgramCaption() == "decoding big.txt" && ActiveModalWidget() == nullptr; },
        [chosen] { std::ofstream(chosen) << "another program's file"; });
    driver_.Then(
        "the notice", [] { return ActiveMessageBox(); },
        [this] {
            QMessageBox* box = ActiveMessageBox();
            EXPECT_EQ(box->windowTitle().toStdString(), files_.path() + "late/pic-1.gif");
            box->button(QMessageBox::Ok)->click();
        });
    ExitWhenIdle();
    EXPECT_EQ(driver_.RunWinMain(input), 0);
    EXPECT_TRUE(driver_.Finished());
    EXPECT_EQ(files_.Read("late/pic.gif"), "another program's file");
    EXPECT_EQ(files_.Read("late/pic-1.gif"), bytes);
}
