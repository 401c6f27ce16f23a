#include "keysyms.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <array>

namespace manipulator_desk {

namespace {

// Latin letter -> the lower-case keysym that the same key gives on the Russian layout.
struct LatinToCyrillic {
    char latin;
    const char* keysym;
};
const std::array<LatinToCyrillic, 10> LATIN_TO_CYRILLIC_KEYSYM = {{
    {'a', "Cyrillic_ef"},
    {'b', "Cyrillic_i"},
    {'c', "Cyrillic_es"},
    {'d', "Cyrillic_ve"},
    {'f', "Cyrillic_a"},
    {'g', "Cyrillic_pe"},
    {'s', "Cyrillic_yeru"},
    {'v', "Cyrillic_em"},
    {'x', "Cyrillic_che"},
    {'z', "Cyrillic_ya"},
}};

// The lower-case Cyrillic keysyms of those keys with their X11 codes and their letters. The
// upper-case keysym of each is 0x20 above its code, and its letter 0x20 below.
struct CyrillicKeysym {
    const char* suffix;
    unsigned code;
    char16_t letter;
};
const std::array<CyrillicKeysym, 10> CYRILLIC_KEYSYMS = {{
    {"ef", 0x6c6, u'ф'},
    {"i", 0x6c9, u'и'},
    {"es", 0x6d3, u'с'},
    {"ve", 0x6d7, u'в'},
    {"a", 0x6c1, u'а'},
    {"pe", 0x6d0, u'п'},
    {"yeru", 0x6d9, u'ы'},
    {"em", 0x6cd, u'м'},
    {"che", 0x6de, u'ч'},
    {"ya", 0x6d1, u'я'},
}};
constexpr unsigned CYRILLIC_UPPER_OFFSET = 0x20;

const QString CYRILLIC_PREFIX = QStringLiteral("Cyrillic_");

QString cyrillic_name(const CyrillicKeysym& keysym, bool upper) {
    const QString suffix = QString::fromLatin1(keysym.suffix);
    return CYRILLIC_PREFIX + (upper ? suffix.toUpper() : suffix);
}

bool is_latin_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The name of an X11 keysym code among the Latin letters and the Cyrillic keysyms above.
QString name_of_code(unsigned code) {
    if (code < 0x80 && is_latin_letter(static_cast<char16_t>(code))) return QString(QChar(code));
    for (const CyrillicKeysym& keysym : CYRILLIC_KEYSYMS) {
        if (code == keysym.code) return cyrillic_name(keysym, false);
        if (code == keysym.code + CYRILLIC_UPPER_OFFSET) return cyrillic_name(keysym, true);
    }
    return {};
}

// The keysym name of a produced letter among the same keys.
QString name_of_text(const QString& text) {
    if (text.size() != 1) return {};
    const char16_t c = text.at(0).unicode();
    if (is_latin_letter(c)) return text;
    for (const CyrillicKeysym& keysym : CYRILLIC_KEYSYMS) {
        if (c == keysym.letter) return cyrillic_name(keysym, false);
        if (c == keysym.letter - CYRILLIC_UPPER_OFFSET) return cyrillic_name(keysym, true);
    }
    return {};
}

}  // namespace

QSet<QString> keysyms_for(char letter) {
    const QString lower = QString(QChar::fromLatin1(letter));
    QSet<QString> names{lower, lower.toUpper()};
    for (const LatinToCyrillic& entry : LATIN_TO_CYRILLIC_KEYSYM) {
        if (entry.latin != letter) continue;
        const QString keysym = QString::fromLatin1(entry.keysym);
        const QString suffix = keysym.mid(keysym.indexOf(QLatin1Char('_')) + 1);
        names.insert(CYRILLIC_PREFIX + suffix);
        names.insert(CYRILLIC_PREFIX + suffix.toUpper());
    }
    return names;
}

QString keysym_name(const QKeyEvent& event) {
    // Only the X11 platform reports keysyms as the native virtual key.
    return keysym_name(event.nativeVirtualKey(), event.text(),
                       QGuiApplication::platformName() == QLatin1String("xcb"));
}

QString keysym_name(quint32 native_virtual_key, const QString& text, bool x11) {
    if (x11 && native_virtual_key != 0) return name_of_code(native_virtual_key);
    return name_of_text(text);
}

}  // namespace manipulator_desk
