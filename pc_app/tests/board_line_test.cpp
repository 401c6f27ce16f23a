// The reading of the board's lines on their own, without a window: what each kind of line says,
// and the values of a report as written and as numbers, beyond the range of long long included.
// How the window shows each reading is in gui_supervision_test.cpp.

#include "board_line.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>
#include <limits>

using manipulator_desk::BoardLine;
using manipulator_desk::read_board_line;
using Kind = BoardLine::Kind;

// Registering the enum lets QTest::addColumn<Kind> and QFETCH carry it as a column of test data.
Q_DECLARE_METATYPE(BoardLine::Kind)

namespace {

// These are the expected degrees for written values past the range of long long, which the reader
// clamps toward the value's own sign.
constexpr qlonglong MOST = std::numeric_limits<qlonglong>::max();
constexpr qlonglong LEAST = std::numeric_limits<qlonglong>::min();

}  // namespace

class BoardLineTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a line, its expected kind, and the values as written and as numbers; rows of
    // any kind other than position expect both lists empty.
    void lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<qlonglong>>("degrees");
        QTest::newRow("READY") << QStringLiteral("READY") << Kind::ready << QStringList()
                               << QList<qlonglong>();
        // Only the exact line READY means ready: any extra character makes it another line.
        QTest::newRow("READY with more")
            << QStringLiteral("READY!") << Kind::other << QStringList() << QList<qlonglong>();
        QTest::newRow("ERR") << QStringLiteral("ERR CRC") << Kind::error << QStringList()
                             << QList<qlonglong>();
        // Both ERR rows expect error, so a line only has to begin with ERR, even inside a longer
        // word such as ERROR.
        QTest::newRow("ERR word") << QStringLiteral("ERROR servo 3 stalled") << Kind::error << QStringList()
                                  << QList<qlonglong>();
        QTest::newRow("WARN") << QStringLiteral("WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100")
                              << Kind::warning << QStringList() << QList<qlonglong>();
        QTest::newRow("acknowledgement")
            << QStringLiteral("OK HOME") << Kind::other << QStringList() << QList<qlonglong>();
        // Only the first five values are kept, so 95 is dropped. The text keeps a leading zero and
        // a plus sign as written, while the numbers read 090 as 90 and +91 as 91.
        QTest::newRow("report as written, at most five values")
            << QStringLiteral("POS 090 +91 -3 93 94 95") << Kind::position
            << QStringList{QStringLiteral("090"), QStringLiteral("+91"), QStringLiteral("-3"),
                           QStringLiteral("93"), QStringLiteral("94")}
            << QList<qlonglong>{90, 91, -3, 93, 94};
        QTest::newRow("two values") << QStringLiteral("POS 12 34") << Kind::position
                                    << QStringList{QStringLiteral("12"), QStringLiteral("34")}
                                    << QList<qlonglong>{12, 34};
        // The ideographic space U+3000 and the control U+001E both separate values, just as a
        // blank does.
        QTest::newRow("Unicode white space between values")
            << QStringLiteral("POS 10\u300020\u001E30") << Kind::position
            << QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30")}
            << QList<qlonglong>{10, 20, 30};
        // The exact extremes read as themselves. Twenty digits, or +9223372036854775808 (one above
        // the maximum), clamp to MOST, and the negative twenty-digit value clamps to LEAST.
        QTest::newRow("beyond long long, saturated on the value's side")
            << QStringLiteral(
                   "POS 99999999999999999999 -99999999999999999999 9223372036854775807 "
                   "-9223372036854775808 +9223372036854775808")
            << Kind::position
            << QStringList{QStringLiteral("99999999999999999999"), QStringLiteral("-99999999999999999999"),
                           QStringLiteral("9223372036854775807"), QStringLiteral("-9223372036854775808"),
                           QStringLiteral("+9223372036854775808")}
            << QList<qlonglong>{MOST, LEAST, MOST, LEAST, MOST};
        // A question mark after plain blanks turns the whole line into an unknown position with no
        // angles, even after five values and with trailing blanks.
        QTest::newRow("unknown position") << QStringLiteral("POS 10 20 30 40 50 ?") << Kind::unknown_position
                                          << QStringList() << QList<qlonglong>();
        QTest::newRow("unknown, trailing blanks")
            << QStringLiteral("POS ?  ") << Kind::unknown_position << QStringList() << QList<qlonglong>();
        // After an em space the question mark counts as a sixth value instead, and it is dropped
        // beyond five, so the line stays a position.
        QTest::newRow("question mark after other white space is a sixth value")
            << QStringLiteral("POS 1 2 3 4 5\u2003?") << Kind::position
            << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5")}
            << QList<qlonglong>{1, 2, 3, 4, 5};
        // A question mark before the values, a fraction, a lone sign, a bare POS or POS glued to a
        // value all make the line another kind.
        QTest::newRow("question mark first")
            << QStringLiteral("POS ? 1 2 3 4") << Kind::other << QStringList() << QList<qlonglong>();
        QTest::newRow("not a whole number")
            << QStringLiteral("POS 10 2.5 30") << Kind::other << QStringList() << QList<qlonglong>();
        QTest::newRow("sign alone") << QStringLiteral("POS 10 - 30") << Kind::other << QStringList()
                                    << QList<qlonglong>();
        QTest::newRow("POS alone") << QStringLiteral("POS") << Kind::other << QStringList()
                                   << QList<qlonglong>();
        QTest::newRow("no blank after POS")
            << QStringLiteral("POS10 20") << Kind::other << QStringList() << QList<qlonglong>();
    }
    void lines() {
        QFETCH(QString, line);
        QFETCH(Kind, kind);
        QFETCH(QStringList, texts);
        QFETCH(QList<qlonglong>, degrees);
        // The QString is handed over as UTF-8 bytes. Flattening the angles into two lists then
        // lets a single comparison check each side.
        const BoardLine said = read_board_line(line.toStdString());
        QCOMPARE(said.kind, kind);
        QStringList said_texts;
        QList<qlonglong> said_degrees;
        for (const manipulator_desk::ReportedAngle& angle : said.angles) {
            said_texts.append(QString::fromStdString(angle.text));
            said_degrees.append(angle.degrees);
        }
        QCOMPARE(said_texts, texts);
        QCOMPARE(said_degrees, degrees);
    }

    // Every control character shows as a sign of its own, so that a line never breaks into two
    // nor hides a part; all other text stays as it came.
    void visible_lines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("carriage return") << QByteArray("OK\r> HOME*84") << QByteArray("OK␍> HOME*84");
        // The explicit length of 15 keeps the NUL byte and what follows it. Without it, the array
        // would end at that NUL.
        QTest::newRow("every kind below 32, and DEL")
            << QByteArray("a\0b\tc\nd\x1b[31me\x1f\x7f", 15) << QByteArray("a␀b␉c␊d␛[31me␟␡");
        // C1 controls and the line and paragraph separators U+2028 and U+2029 are written as
        // backslash-u escapes with four lowercase hex digits.
        QTest::newRow("controls 128 to 159 and the separators")
            << QByteArray("\xc2\x80 \xc2\x85 \xc2\x9f \xe2\x80\xa8 \xe2\x80\xa9")
            << QByteArray("\\u0080 \\u0085 \\u009f \\u2028 \\u2029");
        // These sit next to the escaped ranges (U+00A0 after U+009F, U+2027 and U+202A around
        // U+2028/U+2029) and must stay as they are, as must Cyrillic.
        const QByteArray neighbours("\xc2\xa0 \xe2\x80\xa7 \xe2\x80\xaa ~ POS 90 сустав");
        QTest::newRow("their neighbours stay") << neighbours << neighbours;
        // A lead byte cut off by the end of the line passes through as the raw byte.
        QTest::newRow("a cut character at the end") << QByteArray("x\xc2") << QByteArray("x\xc2");
    }
    void visible_lines() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(manipulator_desk::visible_line(line.toStdString())), shown);
    }
};

// The test only needs a core application, with no window.
QTEST_GUILESS_MAIN(BoardLineTest)
#include "board_line_test.moc"
