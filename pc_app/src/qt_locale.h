#pragma once
// Qt's own texts and formats in the window's language, Russian, whatever locale the system names
// (an empty environment names C, whose language is English): the file dialogs, the standard
// context menus of text fields, message boxes, and the dates, sizes and file types that Qt writes.

class QCoreApplication;

namespace manipulator_desk {

// Makes Russian the default locale of Qt, and installs on `app` Qt's Russian translations from
// Qt's translations directory and the desk's own Russian texts for the few of Qt's texts that
// those lack. False, with a note on standard error, when Qt's translations are not installed
// there. Numbers that the desk shows keep their decimal point: the desk writes them without
// Qt's locale.
bool use_russian_in_qt(QCoreApplication& app);

}  // namespace manipulator_desk
