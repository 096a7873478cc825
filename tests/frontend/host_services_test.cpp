// The engine's host operations on the desktop, with the real Qt dialogs.

#include <QAbstractButton>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop_fixture.h"
#include "engine_limits.h"
#include "frontend.h"
#include "host_operations.h"
#include "program_driver.h"
#include "resources/korvex_resources.h"
#include "resources/resource_ids.h"

namespace {

// Fixture for calling host operations directly as well as through WinMain. folder_ plays the input
// file's folder, and driver_ answers the dialogs while an operation blocks. A test therefore
// queues its steps before the call: nothing after the call runs until the last dialog is closed.
class HostServicesTest : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before building on a set-up that stopped early.
        if (IsSkipped()) return;
        app.instance = InstanceForModule(&KorvexResources());
        // The trailing slash lets a proposal be appended directly and matches what DialogFolder
        // returns. The space makes each path here one that must not be split at blanks.
        folder_ = files_.path() + "saved pictures/";
        std::filesystem::create_directories(folder_);
    }

    // AskSavePath for a GIF part proposed as `proposal` in folder_.
    bool AskForGif(const std::string& proposal, char (&path)[kProposalCapacity]) {
        // path goes in holding the full proposal and comes out holding the answer. The copy is
        // unchecked, so folder_ and proposal together must stay shorter than kProposalCapacity.
        std::strcpy(path, (folder_ + proposal).c_str());
        bool chosen = false;
        driver_.Run([&] { chosen = AskSavePath(2, path, sizeof path, folder_.c_str()); });
        // A step left over means a dialog the test scripted did not come up.
        EXPECT_TRUE(driver_.Finished());
        return chosen;
    }

    ProgramDriver driver_;
    std::string folder_;
};

// The checks run inside the open dialog. Return then accepts the proposal unedited, so the path
// that comes back must equal the one that went in.
TEST_F(HostServicesTest, SaveAsOpensInTheInputsFolderWithThePartsTypeAndProposal) {
    driver_.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); },
        [this] {
            QFileDialog* dialog = ActiveFileDialog();
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(DialogFolder(dialog), folder_);
            EXPECT_EQ(DialogNameField(dialog), "holidayp.gif");
            // The whole filter list arrived (string 7 is 167 characters), and
            // the part's entry is selected.
            const QStringList filters = dialog->nameFilters();
            // Fatal, because filters[8] below exists only when there are nine entries.
            ASSERT_EQ(filters.size(), 9);
            EXPECT_TRUE(filters[8].startsWith("All Files(*.*)")) << filters[8].toStdString();
            EXPECT_TRUE(dialog->selectedNameFilter().startsWith("GIF(*.GIF)"))
                << dialog->selectedNameFilter().toStdString();
            PressReturnIn(dialog);
        });
    char path[kProposalCapacity];
    EXPECT_TRUE(AskForGif("holidayp.gif", path));
    EXPECT_EQ(std::string(path), folder_ + "holidayp.gif");
}

// One AskSavePath call spans three steps: Return on the taken name raises the question, No leads
// back to the prompt, and the new name ends the call.
TEST_F(HostServicesTest, ReplacingAFileIsAskedAndDecliningReturnsToThePrompt) {
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the prompt opens.
    std::ofstream(folder_ + "old.gif") << "keep me";
    driver_.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); },
        [] { PressReturnIn(ActiveFileDialog()); });
    driver_.Then(
        "the question whether to replace", [] { return ActiveMessageBox(); },
        [] {
            QMessageBox* question = ActiveMessageBox();
            EXPECT_TRUE(question->text().contains("old.gif")) << question->text().toStdString();
            question->button(QMessageBox::No)->click();
        });
    driver_.Then(
        "the Save As prompt again", [] { return ActiveFileDialog(); },
        [this] { AnswerFileDialog(ActiveFileDialog(), folder_ + "new.gif"); });
    char path[kProposalCapacity];
    EXPECT_TRUE(AskForGif("old.gif", path));
    EXPECT_EQ(std::string(path), folder_ + "new.gif");
    // Neither the question nor the declined answer may truncate or touch the existing file.
    EXPECT_EQ(files_.Read(folder_ + "old.gif"), "keep me");
}

// A part that could not go under the name the user accepted (a file
// appeared there meanwhile) is saved under another, and the user is told.
TEST_F(HostServicesTest, APartSavedUnderAnotherNameIsTold) {
    driver_.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); },
        [] { PressReturnIn(ActiveFileDialog()); });
    char path[kProposalCapacity];
    ASSERT_TRUE(AskForGif("pic.gif", path));
    const std::string landed = folder_ + "pic-1.gif";
    // No part is decoded here. The final name is set by hand to differ from the accepted pic.gif,
    // which is the state in which RestoreTitle has to show the notice.
    std::strcpy(app.output.final_path, landed.c_str());
    ProgramDriver driver;
    driver.Then(
        "the notice", [] { return ActiveMessageBox(); },
        [&landed] {
            QMessageBox* box = ActiveMessageBox();
            EXPECT_EQ(box->windowTitle().toStdString(), landed);
            EXPECT_TRUE(box->text().contains("taken meanwhile")) << box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        });
    driver.Run([] { RestoreTitle(); });
    EXPECT_TRUE(driver.Finished());
}

TEST_F(HostServicesTest, CancellingKeepsTheProposal) {
    driver_.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); },
        [] { ActiveFileDialog()->reject(); });
    char path[kProposalCapacity];
    EXPECT_FALSE(AskForGif("pic.gif", path));
    EXPECT_EQ(std::string(path), folder_ + "pic.gif");
    // Cancelling is reported through the false result, not through the abort flag.
    EXPECT_EQ(app.abort_run, 0);
}

TEST_F(HostServicesTest, MessageBoxIsCaptionedWithThePathAndEitherButtonCloses) {
    const QMessageBox::StandardButton answers[] = {QMessageBox::Ok, QMessageBox::Cancel};
    const std::string input = folder_ + "mail.txt";
    for (const auto answer : answers) {
        SCOPED_TRACE(answer);
        // One driver per answer: its destructor empties the step queue, so a failed round leaves
        // nothing behind for the next.
        ProgramDriver driver;
        driver.Then(
            "the message box", [] { return ActiveMessageBox(); },
            [&input, answer] {
                QMessageBox* box = ActiveMessageBox();
                EXPECT_EQ(box->windowTitle().toStdString(), input);
                EXPECT_EQ(box->text(), "No Data to Decode");
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
                box->button(answer)->click();
            });
        driver.Run([&] { ReportMessage(IDS_NO_DATA, input.c_str()); });
        EXPECT_TRUE(driver.Finished());
        // The text stays in app.message_text after the box has closed.
        EXPECT_STREQ(app.message_text, "No Data to Decode");
    }
}

TEST_F(HostServicesTest, MessageBoxOverTheMainWindowKeepsTheFileNameOfALongPath) {
    // A path far wider than the screen: whatever has to go, its file name
    // stays in the title.
    std::string input = files_.path();
    while (input.size() < 300) input += "nested folder/";
    input += "mail-from-the-bank.txt";
    ProgramDriver driver;
    // ReportMessage blocks in its box, so it must run as a queued action; the next step can then
    // be polled while the box is open.
    driver.Then(
        "the main window", [] { return WidgetOfWindow(ProgramWindow()) != nullptr; },
        [&input] { ReportMessage(IDS_INPUT_OPEN_FAILED, input.c_str()); });
    driver.Then(
        "the message box", [] { return ActiveMessageBox(); },
        [&input] {
            QMessageBox* box = ActiveMessageBox();
            QWidget* main_window = WidgetOfWindow(ProgramWindow());
            const std::string title = box->windowTitle().toStdString();
            // The cut falls in the middle. The last 40 characters hold the 22 of the file name and
            // 18 of the folders before it.
            EXPECT_EQ(title.substr(0, 12), input.substr(0, 12));
            EXPECT_EQ(title.substr(title.size() - 40), input.substr(input.size() - 40));
            // Owned by the main window: it has the program's icon.
            EXPECT_EQ(box->parentWidget(), main_window);
            const QImage icon = box->windowIcon().pixmap(32, 32).toImage();
            // Checked first, because two null images would compare equal below and prove nothing.
            EXPECT_FALSE(icon.isNull());
            EXPECT_EQ(icon, main_window->windowIcon().pixmap(32, 32).toImage());
            box->button(QMessageBox::Ok)->click();
        });
    // The window is closed only after the box has gone, so that the close request does not arrive
    // while a modal dialog is on top.
    driver.Then(
        "the box to close", [] { return ActiveMessageBox() == nullptr; },
        [] { SimulateClose(ProgramWindow()); });
    EXPECT_EQ(driver.RunWinMain(""), 0);
    EXPECT_TRUE(driver.Finished());
}

TEST_F(HostServicesTest, CaptionIsCutForDisplayOnly) {
    ProgramDriver driver;
    driver.Then(
        "the main window", [] { return ProgramWindow() != nullptr; },
        [] {
            const std::string long_name(300, 'n');
            ShowDecodingTitle(long_name.c_str());
            const std::string caption = ProgramCaption();
            // A full buffer holds capacity - 1 characters. With 9 for "decoding " and 3 for the
            // dots, capacity - 13 of the 300 n's are left. ProgramCaption reads at most 255
            // characters, so the capacity must not exceed 256 for this to hold.
            EXPECT_EQ(caption.size(), kTitleTextCapacity - 1);
            EXPECT_EQ(caption.substr(0, 10), "decoding n");
            EXPECT_EQ(caption.substr(caption.size() - 3), "...");
            RestoreTitle();
            EXPECT_EQ(ProgramCaption(), "Korvex");
            SimulateClose(ProgramWindow());
        });
    EXPECT_EQ(driver.RunWinMain(""), 0);
}

// Counts the black pixels of `image` inside `area`.
int BlackPixels(const QImage& image, const QRect& area) {
    int count = 0;
    // QRect's bottom and right are the last row and column inside it, hence <=. A rectangle of
    // width 0 has its right one below its left, so nothing is counted. The mask drops the alpha
    // byte and compares colour alone.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0) ++count;
    return count;
}

TEST_F(HostServicesTest, BarIsExactlyProgressPixelsInsideAOnePixelFrame) {
    // From full width down, so that each erase must clear the wider bar.
    const int widths[] = {296, 1, 0};
    ProgramDriver driver;
    driver.Then(
        "the main window", [] { return ProgramWindow() != nullptr; },
        [&widths] {
            for (const int width : widths) {
                SCOPED_TRACE(width);
                app.progress = static_cast<std::int16_t>(width);
                RepaintProgress(true);
                // The loop does not return to the event loop between widths, so the repaint has to
                // happen now, before the image is taken.
                UpdateWindow(ProgramWindow());
                const QImage image = PaintedImage(ProgramWindow());
                // Fatal, because the pixel positions below are meaningful only for this size.
                ASSERT_EQ(image.size(), QSize(299, 54));
                const int w = image.width();
                const int h = image.height();
                // The frame: every pixel of the outermost ring.
                EXPECT_EQ(BlackPixels(image, QRect(0, 0, w, 1)), w);
                EXPECT_EQ(BlackPixels(image, QRect(0, h - 1, w, 1)), w);
                EXPECT_EQ(BlackPixels(image, QRect(0, 0, 1, h)), h);
                EXPECT_EQ(BlackPixels(image, QRect(w - 1, 0, 1, h)), h);
                // The bar: exactly `width` columns from the third one, as tall
                // as the area two pixels inside the client edge, and nothing
                // else inside the frame.
                const QRect bar(2, 2, width, h - 4);
                EXPECT_EQ(BlackPixels(image, bar), width * bar.height());
                // Counting the whole inside of the frame catches stray pixels beside the bar. With
                // h = 54 the bar is 50 rows tall, so the three widths give 14800, 50 and 0.
                EXPECT_EQ(BlackPixels(image, QRect(1, 1, w - 2, h - 2)), width * bar.height());
            }
            SimulateClose(ProgramWindow());
        });
    EXPECT_EQ(driver.RunWinMain(""), 0);
    EXPECT_TRUE(driver.Finished());
}

}  // namespace
