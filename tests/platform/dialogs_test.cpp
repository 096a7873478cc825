// The modal dialogs, driven as a user would: message boxes, the About
// dialog box from its template, and the Save As and Open dialogs.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ui_script.h"

namespace {

// Gives the tests a plain owner window: each message goes on to DefWindowProc, so what a test sees
// comes from the dialog and not from its owner.
LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Message boxes

using platform_message_box = PlatformTest;

// Runs one box per way of closing it. OK and Return must give IDOK, since OK is the default
// button, while Cancel and Escape must both give IDCANCEL.
TEST_F(platform_message_box, ShowsOkAndCancelCaptionedAndBothButtonsAnswer) {
    struct Case {
        const char* how;
        std::function<void(QMessageBox*)> close;
        int expected;
    };
    // A key press goes to the box itself, so those two cases also cover how the box maps Return
    // and Escape to its buttons.
    const Case cases[] = {
        {"OK", [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }, IDOK},
        {"Cancel", [](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); }, IDCANCEL},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, IDCANCEL},
        {"Return", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        UiScript script;
        // A step pairs a condition to wait for with an action to run once it holds. The action has
        // to close the box, or the MessageBox call below would not return.
        script.Then(
            "the message box", [] { return ActiveModal<QMessageBox>() != nullptr; },
            [&c] {
                QMessageBox* box = ActiveModal<QMessageBox>();
                // MessageBox takes the text before the caption, so the third argument is expected
                // as the title and the second as the text.
                EXPECT_EQ(box->windowTitle(), "/home/user/mail/in put.txt");
                EXPECT_EQ(box->text(), "Unable to Open Input File");
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
                c.close(box);
            });
        // The script must be started before the call: MessageBox blocks until the box is closed,
        // and the steps have to run during that time.
        script.Start();
        EXPECT_EQ(MessageBox(nullptr, "Unable to Open Input File", "/home/user/mail/in put.txt",
                             MB_OKCANCEL),
                  c.expected);
        // A right return value alone doesn't show that the step ran, so the script's end is
        // checked too, and then that no modal widget is left for the next round.
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(ActiveModalWidget(), nullptr);
    }
}

TEST_F(platform_message_box, TheOwnerIsActiveAgainOnceTheBoxIsGone) {
    HWND window = CreateMainWindow(PlainProc);
    QWidget* owner = WidgetOfWindow(window);
    // The owner has to be active before the box opens. Otherwise the last check would not show
    // activation coming back to it.
    ASSERT_TRUE(WaitUntil([owner] { return QApplication::activeWindow() == owner; }));
    UiScript script;
    // The step waits for the box to be active, not just present, so that activation has really
    // left the owner. If it had not, the final wait could succeed at once and prove nothing.
    script.Then(
        "the message box, active",
        [] {
            return ActiveModal<QMessageBox>() != nullptr &&
                   QApplication::activeWindow() == ActiveModal<QMessageBox>();
        },
        [] { ActiveModal<QMessageBox>()->button(QMessageBox::Ok)->click(); });
    script.Start();
    EXPECT_EQ(MessageBox(window, "No Data to Decode", "/home/user/mail.txt", MB_OKCANCEL), IDOK);
    EXPECT_TRUE(script.Finished());
    // The keyboard goes to the owner's menu again, without a click.
    EXPECT_TRUE(WaitUntil([owner] { return QApplication::activeWindow() == owner; }));
}

// ---------------------------------------------------------------------------
// The About dialog box from its template

std::vector<UINT> dialog_messages;

// Records every message in dialog_messages for the tests to examine, then answers two of them.
// TRUE means the message was handled here, and FALSE leaves it to the dialog's default handling.
BOOL AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    dialog_messages.push_back(message);
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    // The whole of wParam is compared, not just its low word, so a command matches when its
    // notification code in the high word is zero, as it is for a button click.
    if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        // The result is ten times the command, so IDOK (1) ends as 10 and IDCANCEL (2) as 20. A
        // DialogBox that returned the button's id instead of the value given here would fail the
        // tests.
        EndDialog(dialog, static_cast<int>(wParam) * 10);
        return TRUE;
    }
    return FALSE;
}

// Returns null both when no dialog is modal and when the modal one has another title, so it serves
// as a wait condition as well as a lookup.
QDialog* AboutBox() {
    QDialog* dialog = ActiveModal<QDialog>();
    return dialog && dialog->windowTitle() == "ABOUT Korvex" ? dialog : nullptr;
}

using platform_dialog_box = PlatformTest;

TEST_F(platform_dialog_box, AboutBoxIsLaidOutInDialogUnits) {
    HWND window = CreateMainWindow(PlainProc);
    UiScript script;
    script.Then(
        "the About box", [] { return AboutBox() != nullptr; },
        [] {
            QDialog* about = AboutBox();
            // Dialog units depend on the dialog's own font, so it is measured here. Dividing the
            // width of the 52 letters by 26 gives twice their average, and adding 1 before halving
            // rounds it: a width of 390 gives 15, then 8.
            const QFontMetrics metrics(about->font());
            // The average width of the 52 letters, rounded.
            const int cx =
                (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                     26 +
                 1) /
                2;
            const int cy = metrics.height();
            // A horizontal unit is a quarter of cx and a vertical one an eighth of cy. With cx 7
            // and cy 16, 144 by 100 units make 252 by 200 pixels. Multiplying before dividing
            // keeps the truncation to the last step.
            EXPECT_EQ(about->size(), QSize(144 * cx / 4, 100 * cy / 8));
            QStringList lines;
            int icons = 0;
            for (QLabel* label : about->findChildren<QLabel*>()) {
                // The icon and the text lines are all QLabel children. A pixmap tells the icon
                // apart, and the others are collected as lines.
                if (!label->pixmap().isNull()) {
                    ++icons;
                    EXPECT_EQ(label->pos(), QPoint(68 * cx / 4, 5 * cy / 8));
                } else {
                    lines << label->text();
                    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
                    EXPECT_EQ(label->width(), 144 * cx / 4);
                    // Every line fits its control (the system font is wider
                    // than the one the template was made for).
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                        << label->text().toStdString();
                }
            }
            EXPECT_EQ(icons, 1);
            // This has to stop the step on a wrong count, because lines[0] is read next.
            ASSERT_EQ(lines.size(), 5);
            EXPECT_EQ(lines[0], "KORVEX-Base64 decoding for Windows");
            QPushButton* ok = about->findChild<QPushButton*>();
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(ok->text(), "OK");
            EXPECT_TRUE(ok->isDefault());
            // The same conversion applies to position and size, each truncated separately. With cx
            // 7 and cy 16 the button stands at 92, 158 and measures 56 by 28, as 53 * 7 / 4 is
            // 92.75.
            EXPECT_EQ(ok->geometry(), QRect(53 * cx / 4, 79 * cy / 8, 32 * cx / 4, 14 * cy / 8));
            // The click reaches AboutProc as WM_COMMAND with IDOK. Its EndDialog closes the box
            // and lets the DialogBox call below return 10.
            ok->click();
        });
    script.Start();
    EXPECT_EQ(DialogBox(instance(), "AboutBox", window, AboutProc), IDOK * 10);
    EXPECT_TRUE(script.Finished());
}

TEST_F(platform_dialog_box, AboutBoxClosesWithOkEnterEscapeAndItsCloseBox) {
    HWND window = CreateMainWindow(PlainProc);
    struct Case {
        const char* how;
        std::function<void(QDialog*)> close;
        UINT command;
    };
    // Escape and the close box have no button of their own in the dialog, yet both must reach
    // AboutProc as an IDCANCEL command.
    const Case cases[] = {
        {"OK button", [](QDialog* d) { d->findChild<QPushButton*>()->click(); }, IDOK},
        {"Enter", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, IDOK},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](QDialog* d) { d->close(); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The message list is global and outlives a round, so without this the counts below would
        // include the messages of earlier rounds.
        dialog_messages.clear();
        UiScript script;
        script.Then(
            "the About box", [] { return AboutBox() != nullptr; }, [&c] { c.close(AboutBox()); });
        script.Start();
        EXPECT_EQ(DialogBox(instance(), "AboutBox", window, AboutProc),
                  static_cast<int>(c.command) * 10);
        EXPECT_TRUE(script.Finished());
        // At least WM_INITDIALOG and one WM_COMMAND are expected. Stopping here on fewer also
        // keeps front() from being called on an empty list.
        ASSERT_GE(dialog_messages.size(), 2u);
        EXPECT_EQ(dialog_messages.front(), WM_INITDIALOG);
        // Exactly one command must arrive for each way of closing. A second one would mean that
        // closing the dialog had sent a command again.
        EXPECT_EQ(std::count(dialog_messages.begin(), dialog_messages.end(), WM_COMMAND), 1);
        EXPECT_EQ(AboutBox(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// The Save As and Open dialogs

QFileDialog* FileDialog() {
    return ActiveModal<QFileDialog>();
}
// A UiScript step's wait for the Save As or Open dialog.
bool FileDialogShown() {
    return FileDialog() != nullptr;
}
// Finds the field by its object name, so renaming that widget in the dialog breaks each test that
// types a name. The result is null if there is no such child.
QLineEdit* NameField(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>("fileNameEdit");
}
// The entries of the file type list, as the user reads them.
QStringList ShownFilters(QFileDialog* dialog) {
    QStringList shown;
    if (auto* list = dialog->findChild<QComboBox*>("fileTypeCombo")) {
        for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
    }
    return shown;
}
// The names the dialog lists in its folder, sorted.
QStringList ListedNames(QFileDialog* dialog) {
    QStringList names;
    auto* view = dialog->findChild<QListView*>("listView");
    // An absent view or model gives an empty list instead of a failure, so a step waiting for
    // certain names just goes on waiting.
    if (view == nullptr || view->model() == nullptr) return names;
    // The rows wanted are those under the folder on display, which is the view's root index and
    // not the top of the model. Column 0 holds the name.
    const QModelIndex folder = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(folder); ++row) {
        names << view->model()->index(row, 0, folder).data().toString();
    }
    // Sorting makes the result independent of the view's order. It goes by character code, so
    // capitals come first: "NOTES" stands before "mail.txt" in an expected list.
    names.sort();
    return names;
}
// Enters a name as a user would, all at once (typing key by key lets the
// completer pick a folder), and presses Return.
void EnterName(const QString& name) {
    // A file dialog must be the active modal one here, since neither it nor its name field is
    // checked for null. Callers wait for the dialog in the step's condition first.
    QLineEdit* field = NameField(FileDialog());
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
}

// A prompt of a file dialog belongs to it: it opens over the dialog, which
// stays on the screen under it, and has the keyboard.
void ExpectOverTheFileDialog(QMessageBox* prompt) {
    // The cast gives null for a prompt with no parent or with a parent of another class, and the
    // assertion then leaves before the pointer is used.
    auto* dialog = qobject_cast<QFileDialog*>(prompt->parentWidget());
    ASSERT_NE(dialog, nullptr) << "the prompt is not the file dialog's";
    EXPECT_TRUE(dialog->isVisible());
    // The two centres may differ by 2 pixels, horizontal and vertical distance added, which leaves
    // room for rounding when sizes are odd: 1 and 1 pass, 2 and 1 do not.
    EXPECT_LE(
        (prompt->frameGeometry().center() - dialog->frameGeometry().center()).manhattanLength(), 2);
    EXPECT_EQ(QApplication::activeWindow(), prompt);
}

// Gives each test its own temporary folder, an owner window and the buffers a request points into.
// The dialog call writes its answer to file_ and title_, so a test sets the proposal in file_
// beforehand and reads the result there afterwards.
class platform_file_dialog : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Without a folder no test here makes sense, so a failure to create it stops the set-up
        // before the window is made.
        ASSERT_TRUE(folder_.isValid());
        window_ = CreateMainWindow(PlainProc);
    }
    std::string Folder() const { return folder_.path().toStdString(); }
    std::string InFolder(const char* name) const { return Folder() + "/" + name; }
    void CreateFile(const char* name, const char* contents) {
        // The file is closed when this object goes out of scope, so its contents are on disk
        // before a dialog lists the folder.
        QFile file(QString::fromStdString(InFolder(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    // A request as the program's Save As prompt makes it: string 7 with
    // its separators turned into terminators, the part's entry, the
    // proposed path, the input's folder, overwrite prompt on.
    OPENFILENAME SaveRequest(int part_type) {
        // The filter has to be loaded again for each request, because the next line overwrites its
        // separators in place.
        LoadString(instance(), IDS_SAVE_FILTER, filter_, sizeof filter_);
        // Turns "A|*.a|" into "A", a zero, "*.a" and a zero. The string's own terminator then
        // makes the second zero that ends the list. strlen is evaluated before the first bar is
        // replaced, so it still sees the whole string.
        std::replace(filter_, filter_ + std::strlen(filter_), '|', '\0');
        OPENFILENAME request{};
        request.lStructSize = 72;
        request.hwndOwner = window_;
        request.lpstrFilter = filter_;
        // Filter entries count from 1, so 2 selects the second pair in the list, the GIF one.
        request.nFilterIndex = static_cast<DWORD>(part_type);
        request.lpstrFile = file_;
        request.nMaxFile = sizeof file_;
        request.lpstrFileTitle = title_;
        request.nMaxFileTitle = sizeof title_;
        // The request keeps a bare pointer, so the path is held in a member. The c_str() of a
        // temporary such as Folder() would be gone before the dialog opened.
        request.lpstrInitialDir = folder_path_.c_str();
        request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
        return request;
    }

    QTemporaryDir folder_;
    // Members are initialised in the order they are declared, so folder_ has to stay above this
    // line.
    std::string folder_path_ = folder_.path().toStdString();
    HWND window_ = nullptr;
    char filter_[256] = "";
    char file_[4096] = "";
    char title_[4096] = "";
};

TEST_F(platform_file_dialog, SaveAsOpensInTheFolderWithTheEntryAndTheProposal) {
    // The proposal is a full path, while the dialog is expected to show just the file name, with
    // the folder as its directory.
    std::snprintf(file_, sizeof file_, "%s", InFolder("PICTURE.GIF").c_str());
    OPENFILENAME request = SaveRequest(2);
    UiScript script;
    script.Then("the Save As dialog", FileDialogShown, [this] {
        QFileDialog* dialog = FileDialog();
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), Folder());
        // Each entry reads as its description, which shows its pattern.
        EXPECT_EQ(
            ShownFilters(dialog),
            QStringList({"JPEG(*.JPG)", "GIF(*.GIF)", "BITMAP(*.BMP)", "WAV(*.WAV)", "ZIP(*.ZIP)",
                         "MPEG(*.MPG)", "EXE(*.EXE)", "Postscript(*.EPS)", "All Files(*.*)"}));
        EXPECT_EQ(dialog->selectedNameFilter(), "GIF(*.GIF)");
        EXPECT_EQ(NameField(dialog)->text(), "PICTURE.GIF");
        QTest::keyClick(NameField(dialog), Qt::Key_Return);
    });
    script.Start();
    ASSERT_TRUE(GetSaveFileName(&request));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(file_, InFolder("PICTURE.GIF"));
    // title_ is compared as a C string, since comparing two character arrays with EXPECT_EQ would
    // compare their addresses. The check above can use EXPECT_EQ because one side is a
    // std::string.
    EXPECT_STREQ(title_, "PICTURE.GIF");
    EXPECT_EQ(request.nFilterIndex, 2u);
    // The offset is where the file name starts within the path: for a folder "/tmp/x" of 6
    // characters the slash is at 6 and the name at 7.
    EXPECT_EQ(request.nFileOffset, Folder().size() + 1);
}

TEST_F(platform_file_dialog, ReplacingAFileIsAskedAndNoReturnsToTheDialog) {
    CreateFile("PICTURE.GIF", "keep me");
    std::snprintf(file_, sizeof file_, "%s", InFolder("PICTURE.GIF").c_str());
    OPENFILENAME request = SaveRequest(2);
    // Returns the box itself or null, so the same lambda is a step's wait condition and the way
    // its action gets at the box.
    const auto question = [] {
        QMessageBox* box = ActiveModal<QMessageBox>();
        return box && box->text().contains("PICTURE.GIF already exists") ? box : nullptr;
    };
    UiScript script;
    script.Then("the Save As dialog", FileDialogShown, [] { EnterName("PICTURE.GIF"); });
    script.Then("the question", question, [question] {
        EXPECT_EQ(question()->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        ExpectOverTheFileDialog(question());
        // Keeping the file is the default: Return answers No.
        EXPECT_EQ(question()->defaultButton(), question()->button(QMessageBox::No));
        QTest::keyClick(question(), Qt::Key_Return);
    });
    // The file dialog stays visible under the question, so the wait also asks for it to be active,
    // which shows that the keyboard has come back to it. OTHER.GIF does not exist, so no second
    // question follows.
    script.Then(
        "the Save As dialog again, active",
        [] { return FileDialog() != nullptr && QApplication::activeWindow() == FileDialog(); },
        [] { EnterName("OTHER.GIF"); });
    script.Start();
    ASSERT_TRUE(GetSaveFileName(&request));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(file_, InFolder("OTHER.GIF"));

    // Yes takes the existing file (the caller replaces it).
    UiScript yes;
    // The same request is used again, so file_ now holds the path of OTHER.GIF as the proposal
    // until the name is entered over it.
    yes.Then("the Save As dialog", FileDialogShown, [] { EnterName("PICTURE.GIF"); });
    yes.Then("the question", question,
             [question] { question()->button(QMessageBox::Yes)->click(); });
    yes.Start();
    ASSERT_TRUE(GetSaveFileName(&request));
    EXPECT_TRUE(yes.Finished());
    EXPECT_EQ(file_, InFolder("PICTURE.GIF"));
    // Answering Yes must only return the path. The dialog itself may not empty or remove the file,
    // so its old contents are still expected.
    QFile kept(QString::fromStdString(InFolder("PICTURE.GIF")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
}

TEST_F(platform_file_dialog, SaveAsRefusesAMissingFolderOverTheDialog) {
    std::snprintf(file_, sizeof file_, "%s", InFolder("PICTURE.GIF").c_str());
    OPENFILENAME request = SaveRequest(2);
    const std::string missing = InFolder("no such folder/PICTURE.GIF");
    UiScript script;
    // The steps hold missing by reference, which works because it lives in the test until
    // GetSaveFileName has returned.
    script.Then("the Save As dialog", FileDialogShown,
                [&missing] { EnterName(QString::fromStdString(missing)); });
    script.Then(
        "the path-not-found message",
        [] {
            QMessageBox* box = ActiveModal<QMessageBox>();
            return box && box->text().contains("Path not found") ? box : nullptr;
        },
        [&missing] {
            QMessageBox* box = ActiveModal<QMessageBox>();
            // The message must begin with the whole path as it was typed, not just the folder or
            // the file name.
            EXPECT_TRUE(box->text().startsWith(QString::fromStdString(missing)))
                << box->text().toStdString();
            ExpectOverTheFileDialog(box);
            box->button(QMessageBox::Ok)->click();
        });
    // After the message the dialog must still accept a name. This one lies in the existing folder,
    // so the call succeeds.
    script.Then("the Save As dialog again", FileDialogShown, [] { EnterName("PICTURE.GIF"); });
    script.Start();
    ASSERT_TRUE(GetSaveFileName(&request));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(file_, InFolder("PICTURE.GIF"));
}

TEST_F(platform_file_dialog, CancelOrAPathTooLongForTheBufferLeavesItUnchanged) {
    std::snprintf(file_, sizeof file_, "%s", InFolder("A.GIF").c_str());
    OPENFILENAME request = SaveRequest(2);
    UiScript cancel;
    cancel.Then("the Save As dialog", FileDialogShown,
                [] { QTest::keyClick(FileDialog(), Qt::Key_Escape); });
    cancel.Start();
    // Escape must give FALSE and leave the proposal in file_, so a caller's buffer still holds
    // what it put there.
    EXPECT_FALSE(GetSaveFileName(&request));
    EXPECT_EQ(file_, InFolder("A.GIF"));

    // Room for the proposal but not for the longer name chosen.
    request.nMaxFile = static_cast<DWORD>(std::strlen(file_) + 1);
    // The buffer now fits the proposal and its terminator exactly. The chosen name has 22
    // characters against 5 in "A.GIF", so the path is 17 too long, and the call must fail without
    // writing a shortened one.
    UiScript too_long;
    too_long.Then("the Save As dialog", FileDialogShown,
                  [] { EnterName("A-MUCH-LONGER-NAME.GIF"); });
    too_long.Start();
    EXPECT_FALSE(GetSaveFileName(&request));
    EXPECT_TRUE(too_long.Finished());
    EXPECT_EQ(file_, InFolder("A.GIF"));
}

TEST_F(platform_file_dialog, OpenListsByTheEntryChosenAndRefusesAMissingFile) {
    CreateFile("mail.txt", "text");
    CreateFile("part.b64", "text");
    CreateFile("NOTES", "text");
    // Prepared as in SaveRequest, but with the Open filter. file_ is left empty, so the dialog
    // starts without a proposed name.
    LoadString(instance(), IDS_OPEN_FILTER, filter_, sizeof filter_);
    std::replace(filter_, filter_ + std::strlen(filter_), '|', '\0');
    OPENFILENAME request{};
    request.lStructSize = 72;
    request.hwndOwner = window_;
    request.lpstrFilter = filter_;
    request.nFilterIndex = 1;
    request.lpstrFile = file_;
    request.nMaxFile = sizeof file_;
    request.lpstrFileTitle = title_;
    request.nMaxFileTitle = sizeof title_;
    request.lpstrInitialDir = folder_path_.c_str();
    request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;

    // The folder is read in the background: wait for the listing.
    const auto listing = [](const QStringList& names) {
        // The names are captured by value: the condition is polled long after listing() has
        // returned, when a reference to its argument would dangle.
        return [names] { return FileDialog() != nullptr && ListedNames(FileDialog()) == names; };
    };
    UiScript script;
    // "part.b64" must match the pattern of the Base64 entry although the entry is written in
    // capitals, while mail.txt and NOTES stay hidden.
    script.Then("the Open dialog listing the base64 file", listing({"part.b64"}), [this] {
        QFileDialog* dialog = FileDialog();
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), Folder());
        EXPECT_EQ(ShownFilters(dialog), QStringList({"Base64 Encoded Files(*.B64)",
                                                     "Text Files(*.TXT)", "All Files(*.*)"}));
        EXPECT_EQ(dialog->selectedNameFilter(), "Base64 Encoded Files(*.B64)");
        // Qt selects an entry by its whole filter, patterns included.
        dialog->selectNameFilter("All Files(*.*) (*)");
    });
    // All files means those without an extension too.
    script.Then("every file listed", listing({"NOTES", "mail.txt", "part.b64"}),
                [] { EnterName("missing.txt"); });
    script.Then(
        "the file-not-found message", [] { return ActiveModal<QMessageBox>() != nullptr; },
        [] {
            EXPECT_TRUE(ActiveModal<QMessageBox>()->text().contains("missing.txt"));
            ExpectOverTheFileDialog(ActiveModal<QMessageBox>());
            ActiveModal<QMessageBox>()->button(QMessageBox::Ok)->click();
        });
    script.Then("the Open dialog again", FileDialogShown, [] {
        // The entry is changed before the name is entered, so that the index handed back can be
        // told from the one passed in.
        FileDialog()->selectNameFilter("Text Files(*.TXT) (*.txt)");
        EnterName("mail.txt");
    });
    script.Start();
    ASSERT_TRUE(GetOpenFileName(&request));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(file_, InFolder("mail.txt"));
    EXPECT_STREQ(title_, "mail.txt");
    // The request went in with entry 1 and must come back with 2, the Text Files entry chosen in
    // the last step.
    EXPECT_EQ(request.nFilterIndex, 2u);
}

TEST_F(platform_file_dialog, AnEntryWhoseDescriptionLacksItsPatternShowsIt) {
    CreateFile("a.gif", "x");
    CreateFile("b.jpg", "x");
    CreateFile("c.txt", "x");
    // Pairs of description and patterns, each ended by a zero. The literal's own terminator adds
    // the closing second zero, so none is written out.
    static const char kFilter[] = "Pictures\0*.gif;*.jpg\0GIF(*.GIF)\0*.gif\0";
    OPENFILENAME request = SaveRequest(1);
    request.lpstrFilter = kFilter;
    UiScript script;
    // c.txt matches neither pattern, so the wait also proves that one entry can carry two patterns
    // and still filter.
    script.Then(
        "the dialog listing the pictures",
        [] {
            return FileDialog() != nullptr &&
                   ListedNames(FileDialog()) == QStringList({"a.gif", "b.jpg"});
        },
        [] {
            // "Pictures" does not show its patterns, so they are added in brackets with a space in
            // place of the semicolon. The GIF entry already shows its own and stays as it is.
            EXPECT_EQ(ShownFilters(FileDialog()),
                      QStringList({"Pictures (*.gif *.jpg)", "GIF(*.GIF)"}));
            QTest::keyClick(FileDialog(), Qt::Key_Escape);
        });
    script.Start();
    EXPECT_FALSE(GetSaveFileName(&request));
    EXPECT_TRUE(script.Finished());
}

}  // namespace
