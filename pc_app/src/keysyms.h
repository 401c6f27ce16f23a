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
// The same from the parts of the event: its native virtual key, which is the keysym when
// `x11` holds, and its text.
QString keysym_name(quint32 native_virtual_key, const QString& text, bool x11);

}  // namespace manipulator_desk
