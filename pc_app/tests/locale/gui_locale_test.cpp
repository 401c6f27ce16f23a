// The desk's text under the C locale of an empty environment, as a service or a bare desktop
// launcher may start it: a script that prints Cyrillic text and writes and reads a file of a
// Cyrillic name with open() and no encoding, saved to and loaded from a Cyrillic file name; the
// UTF-8 character type that the desk's main gives itself; Qt's own texts in Russian, the file
// dialog's list of files included; and numbers that keep their decimal point. Run under `env -i`
// (CMakeLists.txt).

#include <langinfo.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <clocale>

#include "desk_test_main.h"
#include "gui_test_access.h"
#include "qt_locale.h"
#include "utf8_locale.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;
using manipulator_desk::testing::read_bytes;

class GuiLocaleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;
    QTemporaryDir m_dir;

    QPushButton* button(const QString& text) const {
        return testing::button(*testing::frame(*m_desk->gui, 2), text);
    }

private slots:
    void cleanup() { m_desk.reset(); }

    void scripts_and_their_files_are_utf8() {
        // The interpreter starts here, under the C locale whatever the toolkit made of the
        // environment; this test's main leaves out the desk's own switch to UTF-8.
        QVERIFY(std::setlocale(LC_CTYPE, "C"));
        m_desk = std::make_unique<DeskFixture>();
        m_desk->controller->force_connected(true);
        ManipulatorGUI& gui = m_desk->build();
        QPlainTextEdit* editor = testing::code_editor(gui);
        const QString data = m_dir.filePath(QStringLiteral("углы.txt"));
        const QString code = QStringLiteral(
                                 "print('Манипулятор готов')\n"
                                 "with open(r'%1', 'w') as file:\n"
                                 "    file.write('плечо 90\\n')\n"
                                 "with open(r'%1') as file:\n"
                                 "    assert file.read() == 'плечо 90\\n'\n")
                                 .arg(data);
        editor->setPlainText(code);
        const QString script = m_dir.filePath(QStringLiteral("скрипт.py"));
        m_desk->chosen_file = script;
        button(QStringLiteral("Сохранить в файл..."))->click();
        QCOMPARE(read_bytes(script), code.toUtf8() + "\n");
        editor->clear();
        button(QStringLiteral("Открыть из файла..."))->click();
        QCOMPARE(editor->toPlainText(), code);

        button(QStringLiteral("▶ Выполнить"))->click();
        QVERIFY(m_desk->wait_run_end(30000));
        QCOMPARE(testing::log(gui),
                 QStringLiteral("Скрипт сохранён: %1\nСкрипт загружен: %1\nСкрипт выполнен.\n").arg(script));
        QCOMPARE(read_bytes(data), QStringLiteral("плечо 90\n").toUtf8());
    }

    void the_desks_character_type_is_utf8_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("character_type");  // the variable LC_CTYPE afterwards; empty: unset
        QTest::addColumn<QByteArray>("numeric");         // the locale of LC_NUMERIC afterwards
        QTest::newRow("empty") << QStringList{} << QByteArray("C.UTF-8") << QByteArray("C");
        QTest::newRow("UTF-8 already")
            << QStringList{QStringLiteral("LANG=C.UTF-8")} << QByteArray() << QByteArray("C.UTF-8");
        QTest::newRow("only the character type")
            << QStringList{QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_CTYPE=POSIX")}
            << QByteArray("C.UTF-8") << QByteArray("C.UTF-8");
        QTest::newRow("LC_ALL over LANG")
            << QStringList{QStringLiteral("LC_ALL=C"), QStringLiteral("LANG=C.UTF-8")}
            << QByteArray("C.UTF-8") << QByteArray("C");
    }
    void the_desks_character_type_is_utf8() {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, character_type);
        QFETCH(QByteArray, numeric);
        for (const char* variable : {"LANG", "LC_ALL", "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY",
                                     "LC_NUMERIC", "LC_TIME", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                                     "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
            qunsetenv(variable);
        for (const QString& assignment : environment)
            qputenv(assignment.section(QLatin1Char('='), 0, 0).toUtf8().constData(),
                    assignment.section(QLatin1Char('='), 1).toUtf8());

        use_utf8_character_type();
        // What the toolkit's start does with the locale.
        QVERIFY(std::setlocale(LC_ALL, ""));
        QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("UTF-8"));
        QCOMPARE(qgetenv("LC_CTYPE"), character_type);
        QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), numeric);
    }

    // The system's locale here is C, whose language is English.
    void qt_own_texts_are_russian() {
        QVERIFY(use_russian_in_qt(*QCoreApplication::instance()));
        // Qt's own dialog, as the desktop gives it where it has no dialog of its own.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Save)->text(), QStringLiteral("&Сохранить"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Открыть"));
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>()) labels.append(label->text());
        QVERIFY2(labels.contains(QStringLiteral("&Имя файла:")), qPrintable(labels.join(u'|')));

        // The standard menu of a text field.
        QLineEdit field;
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList actions;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator()) actions.append(action->text().section(u'\t', 0, 0));
        QCOMPARE(actions, (QStringList{QStringLiteral("&Отменить действие"),
                                       QStringLiteral("&Повторить действие"), QStringLiteral("&Вырезать"),
                                       QStringLiteral("&Копировать"), QStringLiteral("В&ставить"),
                                       QStringLiteral("Удалить"), QStringLiteral("Выделить всё")}));
    }

    // The desk's file dialog lists a folder's files in Russian too: their sizes, dates and types,
    // which Qt writes in the system's locale, and the kinds of entry that Qt's Russian texts lack.
    void file_dialog_lists_files_in_russian() {
        QVERIFY(use_russian_in_qt(*QCoreApplication::instance()));
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
        testing::write_bytes(dir.filePath(QStringLiteral("программа.json")), QByteArray(1160, ' '));
        testing::write_bytes(dir.filePath(QStringLiteral("скрипт.py")), "print(1)\n\n\n\n");
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        auto date = [&](const QString& name) {
            return russian.toString(QFileInfo(dir.filePath(name)).lastModified(), QLocale::ShortFormat);
        };
        const QList<QStringList> expected{
            {QStringLiteral("папка"), QString(), QStringLiteral("Папка"), date(QStringLiteral("папка"))},
            {QStringLiteral("программа.json"), QStringLiteral("1,13 кБ"), QStringLiteral("Документ JSON"),
             date(QStringLiteral("программа.json"))},
            {QStringLiteral("скрипт.py"), QStringLiteral("12 байт"), QStringLiteral("Сценарий Python"),
             date(QStringLiteral("скрипт.py"))},
        };

        QList<QStringList> listed;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            const auto close = qScopeGuard([&] {
                if (dialog) dialog->reject();
            });
            QVERIFY(dialog);
            dialog->setDirectory(dir.path());
            dialog->setViewMode(QFileDialog::Detail);
            const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(view);
            auto rows = [&] {
                QList<QStringList> texts;
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                    QStringList columns;
                    for (int column = 0; column < 4; ++column)
                        columns.append(
                            view->model()->index(row, column, view->rootIndex()).data().toString());
                    texts.append(columns);
                }
                return texts;
            };
            // The folder is read in the background.
            QTRY_COMPARE_WITH_TIMEOUT(rows(), expected, testing::EFFECT_TIMEOUT_MS);
            listed = rows();
        });
        choose_file_in_dialog(nullptr, {false, {{QStringLiteral("Все файлы"), QStringLiteral("*")}}, {}});
        QCOMPARE(listed, expected);
        // Also shown by the dialogs: the file-system root, and a name that is none of the others.
        QFileIconProvider kinds;
        QCOMPARE(kinds.type(QFileInfo(QStringLiteral("/"))), QStringLiteral("Диск"));
        QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Unknown"),
                 QStringLiteral("Неизвестный"));
    }

    // Numbers that the desk shows keep their decimal point under the Russian locale, which writes
    // a comma.
    void numbers_keep_their_decimal_point() {
        QVERIFY(use_russian_in_qt(*QCoreApplication::instance()));
        QCOMPARE(QLocale().toString(0.5), QStringLiteral("0,5"));
        m_desk = std::make_unique<DeskFixture>();
        ManipulatorGUI& gui = m_desk->build();
        GuiTestAccess::set_program(gui, {manipulator_sdk::Wait{manipulator_sdk::Number(0.5)}});
        QCOMPARE(testing::program_entries(gui), QStringList{QStringLiteral("Wait(seconds=0.5)")});
    }
};

DESK_TEST_MAIN(GuiLocaleTest)
#include "gui_locale_test.moc"
