// Teach mode: the program list and its buttons, teaching by capture, program files, program
// runs on the run thread, and the block editor's launch.

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "gui.h"
#include "paths.h"
#include "text_area.h"
#include "text_files.h"

namespace manipulator_desk {

namespace {

// This file type is the one filter used by both the save and the load dialog: files matching
// "*.json".
const FileType PROGRAM_FILE_TYPE{QStringLiteral("Программа JSON"), QStringLiteral("*.json")};

}  // namespace

// Lays out the hint, the program list and two rows of buttons. Every button goes through
// run_command or run_file_command with a short step name and the member to call.
void ManipulatorGUI::build_auto_frame(QWidget* frame) {
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* hint =
        new QLabel(QStringLiteral("Автоматический режим — воспроизводит список шагов ниже.\n"
                                  "Обучение — жми «Запомнить точку», подвигав ползунки в Ручном режиме."));
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    box->addWidget(hint, 0, Qt::AlignLeft);

    box->addSpacing(4);
    m_program_listbox = new LinesList(8);
    m_program_listbox->setObjectName(QStringLiteral("program_list"));
    // The list draws straight from m_program. Each append, remove or replace on the model shows up
    // in the list without further calls.
    m_program_listbox->setModel(m_program);
    m_program_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    m_program_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every entry is one line of the same font: the list need not measure each entry's text.
    m_program_listbox->setUniformItemSizes(true);
    // Stretch factor 1 gives the list all spare height, while the hint and the button rows keep
    // their natural size.
    box->addWidget(m_program_listbox, 1);
    box->addSpacing(4);

    struct Button {
        QString text;
        std::function<void()> press;
    };
    // Each row ends in a stretch so its buttons stay packed at the left. The connections use
    // `this` as context, so they last only as long as the window.
    auto add_row = [&](std::initializer_list<Button> buttons) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(4);
        for (const Button& entry : buttons) {
            auto* button = new QPushButton(entry.text);
            connect(button, &QPushButton::clicked, this, entry.press);
            row->addWidget(button);
        }
        row->addStretch(1);
        box->addLayout(row);
    };
    // Wraps a void member. file_command does the same for the bool members, which return false
    // when the dialog is left without a file.
    auto command = [this](const char* step, void (ManipulatorGUI::*run)()) {
        return [this, step, run] { run_command(step, run); };
    };
    auto file_command = [this](const char* step, bool (ManipulatorGUI::*run)()) {
        return [this, step, run] { run_file_command(step, run); };
    };
    add_row({{QStringLiteral("Запомнить точку"), command("capture button", &ManipulatorGUI::teach_capture)},
             {QStringLiteral("Удалить выбранное"),
              command("remove button", &ManipulatorGUI::program_remove_selected)},
             {QStringLiteral("Очистить"), command("clear button", &ManipulatorGUI::program_clear)}});
    add_row(
        {{QStringLiteral("▶ Воспроизвести"), command("play button", &ManipulatorGUI::program_play)},
         {QStringLiteral("Сохранить в файл..."), file_command("program save", &ManipulatorGUI::program_save)},
         {QStringLiteral("Загрузить из файла..."),
          file_command("program load", &ManipulatorGUI::program_load)},
         {QStringLiteral("Открыть Blockly-редактор"),
          command("block editor", &ManipulatorGUI::open_blockly)}});
}

void ManipulatorGUI::teach_capture() {
    m_program->append(manipulator_sdk::MoveJoint{current_slider_angles(), false});
    // After the new step is added, no row is selected, so "remove selected" deletes nothing until
    // the user picks a row again.
    m_program_listbox->clearSelection();
}

void ManipulatorGUI::program_remove_selected() {
    std::vector<int> rows;
    for (const QModelIndex& index : m_program_listbox->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    // Rows are removed from the highest down so that earlier removals do not shift rows still
    // waiting. With rows 2 and 5, removing 5 first and then 2 hits the right steps. Removing 2
    // first would make the old row 6 the new row 5.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) m_program->remove(row);
    m_program_listbox->clearSelection();
}

// Replacing with an empty program resets the model, and the list drops every row at once.
void ManipulatorGUI::program_clear() { m_program->replace({}); }

bool ManipulatorGUI::program_save() {
    const QString path = m_services.choose_file(this, {true, {PROGRAM_FILE_TYPE}, QStringLiteral("json")});
    // An empty path means no file was chosen: nothing is written and false is returned.
    if (path.isEmpty()) return false;
    save_file(path, manipulator_sdk::program_to_json(m_program->program()));
    log(QStringLiteral("Программа сохранена: %1").arg(path));
    return true;
}

bool ManipulatorGUI::program_load() {
    const QString path = m_services.choose_file(this, {false, {PROGRAM_FILE_TYPE}, {}});
    if (path.isEmpty()) return false;
    const std::string text = read_utf8_file(path);
    manipulator_sdk::Program loaded;
    try {
        // If parsing throws, the error is thrown again with the path in front, as in
        // "/home/u/p.json: <parser text>". m_program is untouched, because `loaded` never reaches
        // it.
        loaded = manipulator_sdk::program_from_json(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(path.toStdString() + ": " + e.what());
    }
    // Replaced only by a file read whole.
    m_program->replace(std::move(loaded));
    log(QStringLiteral("Программа загружена: %1").arg(path));
    return true;
}

void ManipulatorGUI::program_play() {
    // The run plays its own copy: teaching, removing or loading meanwhile leaves it alone.
    start_run(QStringLiteral("Программа уже выполняется"), "program run",
              [copy = m_program->program()](
                  manipulator_sdk::ProgramPlayer& player, manipulator_sdk::Event& /*stop*/,
                  manipulator_sdk::LineQueue& outcomes, const std::shared_ptr<const RunGate>&) {
                  try {
                      player.run(copy);
                      outcomes.put("Программа выполнена.");
                  } catch (const manipulator_sdk::RunStopped&) {
                      // A command that the stop refused: the run ends as any stopped run does.
                      outcomes.put("Программа выполнена.");
                  } catch (const std::exception& e) {
                      outcomes.put(std::string("Ошибка выполнения программы: ") + e.what());
                  }
              });
}

void ManipulatorGUI::open_blockly() {
    // This is base_dir() followed by "/blockly/index.html", neither made absolute nor checked
    // beforehand.
    const QFileInfo page(resource({QStringLiteral("blockly"), QStringLiteral("index.html")}));
    if (!page.exists()) {
        // A missing page only sets the status text. No browser is asked to open anything, and
        // nothing is logged.
        m_status_label->setText(QStringLiteral("Не найден %1").arg(page.absoluteFilePath()));
        return;
    }
    // Whether a browser could be started is not looked at: the note is written in any case.
    m_services.open_url(QUrl::fromLocalFile(page.canonicalFilePath()));
    log(
        QStringLiteral("Blockly-редактор открыт в браузере. Собери программу, экспортируй .json и "
                       "загрузи его кнопкой 'Загрузить из файла...' выше."));
}

// When the session starts the run, it returns no refusal and the status text stays as it is. Only
// a missing controller gets its own message. Every other refusal shows the caller's busy_text.
// before_start is passed through unchanged.
void ManipulatorGUI::start_run(const QString& busy_text, const char* step, DeskSession::RunBody body,
                               const std::function<void()>& before_start) {
    const std::optional<RunRefusal> refusal = m_session.start_run(step, std::move(body), before_start);
    if (!refusal) return;
    m_status_label->setText(*refusal == RunRefusal::no_controller
                                ? QStringLiteral("Подключитесь к Arduino или откройте 3D-эмулятор")
                                : busy_text);
}

}  // namespace manipulator_desk
