#pragma once
// The file dialogs of the program and script files, behind a seam: the window asks through a
// FileChooser, so that tests answer without a dialog.

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace manipulator_desk {

// One file type of a dialog: its name and its file-name pattern ("*.json").
struct FileType {
    QString name;
    QString pattern;
};

// What a dialog asks for.
struct FileRequest {
    // A name to save under (true) or an existing file to open (false).
    bool save = false;
    // The offered file types, the first one chosen at first.
    QList<FileType> types;
    // Added to a name typed without an extension (without its dot: "json"); none when empty.
    QString default_suffix;
};

// Asks the user for a file; returns its path, or an empty text when the dialog was cancelled.
using FileChooser = std::function<QString(QWidget* parent, const FileRequest& request)>;

// The toolkit's own save or open dialog, modal over `parent`.
QString choose_file_in_dialog(QWidget* parent, const FileRequest& request);

}  // namespace manipulator_desk
