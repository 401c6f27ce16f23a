/*
 * Installs Qt's Russian "qtbase" translation from Qt's translations directory on the application.
 * On failure it reports the problem and returns false.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "gui.h"

namespace manipulator_desk {

bool install_qt_translations(QCoreApplication& app) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The translator is parented to the app, which then owns it. On a failed load it is deleted at
    // once, since it was never installed.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          directory)) {
        delete translator;
        report_failure("loading Qt's Russian texts",
                       QStringLiteral("no qtbase_ru.qm in %1").arg(directory).toLocal8Bit().constData());
        return false;
    }
    app.installTranslator(translator);
    return true;
}

}  // namespace manipulator_desk
