#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStringList>

namespace manipulator_desk {

namespace {

// A file's size as the window writes it: bytes with the noun in the form its count takes, then
// kilobytes and up in Qt's default locale (Russian: "1,13 кБ").
QString size_text(qint64 bytes) {
    if (bytes >= 1024) return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
    const qint64 last = bytes % 10;
    const qint64 last_two = bytes % 100;
    const bool two_to_four = last >= 2 && last <= 4 && (last_two < 12 || last_two > 14);
    return QString::number(bytes) + (two_to_four ? QStringLiteral(" байта") : QStringLiteral(" байт"));
}

// The dialog's list of files with their sizes and dates in Qt's default locale, as the rest of
// the dialog: Qt's file-system model writes them in the system's locale, which an empty
// environment makes C (English).
class FileListInDefaultLocale : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files) return QIdentityProxyModel::data(index, role);
        const QModelIndex entry = mapToSource(index);
        // The model's columns: name, size, type, date modified. A folder has no size.
        if (index.column() == 1 && !files->isDir(entry)) return size_text(files->size(entry));
        if (index.column() == 3) return QLocale().toString(files->lastModified(entry), QLocale::ShortFormat);
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString choose_file_in_dialog(QWidget* parent, const FileRequest& request) {
    QFileDialog dialog(parent);
    // Taken only by Qt's own dialog; the desktop's own writes in the desktop's language.
    dialog.setProxyModel(new FileListInDefaultLocale(&dialog));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (const FileType& type : request.types)
        filters.append(QStringLiteral("%1 (%2)").arg(type.name, type.pattern));
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(request.default_suffix);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    // The desktop's own dialog may leave the suffix out; a name without one gets it here.
    if (request.save && !request.default_suffix.isEmpty() && QFileInfo(chosen.first()).suffix().isEmpty())
        return chosen.first() + QLatin1Char('.') + request.default_suffix;
    return chosen.first();
}

}  // namespace manipulator_desk
