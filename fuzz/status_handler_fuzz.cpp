// The desk's status handler, fed as the incoming poll feeds it: bytes from the port cut at each
// line feed (the tail without one is a line cut short by a pause), decoded and stripped as the
// controller's reader does, empty lines dropped. One window on the offscreen platform, with no
// board, serves every input. For each line the board-line reader says what this harness's own
// reading of the line says, with the values of a report as written and their exact values; after
// the line the panel and the sliders show exactly what the line asks for: a valid report its
// values, a report of an unknown position "?" in every cell, anything else no change of cells or
// sliders. Each input ends with two reports that must still be shown, which also puts the window
// back where every input starts.

#include <QApplication>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_line.h"
#include "fuzz_check.h"
#include "gui_test_access.h"
#include "line_decoding.h"
#include "manipulator_sdk/number.h"

namespace desk = manipulator_desk;
namespace msdk = manipulator_sdk;
using desk::GuiTestAccess;

namespace {

constexpr int JOINT_COUNT = static_cast<int>(desk::JOINTS.size());
// The window's clock stands still, far from zero like a monotonic clock.
constexpr double NOW = 1000.0;

const QString UNKNOWN_TEXT = QStringLiteral("Положение неизвестно — нажмите «Домой»");
const QString READY_TEXT = QStringLiteral("Готово");
const QString REBOOT_TEXT = QStringLiteral("Готово (плата перезагрузилась)");

// What the panel and the manual frame show.
struct View {
    QString ready;
    QString error;
    std::array<QString, desk::JOINTS.size()> cells;
    std::array<int, desk::JOINTS.size()> sliders{};
    std::array<QString, desk::JOINTS.size()> labels;
};

View read_view(const desk::ManipulatorGUI& gui) {
    View view{desk::testing::ready(gui), desk::testing::error_field(gui), {}, {}, {}};
    for (int j = 0; j < JOINT_COUNT; ++j) {
        const auto k = static_cast<std::size_t>(j);
        view.cells[k] = desk::testing::angle_cell(gui, j);
        view.sliders[k] = desk::testing::slider(gui, j)->value();
        view.labels[k] = desk::testing::angle_label(gui, j);
    }
    return view;
}

QString describe(const View& view) {
    QStringList parts{QStringLiteral("ready=") + view.ready, QStringLiteral("error=") + view.error};
    for (std::size_t j = 0; j < view.cells.size(); ++j) {
        parts.append(QStringLiteral("joint %1: cell=%2 slider=%3 label=%4")
                         .arg(j)
                         .arg(view.cells[j])
                         .arg(view.sliders[j])
                         .arg(view.labels[j]));
    }
    return parts.join(QLatin1Char('\n'));
}

// An optional sign and ASCII digits.
bool is_whole_number(const QString& text) {
    qsizetype i = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
    }
    return true;
}

// White space is what the controller's reader strips from the ends of a line; the board's
// reports are split at the same characters everywhere.
bool is_blank(char32_t c) {
    static const std::vector<bool> blank = [] {
        std::vector<bool> table(0x110000);
        for (char32_t cp = 0; cp < table.size(); ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            const QByteArray utf8 = QString::fromUcs4(&cp, 1).toUtf8();
            table[cp] =
                msdk::decode_line(std::string_view(utf8.constData(), std::size_t(utf8.size()))).empty();
        }
        return table;
    }();
    return c < blank.size() && blank[c];
}

// The blank-separated words of `text`.
QStringList words_of(const QString& text) {
    QStringList words;
    QString word;
    for (const char32_t c : text.toUcs4()) {
        if (!is_blank(c)) {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            words.append(std::exchange(word, {}));
        }
    }
    if (!word.isEmpty()) words.append(word);
    return words;
}

// Whether `value` is the whole number `text` (a sign and ASCII digits), or, for a number beyond
// the range of long long, the end of that range on its side. Compared as decimal digits.
bool is_value_of(long long value, const std::string& text) {
    const bool negative = text.front() == '-';
    std::string digits = text.substr(text.front() == '+' || negative ? 1 : 0);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::string exact = (negative && digits != "0" ? "-" : "") + digits;
    if (std::to_string(value) == exact) return true;
    const long long end =
        negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    const std::string end_digits = std::to_string(end).substr(negative ? 1 : 0);
    const bool beyond =
        digits.size() > end_digits.size() || (digits.size() == end_digits.size() && digits > end_digits);
    return beyond && value == end;
}

// How the status handler is to take a line.
enum class Kind { other, ready, error, warning, unknown_position, not_whole, report };

struct Reading {
    Kind kind = Kind::other;
    // The values of a report, at most one per joint.
    QStringList values;
};

Reading read_line(const QString& line) {
    if (line.startsWith(QStringLiteral("ERR"))) return {Kind::error, {}};
    if (line.startsWith(QStringLiteral("WARN"))) return {Kind::warning, {}};
    if (line == QStringLiteral("READY")) return {Kind::ready, {}};
    if (!line.startsWith(QStringLiteral("POS "))) return {};
    // The reader has stripped the line, so no trailing blanks are left to remove.
    if (line.endsWith(QStringLiteral(" ?"))) return {Kind::unknown_position, {}};
    const QStringList values = words_of(line.mid(3)).mid(0, JOINT_COUNT);
    const bool whole = std::all_of(values.begin(), values.end(), is_whole_number);
    return {whole ? Kind::report : Kind::not_whole, values};
}

// The board-line reader's kind for each of the harness's.
desk::BoardLine::Kind reader_kind(Kind kind) {
    using Said = desk::BoardLine::Kind;
    switch (kind) {
        case Kind::ready:
            return Said::ready;
        case Kind::error:
            return Said::error;
        case Kind::warning:
            return Said::warning;
        case Kind::unknown_position:
            return Said::unknown_position;
        case Kind::report:
            return Said::position;
        case Kind::not_whole:
        case Kind::other:
            break;
    }
    return Said::other;
}

// What the window must show after `line`, given what it showed before and what the reader
// said of the line (which has been found to agree with `reading`).
View expected_view(const desk::ManipulatorGUI& gui, const QString& line, const Reading& reading,
                   const desk::BoardLine& said, const View& before) {
    View after = before;
    switch (reading.kind) {
        case Kind::error:
        case Kind::warning:
            // Its control characters shown by visible signs, on one line.
            after.error = QString::fromStdString(desk::visible_line(line.toStdString()));
            break;
        case Kind::ready:
            after.ready = REBOOT_TEXT;
            break;
        case Kind::other:
            break;
        case Kind::unknown_position:
            after.ready = UNKNOWN_TEXT;
            after.cells.fill(QStringLiteral("?"));
            break;
        case Kind::not_whole:
            break;
        case Kind::report:
            after.ready = READY_TEXT;
            for (qsizetype j = 0; j < reading.values.size(); ++j) {
                const auto k = static_cast<std::size_t>(j);
                after.cells[k] = reading.values[j];
                const long long angle = said.angles[k].degrees;
                const bool guarded =
                    NOW - GuiTestAccess::last_sent(gui, int(j)) < desk::RECENT_COMMAND_GUARD_S;
                const bool shown =
                    msdk::round_half_even(double(before.sliders[k]) / desk::SLIDER_SCALE) == angle;
                if (guarded || shown) continue;
                after.sliders[k] =
                    int(std::clamp<long long>(angle, 0, desk::SLIDER_MAX_DEG)) * desk::SLIDER_SCALE;
                after.labels[k] = QString::number(angle);
            }
            break;
    }
    return after;
}

std::string to_bytes(const QString& text) { return text.toStdString(); }

// One line and what the window showed around it, for the checks' failure reports.
struct Outcome {
    const std::string& line;
    const View& before;
    const View& after;

    // Aborts with `what`, the line and the views unless `ok`; the report is only made on failure.
    void require(bool ok, std::string_view what, const View* expected = nullptr) const {
        if (ok) return;
        std::string story =
            line + "\nbefore:\n" + to_bytes(describe(before)) + "\nafter:\n" + to_bytes(describe(after));
        if (expected) story += "\nexpected:\n" + to_bytes(describe(*expected));
        msdk::fuzz::require(false, what, story);
    }
};

// The board-line reader says what the harness reads: the same kind, and for a report the same
// values as written, each with its exact value.
void check_reader(const Outcome& outcome, const Reading& reading, const desk::BoardLine& said) {
    outcome.require(said.kind == reader_kind(reading.kind), "the reader takes the line as the harness does");
    if (reading.kind != Kind::report) {
        outcome.require(said.angles.empty(), "only a position report gives angles");
        return;
    }
    outcome.require(said.angles.size() == std::size_t(reading.values.size()),
                    "the reader gives one angle per value, at most one per joint");
    for (std::size_t j = 0; j < said.angles.size(); ++j) {
        const desk::ReportedAngle& angle = said.angles[j];
        outcome.require(QString::fromStdString(angle.text) == reading.values[qsizetype(j)],
                        "the reader keeps a value as written");
        outcome.require(is_value_of(angle.degrees, angle.text),
                        "the reader's angle is the value's number, saturated beyond a long long");
    }
}

// The library's reading of a report (its values must fit an int) agrees with the panel's.
void check_library_agrees(const Outcome& outcome, const Reading& reading, const desk::BoardLine& said) {
    const auto angles = msdk::parse_position_report(outcome.line);
    if (reading.kind == Kind::not_whole) {
        outcome.require(!angles, "a report that the panel ignores gives the library no position");
        return;
    }
    std::vector<int> expected;
    for (const desk::ReportedAngle& angle : said.angles) {
        if (angle.degrees < std::numeric_limits<int>::min() ||
            angle.degrees > std::numeric_limits<int>::max())
            return;
        expected.push_back(int(angle.degrees));
    }
    outcome.require(angles == expected, "the library reads the values that the panel shows");
}

// Hands one decoded line to the handler and checks the outcome.
void check_line(desk::ManipulatorGUI& gui, const std::string& decoded) {
    const QString line = QString::fromStdString(decoded);
    const View before = read_view(gui);
    GuiTestAccess::handle_status_line(gui, line);
    const View after = read_view(gui);
    const Outcome outcome{decoded, before, after};

    for (std::size_t j = 0; j < after.cells.size(); ++j) {
        outcome.require(is_whole_number(after.cells[j]) || after.cells[j] == QStringLiteral("?") ||
                            after.cells[j] == before.cells[j],
                        "an angle cell shows a whole number, \"?\" or what it showed");
    }
    const Reading reading = read_line(line);
    if (reading.kind != Kind::report) {
        outcome.require(after.sliders == before.sliders && after.labels == before.labels,
                        "a line that is no position report moves no slider");
    }
    // What the handler reads: the line as the window hands it on.
    const desk::BoardLine said = desk::read_board_line(line.toStdString());
    check_reader(outcome, reading, said);
    if (reading.kind == Kind::report || reading.kind == Kind::not_whole)
        check_library_agrees(outcome, reading, said);

    const View expected = expected_view(gui, line, reading, said, before);
    outcome.require(after.cells == expected.cells, "the angle cells show what the line asks for", &expected);
    outcome.require(after.sliders == expected.sliders && after.labels == expected.labels,
                    "the sliders follow a report, unless guarded or already there", &expected);
    outcome.require(after.ready == expected.ready && after.error == expected.error,
                    "the readiness and last-error fields show what the line asks for", &expected);
}

desk::ManipulatorGUI* g_gui = nullptr;

// Reports in 0..180 that move every slider: the window is still usable, and it is back at
// the start of the next input.
void check_still_usable(desk::ManipulatorGUI& gui) {
    for (const char* probe : {"POS 12 23 34 45 56", "POS 11 22 33 44 55"}) check_line(gui, probe);
}

}  // namespace

// Fontconfig, which Qt's font database starts on the first text layout, keeps its
// configuration to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
    // No display: the window is built and fed, never shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qt_argc = 1;
    static char* qt_argv[] = {(*argv)[0], nullptr};
    // The application and the window live until the process ends.
    new QApplication(qt_argc, qt_argv);
    desk::DeskServices services;
    // The production controller, never connected; no ports listed; a clock that stands still.
    services.list_ports = [] { return QList<desk::PortRecord>(); };
    services.clock = [] { return NOW; };
    g_gui = new desk::ManipulatorGUI(std::move(services));
    check_still_usable(*g_gui);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start < stream.size();) {
        const auto feed = stream.find('\n', start);
        const std::size_t next = feed == std::string_view::npos ? stream.size() : feed + 1;
        const std::string line = msdk::decode_line(stream.substr(start, next - start));
        if (!line.empty()) check_line(*g_gui, line);
        start = next;
    }
    check_still_usable(*g_gui);
    return 0;
}
