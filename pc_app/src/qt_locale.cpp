#include "qt_locale.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "failure_report.h"

namespace manipulator_desk {

namespace {

// Loads the Russian translation file `name`_ru.qm from `directory` and installs it on `app`.
bool install_russian(QCoreApplication& app, const QString& name, const QString& directory) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian), name, QStringLiteral("_"), directory)) {
        delete translator;
        report_failure("loading Russian texts",
                       QStringLiteral("no %1_ru.qm in %2").arg(name, directory).toLocal8Bit().constData());
        return false;
    }
    app.installTranslator(translator);
    return true;
}

}  // namespace

bool use_russian_in_qt(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Built into the desk (translations/ of its sources).
    install_russian(app, QStringLiteral("manipulator_desk"), QStringLiteral(":/translations"));
    return install_russian(app, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace manipulator_desk
