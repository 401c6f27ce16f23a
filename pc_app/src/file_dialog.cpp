#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace manipulator_desk {

QString choose_file_in_dialog(QWidget* parent, const FileRequest& request) {
    QFileDialog dialog(parent);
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
