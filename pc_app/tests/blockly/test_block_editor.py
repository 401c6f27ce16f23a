"""The block editor page in a real browser: programs built from its blocks, saved by its button and
read back by the library; program files opened into blocks; files that are no program refused;
what the student types into a field checked."""

import json
import pathlib
import random

import pytest

from headless_chromium import HeadlessChromium
from manipulator_sdk import program_from_json, program_to_json

PC_APP = pathlib.Path(__file__).resolve().parents[2]
PAGE_URL = (PC_APP / "blockly" / "index.html").as_uri()
EXAMPLE = PC_APP / "examples" / "pick-and-place.json"
MESSAGE = "document.getElementById('message')"
SAVE = "document.getElementById('save').click()"
# A browser without a save dialog: the page then downloads the file. (Headless Chromium has the
# dialog but closes it unanswered.)
SAVE_AS_DOWNLOAD = "window.showSaveFilePicker = undefined; " + SAVE
START_PLACE = "BlockEditor.workspace.getBlocksByType('program_start', false)[0].getRelativeToSurfaceXY()"
STORAGE_KEY = "manipulator_sdk.blockly.workspace"
STORED = f"localStorage.getItem('{STORAGE_KEY}')"


@pytest.fixture(scope="module")
def browser():
    chromium = HeadlessChromium()
    yield chromium
    chromium.close()


@pytest.fixture
def page(browser):
    """The page, freshly loaded with nothing kept from an earlier test."""
    browser.open(PAGE_URL)
    browser.evaluate("localStorage.clear(); BlockEditor.showSteps([]); " + MESSAGE + ".textContent = ''")
    return browser


def open_file(page, path):
    """Opens a file with the page's "Открыть программу" and returns the message it shows."""
    page.evaluate(MESSAGE + ".textContent = ''")
    page.set_input_files("#open-file", [path])
    page.wait_for(MESSAGE + ".textContent")
    return page.evaluate(MESSAGE + ".textContent"), page.evaluate(MESSAGE + ".classList.contains('error')")


def save(page, tmp_path):
    """The text that the page's "Сохранить программу" downloads."""
    name, data = page.download(tmp_path, SAVE_AS_DOWNLOAD)
    assert name == "program.json"
    return data.decode("utf-8")


# Blocks as a student fills them in, with the texts typed into their fields, and the step that
# the desk reads from the saved file.
STUDENT_BLOCKS = [
    ("move_joint", {"J0": "0", "J1": "45,5", "J2": "180.0", "J3": "90", "J4": "180", "BLEND": "TRUE"},
     "MoveJoint(angles={0: 0, 1: 45.5, 2: 180.0, 3: 90, 4: 180}, blend=True)"),
    ("move_ptp", {"X": "130", "Y": "-0.0", "Z": "1e2", "PHI": "165"},
     "MovePTP(x=130, y=-0.0, z=100.0, phi=165)"),
    ("move_line", {"X": "+120", "Y": "0.1", "Z": "30", "PHI": "90.25", "STEP": "1e-5"},
     "MoveLine(x=120, y=0.1, z=30, phi=90.25, step=1e-05)"),
    ("gripper", {"ANGLE": "60"}, "Gripper(angle=60)"),
    ("wait", {"SECONDS": "0"}, "Wait(seconds=0)"),
    ("wait", {"SECONDS": "2.50"}, "Wait(seconds=2.5)"),
    ("move_line", {}, "MoveLine(x=140, y=-40, z=30, phi=180.0, step=5.0)"),
]


def test_blocks_saved_as_the_desk_reads_and_writes_them(page, tmp_path):
    page.evaluate("""(blocks => {
        const workspace = BlockEditor.workspace;
        let last = workspace.getBlocksByType('program_start', false)[0];
        for (const [type, fields] of blocks) {
          const block = workspace.newBlock(type);
          for (const [name, text] of Object.entries(fields)) block.setFieldValue(text, name);
          block.initSvg();
          block.render();
          last.nextConnection.connect(block.previousConnection);
          last = block;
        }
        // A block left beside the program is no part of it.
        workspace.newBlock('gripper').initSvg();
      })(%s)""" % json.dumps([[block, fields] for block, fields, _ in STUDENT_BLOCKS]))

    text = save(page, tmp_path)
    program = program_from_json(text)
    assert [repr(step) for step in program] == [step for _, _, step in STUDENT_BLOCKS]
    assert text == program_to_json(program)
    assert "не попали" in page.evaluate(MESSAGE + ".textContent")


def test_example_opens_into_blocks_and_saves_unchanged_after_a_reload(page, tmp_path):
    message, is_error = open_file(page, EXAMPLE)
    assert not is_error and "13 шагов" in message
    assert save(page, tmp_path) == EXAMPLE.read_text(encoding="utf-8")
    # Where the start block always stands: the blocks it replaced did not push it aside.
    assert page.evaluate(START_PLACE) == {"x": 20, "y": 20}

    # The workspace outlives the visit: the next visit shows the same program, also where the page's
    # earlier version stored it, as Blockly's own state.
    for stored in (STORED, "JSON.stringify(Blockly.serialization.workspaces.save(BlockEditor.workspace))"):
        page.evaluate(f"localStorage.setItem('{STORAGE_KEY}', {stored})")
        page.open(PAGE_URL)
        assert save(page, tmp_path) == EXAMPLE.read_text(encoding="utf-8")
        assert page.evaluate(START_PLACE) == {"x": 20, "y": 20}


def test_saved_file_of_no_steps_is_the_empty_program(page, tmp_path):
    assert save(page, tmp_path) == "[]"


EXAMPLE_TEXT = EXAMPLE.read_text(encoding="utf-8")
STEP = '{"seconds": 1, "type": "Wait"}'


@pytest.mark.parametrize("content, reason", [
    ((PC_APP.parent / "manipulator_sdk" / "calibration.json").read_bytes(), "список шагов"),
    (b"steps: Wait 1", "не в формате JSON"),
    (b"[" + STEP.encode() + b",]", "не в формате JSON"),
    (b"[1, 2]", "шаг 1"),
    ("\ufeff" + EXAMPLE_TEXT, "BOM"),
    (EXAMPLE_TEXT.encode("utf-16"), "UTF-8"),
    ('[{"seconds": 1, "type": "wait"}]', "неизвестный тип"),
    ('[{"type": "MovePTP", "x": 1, "y": 2}]', "z: значение не задано"),
    ('[{"type": "Gripper", "angle": 60, "speed": 1}]', "лишний ключ «speed»"),
    ('[{"type": "Gripper", "angle": "60"}]', "ожидалось число"),
    ('[{"type": "MoveJoint", "angles": {"0": 1, "1": 2, "2": 3, "3": 4, "4": 5}, "blend": 0}]',
     "ожидалось true или false"),
    ('[{"type": "MoveJoint", "angles": {"1": 90, "0": 90, "2": 90, "3": 90, "4": 90}}]', "0–4"),
    ('[{"type": "MoveJoint", "angles": {"0": 90, "1": 90, "2": 181, "3": 90, "4": 90}}]', "от 0 до 180"),
    ('[{"type": "Wait", "seconds": -1}]', "не меньше 0"),
    ('[{"type": "Wait", "seconds": 1e400}]', "seconds = 1e400: число слишком велико"),
    ('[{"type": "Gripper", "angle": -Infinity}]', "angle = -Infinity: бесконечность недопустима"),
    ('[{"type": "MoveLine", "x": 1, "y": 2, "z": 3, "step": 0}]', "больше 0"),
    ('[{"type": "MovePTP", "x": NaN, "y": 2, "z": 3}]', "x = NaN"),
])
def test_file_that_is_no_program_of_the_blocks_is_refused(page, tmp_path, content, reason):
    open_file(page, EXAMPLE)
    path = tmp_path / "file.json"
    if isinstance(content, str):
        content = content.encode("utf-8")
    path.write_bytes(content)

    message, is_error = open_file(page, path)

    assert is_error and "file.json не открыт" in message and reason in message
    assert save(page, tmp_path) == EXAMPLE_TEXT  # the blocks on the page stay as they were


def test_program_in_any_form_the_desk_reads_is_saved_as_the_desk_writes_it(page, tmp_path):
    # Reals of every magnitude, the edges of the shortest form's notations among them.
    draw = random.Random(14)
    reals = [0.1, 1 / 3, 5e-324, 1e-05, 9.999999999999999e-05, 0.0001, 1e16, 9999999999999998.0,
             2.0 ** 53, 1.7976931348623157e308, -0.0]
    reals += [draw.random() * 10.0 ** draw.randint(-12, 24) for _ in range(60)]
    steps = [{"type": "MovePTP", "x": real, "y": -real, "z": draw.randint(-10 ** 18, 10 ** 18)}
             for real in reals]
    path = tmp_path / "steps.json"
    path.write_text(json.dumps(steps)[:-1] +
                    ', {"type": "Wait", "seconds": 1, "seconds": 2.0},'
                    ' {"type": "MoveLine", "x": 1E1, "y": -0, "z": 3, "step": 1e-7},'
                    ' {"angles": {" 0": 1, "1": 2, "2": 3, "3": 4, "+4": 5, "00": 0.5},'
                    ' "type": "MoveJoint"}]',
                    encoding="utf-8")
    assert not open_file(page, path)[1]
    assert save(page, tmp_path) == program_to_json(program_from_json(path.read_text(encoding="utf-8")))


# Texts typed into fields: the value the field then holds, or None when the text is refused and
# the field keeps its value.
FIELD_ENTRIES = [
    ("move_joint", "J1", "180", "180"),
    ("move_joint", "J1", "180.0", "180.0"),
    ("move_joint", "J1", "0", "0"),
    ("move_joint", "J1", "180.5", None),
    ("move_joint", "J1", "-1", None),
    ("gripper", "ANGLE", "181", None),
    ("gripper", "ANGLE", "0,5", "0.5"),
    ("wait", "SECONDS", "-0.1", None),
    ("wait", "SECONDS", "", None),
    ("wait", "SECONDS", "две", None),
    ("move_line", "STEP", "0", None),
    ("move_line", "STEP", "-2", None),
    ("move_line", "STEP", "0.001", "0.001"),
    ("move_ptp", "X", "-1e400", None),
    ("move_ptp", "X", "1e16", "1e+16"),
    ("move_ptp", "X", "99999999999999999999", "1e+20"),
    ("move_ptp", "X", "-9223372036854775808", "-9223372036854775808"),
]


def test_fields_take_only_values_the_desk_accepts(page):
    held = page.evaluate("""(entries => entries.map(([type, field, typed]) => {
        const block = BlockEditor.workspace.newBlock(type);
        const before = block.getFieldValue(field);
        block.setFieldValue(typed, field);
        const after = block.getFieldValue(field);
        return after === before ? null : after;
      }))(%s)""" % json.dumps(FIELD_ENTRIES))
    assert list(zip(FIELD_ENTRIES, held)) == [(entry, entry[3]) for entry in FIELD_ENTRIES]


# Texts that a student types into a field and ends with Enter: the value that the field then holds
# and what the message line says.
TYPED_ENTRIES = [
    ("gripper", "ANGLE", "181", "120",
     "Значение «181» не принято: допустимо от 0 до 180. В поле осталось 120."),
    ("wait", "SECONDS", "1e400", "0.5",
     "Значение «1e400» не принято: число слишком велико: по модулю больше 1.7976931348623157e+308. "
     "В поле осталось 0.5."),
    ("move_ptp", "X", "сто", "140", "Значение «сто» не принято: это не число. В поле осталось 140."),
    ("move_line", "STEP", "", "5.0", "Пустое значение не принято: это не число. В поле осталось 5.0."),
    ("move_ptp", "X", "99999999999999999999", "1e+20",
     "Число «99999999999999999999» записано как 1e+20: целое за пределами 64 бит пульт читает как "
     "дробное, с округлением."),
    ("move_ptp", "Y", "2,5", "2.5", ""),
]


def new_block(page, block_type):
    """Puts a new block of the type on the page, as window.typedBlock."""
    page.evaluate("""(type => {
        const block = BlockEditor.workspace.newBlock(type);
        block.initSvg();
        block.render();
        window.typedBlock = block;
      })(%s)""" % json.dumps(block_type))


def type_into(page, field, typed):
    """Types the text into a field of window.typedBlock as a student does, ending with Enter."""
    page.evaluate("typedBlock.getField(%s).showEditor()" % json.dumps(field))
    page.send("Input.dispatchKeyEvent", type="keyDown", key="Backspace", code="Backspace",
              windowsVirtualKeyCode=8)  # the editor opens with its text selected
    if typed:
        page.send("Input.insertText", text=typed)
    page.send("Input.dispatchKeyEvent", type="keyDown", key="Enter", code="Enter", windowsVirtualKeyCode=13)


@pytest.mark.parametrize("block_type, field, typed, held, message", TYPED_ENTRIES)
def test_field_says_why_it_refuses_or_changes_a_typed_number(page, block_type, field, typed, held, message):
    new_block(page, block_type)
    type_into(page, field, typed)

    assert page.evaluate("typedBlock.getFieldValue(%s)" % json.dumps(field)) == held
    assert page.evaluate(MESSAGE + ".textContent") == message
    assert page.evaluate(MESSAGE + ".classList.contains('error')") == ("не принято" in message)


def test_refusal_of_a_field_goes_with_the_next_entry_it_takes(page):
    # A message that is no field's stays.
    open_file(page, EXAMPLE)
    new_block(page, "gripper")
    type_into(page, "ANGLE", "70")
    assert page.evaluate(MESSAGE + ".textContent") == "Открыта программа pick-and-place.json: 13 шагов."

    type_into(page, "ANGLE", "1" * 100)
    assert page.evaluate(MESSAGE + ".textContent") == (
        "Значение «" + "1" * 40 + "… (всего символов: 100)» не принято: допустимо от 0 до 180. "
        "В поле осталось 70.")
    type_into(page, "ANGLE", "60")
    assert page.evaluate(MESSAGE + ".textContent") == ""
    assert not page.evaluate(MESSAGE + ".classList.contains('error')")


def test_save_message_names_no_file_that_the_browser_may_have_renamed(page, tmp_path):
    # A second download beside the first is "program (1).json" in the download folder.
    for _ in range(2):
        save(page, tmp_path)
        message = page.evaluate(MESSAGE + ".textContent")
        assert "сохранена в program.json" not in message and "папку загрузок" in message


# A save dialog that answers with the file "моя программа.json", or as the student and the
# disk have it: cancelled, or the writing failed.
SAVE_DIALOG = """(outcome => {
    window.dialog = {written: [], closed: false, aborted: false};
    window.showSaveFilePicker = async (options) => {
      dialog.options = options;
      if (outcome === 'cancel') throw new DOMException('The user aborted a request.', 'AbortError');
      return {name: 'моя программа.json', createWritable: async () => ({
        write: async (text) => {
          if (outcome === 'fail') throw new DOMException('Нет места на диске', 'QuotaExceededError');
          dialog.written.push(text);
        },
        close: async () => { dialog.closed = true; },
        abort: async () => { dialog.aborted = true; },
      })};
    };
  })(%s); """ + SAVE


@pytest.mark.parametrize("outcome, message, written", [
    ("save", "Программа сохранена в моя программа.json: 13 шагов.", [EXAMPLE_TEXT]),
    ("cancel", "прежнее сообщение", []),
    ("fail", "Программа не сохранена: Нет места на диске", []),
])
def test_save_uses_the_browsers_save_dialog_and_names_the_file_chosen(page, outcome, message, written):
    open_file(page, EXAMPLE)
    page.evaluate(MESSAGE + ".textContent = 'прежнее сообщение'")
    page.evaluate(SAVE_DIALOG % json.dumps(outcome))
    page.evaluate("new Promise((done) => setTimeout(done))")  # by then the dialog's promises are settled
    dialog = page.evaluate("dialog")
    assert dialog["options"]["suggestedName"] == "program.json"
    assert dialog["written"] == written
    assert dialog["aborted"] == (outcome == "fail")
    assert page.evaluate(MESSAGE + ".textContent") == message


def long_program(path, count):
    """Writes a program file of `count` steps, no two alike, and returns its path."""
    steps = [{"type": "MovePTP", "x": i, "y": -i / 4, "z": 80, "phi": 180.0} if i % 2 else
             {"type": "MoveJoint", "angles": {str(j): (i + j) % 181 for j in range(5)}, "blend": i % 3 == 0}
             for i in range(count)]
    path.write_text(json.dumps(steps), encoding="utf-8")
    return path


def test_longest_program_the_page_shows_opens_whole_and_outlives_a_reload(page, tmp_path):
    count = page.evaluate("BlockEditor.MAX_STEPS")
    path = long_program(tmp_path / "long.json", count)

    message, is_error = open_file(page, path)

    assert not is_error and message == f"Открыта программа long.json: {count} шагов."
    expected = program_to_json(program_from_json(path.read_text(encoding="utf-8")))
    assert save(page, tmp_path) == expected
    page.open(PAGE_URL)
    assert save(page, tmp_path) == expected


def test_program_longer_than_the_page_shows_is_refused_and_the_blocks_stay(page, tmp_path):
    open_file(page, EXAMPLE)
    stored = page.evaluate(STORED)
    count = page.evaluate("BlockEditor.MAX_STEPS") + 1

    message, is_error = open_file(page, long_program(tmp_path / "long.json", count))

    assert is_error and message == (f"Файл long.json не открыт: в нём {count} шаг, а редактор показывает "
                                    f"не больше {count - 1} шагов.")
    assert page.evaluate(STORED) == stored
    assert save(page, tmp_path) == EXAMPLE_TEXT


# The browser fails half way through building the new blocks or drawing them, as when its stack
# runs out.
@pytest.mark.parametrize("failing", ["initSvg", "renderEfficiently"])
def test_failure_while_building_the_blocks_leaves_the_workspace_as_it_was(page, tmp_path, failing):
    open_file(page, EXAMPLE)
    stored = page.evaluate(STORED)
    page.evaluate("""(name => {
        const works = Blockly.BlockSvg.prototype[name];
        let calls = 0;
        Blockly.BlockSvg.prototype[name] = function () {
          if (++calls < 10) return works.call(this);
          Blockly.BlockSvg.prototype[name] = works;
          throw new RangeError('Maximum call stack size exceeded');
        };
      })(%s)""" % json.dumps(failing))

    message, is_error = open_file(page, long_program(tmp_path / "long.json", 20))

    assert is_error and message.startswith("Файл long.json не открыт:") and "Maximum call stack" in message
    assert page.evaluate(STORED) == stored
    assert page.evaluate("BlockEditor.workspace.getAllBlocks(false).length") == 14  # the start and 13 steps
    assert save(page, tmp_path) == EXAMPLE_TEXT


# Files with a text too long to quote whole, each made by a function with the piece of that text
# that the refusal quotes.
LONG_TEXTS = {
    "type": lambda: ('[{"type": "%s"}]' % ("a" * 10_000_000),
                     "неизвестный тип шага «" + "a" * 40 + "… (всего символов: 10000000)»"),
    "key": lambda: ('[{"type": "Wait", "seconds": 1, "%s": 1}]' % ("k" * 3_000_000),
                    "лишний ключ «" + "k" * 40 + "… (всего символов: 3000000)»"),
    "number": lambda: ('[{"type": "Wait", "seconds": 1%s}]' % ("0" * 3_000_000),
                       "seconds = 1" + "0" * 39 + "… (всего символов: 3000001): число слишком велико"),
    "joints": lambda: ('[{"type": "MoveJoint", "angles": {%s}}]' % ", ".join(f'"{j}": 90' for j in range(100_000)),
                       "а в файле суставы 0, 1, 2, 3, 4, 5, 6, 7, … (всего 100000)."),
}


@pytest.mark.parametrize("where", LONG_TEXTS)
def test_refusal_quotes_only_a_short_piece_of_a_long_text(page, tmp_path, where):
    content, quoted = LONG_TEXTS[where]()
    path = tmp_path / "long.json"
    path.write_text(content, encoding="utf-8")

    message, is_error = open_file(page, path)

    assert is_error and message.startswith("Файл long.json не открыт:") and quoted in message
    assert len(message) < 200


# The browser fails to read a file, or to hold its text.
@pytest.mark.parametrize("failing, message", [
    ("File.prototype.arrayBuffer = () => Promise.reject(new DOMException('Файл пропал', 'NotReadableError'))",
     "Файл file.json не открыт: браузер не смог его прочитать (NotReadableError: Файл пропал)."),
    ("TextDecoder.prototype.decode = () => { throw new RangeError('Invalid string length'); }",
     "Файл file.json не открыт: браузер не справился с ним (RangeError: Invalid string length)."),
], ids=["read", "decode"])
def test_every_failure_to_open_gets_a_message(page, tmp_path, failing, message):
    path = tmp_path / "file.json"
    path.write_text(EXAMPLE_TEXT, encoding="utf-8")
    page.evaluate(failing)
    assert open_file(page, path) == (message, True)


# Answers the page's question with `answer` and records what it asked.
CONFIRM = "(answer => { window.questions = []; window.confirm = (q) => { questions.push(q); return answer; }; })(%s)"
ADD_STEP = """(() => {
    let last = BlockEditor.workspace.getBlocksByType('program_start', false)[0];
    while (last.getNextBlock()) last = last.getNextBlock();
    const block = BlockEditor.workspace.newBlock('wait');
    block.initSvg();
    block.render();
    last.nextConnection.connect(block.previousConnection);
  })()"""
BLOCK_TYPES = "BlockEditor.workspace.getAllBlocks(true).map((block) => block.type)"
ADD_LOOSE_BLOCK = "BlockEditor.workspace.newBlock('gripper').initSvg()"


def test_opening_a_file_over_blocks_that_no_file_holds_asks_first(page, tmp_path):
    other = tmp_path / "other.json"
    other.write_text("[" + STEP + "]", encoding="utf-8")
    opened = "Открыта программа other.json: 1 шаг."

    def open_answering(answer, path=other):
        page.evaluate(CONFIRM % json.dumps(answer))
        message = open_file(page, path)
        return message, page.evaluate("questions")

    # An empty page, and blocks as a file gave them, are replaced without a question.
    assert open_answering(False, EXAMPLE) == (("Открыта программа pick-and-place.json: 13 шагов.", False), [])
    assert open_answering(False) == ((opened, False), [])

    # A step added: the student's no keeps the blocks, a yes replaces them.
    page.evaluate(ADD_STEP)
    message, questions = open_answering(False, EXAMPLE)
    assert message == ("Файл pick-and-place.json не открыт: блоки на странице остались как были.", False)
    assert questions == ["Блоки на странице не сохранены в файл. Открыть pick-and-place.json вместо них? "
                         "Несохранённые блоки пропадут."]
    assert page.evaluate(BLOCK_TYPES) == ["program_start", "wait", "wait"]
    assert open_answering(True)[0] == (opened, False)

    # Saved blocks are replaced without a question, also after a reload; a block outside the
    # program is in no file.
    page.evaluate(ADD_STEP)
    save(page, tmp_path)
    page.open(PAGE_URL)
    assert open_answering(False)[1] == []
    page.evaluate(ADD_LOOSE_BLOCK)
    assert len(open_answering(False)[1]) == 1
