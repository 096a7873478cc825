// The Open and Save As dialogs: Qt's own file dialog (the same everywhere,
// and drivable by tests), with the request record's filters, first folder,
// proposed name and checks.

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// One entry of a filter list: what the user reads, and the Qt name filter
// behind it.
struct Filter {
    QString label;
    QString name_filter;
};

// "description\0pattern\0...\0\0" as Qt name filters. Qt filters by the
// patterns in the last parentheses and, with HideNameFilterDetails, shows
// only what comes before them; so the label is the description as it is
// where it already names its patterns ("GIF(*.GIF)"), and the description
// followed by its patterns otherwise. "*.*" filters as "*", so that files
// without an extension are listed too.
std::vector<Filter> Filters(LPCSTR list) {
    std::vector<Filter> filters;
    if (list == nullptr) {
        return filters;
    }
    while (*list != '\0') {
        const QString description = TextFromBytes(list);
        list += std::strlen(list) + 1;
        const QString patterns = TextFromBytes(list);
        if (*list != '\0') {
            list += std::strlen(list) + 1;
        }
        QStringList given = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QStringList used;
        bool described = !given.isEmpty();
        for (QString& pattern : given) {
            pattern = pattern.trimmed();
            described = described && description.contains(pattern, Qt::CaseInsensitive);
            used << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        if (used.isEmpty()) {
            used << QStringLiteral("*");
        }
        Filter filter;
        filter.label = described ? description
                                 : description + QStringLiteral(" (") +
                                       given.join(QLatin1Char(' ')) + QLatin1Char(')');
        filter.name_filter =
            filter.label + QStringLiteral(" (") + used.join(QLatin1Char(' ')) + QLatin1Char(')');
        filters.push_back(filter);
    }
    return filters;
}

// Qt may answer a filter by its label: map it back by position.
int FilterPosition(const std::vector<Filter>& filters, const QString& selected) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        if (filters[i].name_filter == selected || filters[i].label == selected) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Copies `text` with its terminator when it fits `capacity`.
bool CopyIfFits(const std::string& text, LPSTR buffer, DWORD capacity) {
    if (buffer == nullptr || text.size() + 1 > capacity) {
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Qt's file dialog, whose Open or Save button (or Return) only asks for the
// choice to be checked: the checks and their prompts run from the
// program's own loop while the dialog stays on the screen under them.
class CheckedFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override { accept_requested_ = true; }
    // Whether the user asked to accept since the last call.
    static bool TakeAcceptRequest(QDialog* dialog) {
        auto* self = static_cast<CheckedFileDialog*>(dialog);
        return std::exchange(self->accept_requested_, false);
    }
    // What the button does in Qt's own dialog: enters a chosen folder, or
    // accepts and closes.
    void AcceptNow() { QFileDialog::accept(); }

  private:
    bool accept_requested_ = false;
};

// Whether the chosen file passes the request's checks; asks the user where
// the request says so, over the dialog. False sends the user back to the
// dialog.
bool ChosenFileAcceptable(QFileDialog* dialog, const QFileInfo& chosen, DWORD flags, bool save) {
    const QString caption = dialog->windowTitle();
    if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0 && !chosen.absoluteDir().exists()) {
        AskUser(dialog,
                chosen.absoluteFilePath() +
                    QStringLiteral("\nPath not found.\nCheck the path and try again."),
                caption, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if ((flags & OFN_FILEMUSTEXIST) != 0 && !chosen.exists()) {
        AskUser(dialog,
                chosen.fileName() +
                    QStringLiteral("\nFile not found.\nCheck the file name and try again."),
                caption, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (save && (flags & OFN_OVERWRITEPROMPT) != 0 && chosen.exists() && !chosen.isDir()) {
        // Keeping the file is the safe answer, so it is the default one.
        const int answer = AskUser(
            dialog,
            chosen.fileName() + QStringLiteral(" already exists.\nDo you want to replace it?"),
            caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        return answer == IDYES;
    }
    return true;
}

BOOL RunFileDialog(OPENFILENAME* request, bool save) {
    if (request == nullptr || request->lpstrFile == nullptr || request->nMaxFile == 0 ||
        quit_pending) {
        return FALSE;
    }
    QPointer<CheckedFileDialog> dialog = new CheckedFileDialog(OwnerWidget(request->hwndOwner));
    // Overwrite and existence checks are ours, in the program's modal loop.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                       QFileDialog::HideNameFilterDetails);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (request->lpstrTitle != nullptr) {
        dialog->setWindowTitle(TextFromBytes(request->lpstrTitle));
    }
    const std::vector<Filter> filters = Filters(request->lpstrFilter);
    QStringList name_filters;
    for (const Filter& filter : filters) {
        name_filters << filter.name_filter;
    }
    if (!name_filters.isEmpty()) {
        dialog->setNameFilters(name_filters);
    }
    if (request->lpstrInitialDir != nullptr && *request->lpstrInitialDir != '\0') {
        dialog->setDirectory(TextFromBytes(request->lpstrInitialDir));
    }
    // The entry first, then the file: choosing an entry may change the name.
    const DWORD index = request->nFilterIndex == 0 ? 1 : request->nFilterIndex;
    if (index <= static_cast<DWORD>(name_filters.size())) {
        dialog->selectNameFilter(name_filters[static_cast<int>(index - 1)]);
    }
    if (request->lpstrFile[0] != '\0') {
        dialog->selectFile(TextFromBytes(request->lpstrFile));
    }
    PlaceOnOwner(dialog, dialog->parentWidget());

    // The loop ends for an accept request; a choice that passes the checks
    // then goes to Qt's own accept, which closes the dialog (or enters a
    // folder, or refuses a name too long for the file system, and goes on).
    QString chosen;
    for (;;) {
        bool accepted = false;
        const bool completed = RunDialog(dialog, &accepted, CheckedFileDialog::TakeAcceptRequest);
        if (!completed || !dialog || !dialog->isVisible()) {
            delete dialog.data();
            return FALSE;
        }
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty() ||
            !ChosenFileAcceptable(dialog, QFileInfo(files.front()), request->Flags, save)) {
            if (!dialog || quit_pending) {
                delete dialog.data();
                return FALSE;
            }
            continue;
        }
        dialog->AcceptNow();
        if (!dialog->isVisible()) {
            chosen = files.front();
            break;
        }
    }
    const int position = FilterPosition(filters, dialog->selectedNameFilter());
    delete dialog.data();

    const std::string path = BytesFromText(QDir::cleanPath(chosen));
    const std::string name = BytesFromText(QFileInfo(chosen).fileName());
    const bool title_fits =
        request->lpstrFileTitle == nullptr || name.size() + 1 <= request->nMaxFileTitle;
    if (path.size() + 1 > request->nMaxFile || !title_fits) {
        std::fprintf(stderr, "%s: the chosen path is too long for this program\n", path.c_str());
        return FALSE;
    }
    CopyIfFits(path, request->lpstrFile, request->nMaxFile);
    if (request->lpstrFileTitle != nullptr) {
        CopyIfFits(name, request->lpstrFileTitle, request->nMaxFileTitle);
    }
    const std::size_t name_offset = path.size() - name.size();
    const std::size_t dot = name.rfind('.');
    request->nFileOffset = static_cast<WORD>(std::min<std::size_t>(name_offset, 0xFFFF));
    request->nFileExtension =
        dot == std::string::npos
            ? 0
            : static_cast<WORD>(std::min<std::size_t>(name_offset + dot + 1, 0xFFFF));
    if (position >= 0) {
        request->nFilterIndex = static_cast<DWORD>(position + 1);
    }
    return TRUE;
}

}  // namespace

namespace window_system {

void KeepNoSettings() {
    // Qt's file dialog keeps its history (the folders the user looked in)
    // and its layout in the user's QtProject.conf when it closes. The program
    // keeps no settings: Qt's user settings are pointed where nothing can be
    // written, and nothing is read back either.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

}  // namespace window_system

BOOL GetOpenFileName(OPENFILENAME* request) {
    return RunFileDialog(request, false);
}

BOOL GetSaveFileName(OPENFILENAME* request) {
    return RunFileDialog(request, true);
}
