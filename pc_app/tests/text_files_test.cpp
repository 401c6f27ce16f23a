// What the desk takes for UTF-8 text when it opens a program or script file: the byte-level check
// at the edges of every rule of the encoding. How a refused file shows in the window is in
// gui_teach_test.cpp and gui_script_test.cpp.

#include "text_files.h"

#include <QTest>
#include <string>

using manipulator_desk::is_utf8;

// Each row added by utf8_data runs once through utf8, which compares is_utf8 on the row's bytes
// with its expected column.
class TextFilesTest : public QObject {
    Q_OBJECT

private slots:
    void utf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("text");
        QTest::newRow("empty") << QByteArray() << true;
        // The length 17 is given because a QByteArray built from a bare literal stops at the first
        // NUL; with it, the NUL byte is kept and still counts as text.
        QTest::newRow("ASCII with NUL") << QByteArray("ab\0cdefghijklmnop", 17) << true;
        QTest::newRow("Cyrillic") << QByteArray("шаг 1") << true;
        // The byte-order mark EF BB BF is a valid three-byte sequence, so it is accepted like any
        // other character.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[]") << true;
        // C2 80, E0 A0 80 and F0 90 80 80 are the smallest code points that need two, three and
        // four bytes.
        QTest::newRow("lowest of each length") << QByteArray("\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80") << true;
        QTest::newRow("last before the surrogates") << QByteArray("\xED\x9F\xBF") << true;
        QTest::newRow("first after the surrogates") << QByteArray("\xEE\x80\x80") << true;
        QTest::newRow("noncharacters") << QByteArray("\xEF\xBF\xBE\xEF\xBF\xBF") << true;
        QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("stray continuation after ASCII") << QByteArray("abcdefghij\x80") << false;
        QTest::newRow("Windows-1251") << QByteArray("\xF8\xE0\xE3") << false;
        // C1 BF encodes a value that fits in one byte, so any lead byte C0 or C1 is overlong.
        QTest::newRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::newRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above the highest code point") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("lead byte F5") << QByteArray("\xF5\x80\x80\x80") << false;
        // The literal is split so that the 'a' is not read as part of the hex escape \x82.
        QTest::newRow("third byte no continuation") << QByteArray(
                                                           "\xE2\x82"
                                                           "a")
                                                    << false;
        QTest::newRow("fourth byte no continuation") << QByteArray(
                                                            "\xF0\x9F\x98"
                                                            "a")
                                                     << false;
        QTest::newRow("cut short at the end, two bytes") << QByteArray("шаг\xD0") << false;
        QTest::newRow("cut short at the end, four bytes") << QByteArray("abcdefgh\xF0\x9F\x98") << false;
    }
    void utf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, text);
        // toStdString keeps the full size of the array, so embedded NUL bytes reach is_utf8.
        QCOMPARE(is_utf8(bytes.toStdString()), text);
    }
};

QTEST_GUILESS_MAIN(TextFilesTest)
#include "text_files_test.moc"
