#pragma once
// Key names in X11 keysym form, so that one binding serves the Latin and the Russian keyboard
// layout: the key that gives "v" on the Latin layout gives Cyrillic_em on the Russian one.

#include <QSet>
#include <QString>

class QKeyEvent;

namespace manipulator_desk {

// The keysym names bound for one lower-case Latin letter: the letter, its upper case and, when
// the letter's key carries a Cyrillic letter on the Russian layout, that keysym in both cases.
QSet<QString> keysyms_for(char letter);

// The keysym name of a key press: on X11 from the event's native keysym, elsewhere (and when
// the event carries none) from the text that the key produced. Empty for keys of no interest.
QString keysym_name(const QKeyEvent& event);

}  // namespace manipulator_desk
