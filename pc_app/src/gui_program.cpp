// Programming mode: the script editor with its example, and Python scripts run on the run thread
// against the `arm` object; script files.

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui.h"
#include "manipulator_sdk/script_api.h"
#include "script_runner.h"
#include "text_area.h"
#include "text_files.h"

namespace manipulator_desk {

namespace {

const FileType PYTHON_FILE_TYPE{QStringLiteral("Python"), QStringLiteral("*.py")};
// Every file: "*" is what matches every name here, also one without a dot.
const FileType ALL_FILES_TYPE{QStringLiteral("Все файлы"), QStringLiteral("*")};

// The editor's whole text with one line feed appended, as runs and saves take it. The document
// keeps paragraph separators where the text had line feeds.
QString script_text(const QPlainTextEdit* editor) {
    return editor->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')) +
           QLatin1Char('\n');
}

}  // namespace

void ManipulatorGUI::build_program_frame(QWidget* frame) {
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(new QLabel(QStringLiteral("Код на Python (объект arm — см. подсказку ниже):")), 0,
                   Qt::AlignLeft);

    box->addSpacing(4);
    m_code_text = new TextArea(12);
    m_code_text->setObjectName(QStringLiteral("code_editor"));
    m_code_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_code_text->setUndoRedoEnabled(true);
    m_code_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_code_text->setWordWrapMode(QTextOption::WrapAnywhere);
    m_code_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_code_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->addWidget(m_code_text, 1);
    box->addSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto add_button = [&](const QString& text, const std::function<void()>& press, int margin) {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, press);
        row->addSpacing(margin);
        row->addWidget(button);
        row->addSpacing(margin);
    };
    add_button(
        QStringLiteral("▶ Выполнить"), [this] { run_command("run button", &ManipulatorGUI::run_script); }, 0);
    add_button(
        QStringLiteral("Сохранить в файл..."),
        [this] { run_file_command("script save", &ManipulatorGUI::script_save); }, 4);
    add_button(
        QStringLiteral("Открыть из файла..."),
        [this] { run_file_command("script load", &ManipulatorGUI::script_load); }, 4);
    row->addStretch(1);
    box->addLayout(row);

    // Not an edit that the student can undo: setting the text clears the history.
    m_code_text->setPlainText(QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
    add_editing_menu(m_code_text, true, CODE_SNIPPETS);
}

void ManipulatorGUI::run_script() {
    // The run executes this copy: editing or opening a file meanwhile changes only the editor.
    start_run(
        QStringLiteral("Уже что-то выполняется"), "script run",
        [code = script_text(m_code_text).toStdString()](
            manipulator_sdk::ProgramPlayer& player, manipulator_sdk::Event& stop,
            manipulator_sdk::LineQueue& outcomes, const std::shared_ptr<const RunGate>& gate) {
            // This run's script object. The script shares it and may hand it to threads of its
            // own, which the run leaves behind, so it acts for this run only. Once the run is
            // stopped its every call raises, in whichever thread, so that the script's threads
            // end too and a script that waits for them (join) ends with them.
            const auto arm =
                std::make_shared<manipulator_sdk::ScriptAPI>(player, [gate] { return gate->is_closed(); });
            std::optional<std::string> outcome;
            try {
                outcome = run_python_script(code, arm, stop);
            } catch (const std::exception& e) {
                report_failure("script run", e.what());
            } catch (...) {
                report_failure("script run", "unknown error");
            }
            // Nothing moves the arm after the run: later calls are refused, and one that a
            // thread of the script has in progress is cut short as by a stop and waited for.
            if (arm->end()) stop.set();
            arm->wait_for_calls();
            if (outcome) outcomes.put(*outcome);
        },
        start_python);
}

bool ManipulatorGUI::script_save() {
    const QString path = m_services.choose_file(this, {true, {PYTHON_FILE_TYPE}, QStringLiteral("py")});
    if (path.isEmpty()) return false;
    save_file(path, script_text(m_code_text).toStdString());
    log(QStringLiteral("Скрипт сохранён: %1").arg(path));
    return true;
}

bool ManipulatorGUI::script_load() {
    const QString path = m_services.choose_file(this, {false, {PYTHON_FILE_TYPE, ALL_FILES_TYPE}, {}});
    if (path.isEmpty()) return false;
    // Read whole before the editor is touched; a byte-order mark stays, as a character.
    const std::string bytes = read_utf8_file(path);
    QString text = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)
                       .decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Saving appends one line feed to the editor's text; the file's last one is dropped here, so
    // that opening a saved script and saving it again gives back the same file.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    QTextCursor cursor(m_code_text->document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.insertText(text);
    log(QStringLiteral("Скрипт загружен: %1").arg(path));
    return true;
}

}  // namespace manipulator_desk
