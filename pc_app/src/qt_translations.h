#pragma once
// Qt's own texts (the file dialogs, the standard context menus of text fields, message boxes) in
// the window's language, Russian, whatever language the system's locale names.

class QCoreApplication;

namespace manipulator_desk {

// Loads Qt's Russian translations from Qt's translations directory and installs them on `app`;
// false, with a note on standard error, when they are not installed there.
bool install_qt_translations(QCoreApplication& app);

}  // namespace manipulator_desk
