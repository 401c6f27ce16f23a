// The block editor: one block per program step under a start block, saved to and opened from the
// desk's program files (program_format.js), the workspace kept in the browser between visits.
'use strict';

const BlockEditor = (() => {
  const {STEP_FIELDS, ANGLE_BOUNDS, ProgramFileError, quoteText, fieldNumber, programFromJson, programToJson} =
      ProgramFormat;

  const STORAGE_KEY = 'manipulator_sdk.blockly.workspace';
  // The program file text of the program as last saved or opened, kept with the workspace: the
  // page asks before an opened file replaces blocks that differ from it.
  const SAVED_PROGRAM_KEY = 'manipulator_sdk.blockly.saved_program';
  const START_BLOCK = 'program_start';
  // The longest program file the page opens. The drawing of a block is nested in that of the block
  // above it, and the browser's style and layout work grows with the square of the nesting: in
  // Chromium 1,000 steps take some 5 s to show, 2,000 steps 20 s (pc_app/bench/blockly_open_bench.py).
  // Blockly also walks a chain by recursion, and the browser's stack runs out at some 4,500 blocks.
  const MAX_STEPS = 1000;
  const JOINT_NAMES = ['поворот', 'плечо', 'локоть', 'кисть', 'захват'];

  // Whether the message line shows a field's refusal of what the student typed.
  let fieldErrorShown = false;

  // A number field that keeps the text of its number, so that 180 stays an integer and 180.0 a
  // real, and takes nothing outside its bounds: the desk then accepts every file saved here. When
  // the student's editing ends, the message line says why a typed text was refused or how it was
  // changed.
  class ProgramNumberField extends Blockly.FieldTextInput {
    constructor(value, bounds) {
      super(Blockly.Field.SKIP_SETUP);
      this.bounds = bounds;
      this.setSpellcheck(false);
      this.setValue(value);
    }

    static fromJson(options) {
      return new ProgramNumberField(options.value, options);
    }

    doClassValidation_(newValue) {
      if (newValue === null || newValue === undefined) return null;
      const number = fieldNumber(newValue, this.bounds);
      // The editor validates every change of its text; the last one is what the student typed.
      if (this.isBeingEdited_) this.entry = {...number, typed: String(newValue).trim()};
      return number.fault ? null : number.text;
    }

    onFinishEditing_() {
      const entry = this.entry;
      this.entry = null;
      if (entry?.fault) {
        const what = entry.typed ? `Значение «${quoteText(entry.typed)}»` : 'Пустое значение';
        showMessage(`${what} не принято: ${entry.fault}. В поле осталось ${this.getValue()}.`, true);
        fieldErrorShown = true;
      } else if (entry?.widened) {
        showMessage(`Число «${quoteText(entry.typed)}» записано как ${this.getValue()}: ` +
                    'целое за пределами 64 бит пульт читает как дробное, с округлением.');
      } else if (entry && fieldErrorShown) {
        // The refusal of an earlier entry is out of date once a field takes one.
        showMessage('');
      }
    }
  }
  Blockly.fieldRegistry.register('field_program_number', ProgramNumberField);

  // Each step type's block: its Blockly type, the field of every step field (a MoveJoint's angles
  // are the fields J0 to J4), its defaults (those of the desk's example program), text and tooltip.
  const STEP_BLOCKS = {
    MoveJoint: {
      block: 'move_joint', colour: 210, defaults: {angles: ['90', '90', '90', '90', '90'], blend: false},
      message: `Суставы: ${JOINT_NAMES.map((name, joint) => `${name} %${joint + 1}`).join(' ')} плавно %6`,
      tooltip: 'Поворачивает сервоприводы на заданные углы, от 0 до 180 градусов (90 — исходная поза): ' +
               'поворот колонны, плечо, локоть, кисть и захват. «Плавно»: не ждать, пока рука дойдёт ' +
               'до позы, а сразу переходить к следующему шагу.',
    },
    MovePTP: {
      block: 'move_ptp', colour: 160, defaults: {x: '140', y: '-40', z: '80', phi: '180.0'},
      message: 'Переместить в точку x %1 y %2 z %3 наклон φ %4',
      tooltip: 'Переводит кончик захвата в точку (x, y, z) кратчайшим движением суставов. ' +
               'φ — наклон захвата от вертикали в градусах: 180 — вниз, 0 — вверх.',
    },
    MoveLine: {
      block: 'move_line', colour: 120,
      defaults: {x: '140', y: '-40', z: '30', phi: '180.0', step: '5.0'},
      message: 'По прямой в точку x %1 y %2 z %3 наклон φ %4 шаг %5',
      tooltip: 'Ведёт кончик захвата по прямой линии до точки (x, y, z). φ — наклон захвата от ' +
               'вертикали в градусах; шаг — расстояние между промежуточными точками линии, больше 0.',
    },
    Gripper: {
      block: 'gripper', colour: 20, defaults: {angle: '120'},
      message: 'Захват: угол %1',
      tooltip: 'Ставит сервопривод захвата (сустав 4) на угол от 0 до 180 градусов.',
    },
    Wait: {
      block: 'wait', colour: 60, defaults: {seconds: '0.5'},
      message: 'Ждать %1 с',
      tooltip: 'Пауза: рука стоит заданное число секунд (0 или больше).',
    },
  };

  // A block's field names with the step field and, for a joint, its index that each one holds.
  function blockFields(type) {
    return STEP_FIELDS[type].flatMap((field) => {
      if (field.joints) return JOINT_NAMES.map((_, joint) => ({name: `J${joint}`, field, joint}));
      return [{name: field.name.toUpperCase(), field}];
    });
  }

  function defineBlocks() {
    const definitions = [{
      type: START_BLOCK, message0: 'Программа', nextStatement: null, colour: 290,
      tooltip: 'Начало программы: шаги выполняются сверху вниз. Блоки, не присоединённые ' +
               'к этому блоку, в файл программы не попадают.',
    }];
    for (const [type, spec] of Object.entries(STEP_BLOCKS)) {
      definitions.push({
        type: spec.block, message0: spec.message, colour: spec.colour, tooltip: spec.tooltip,
        previousStatement: null, nextStatement: null, inputsInline: true,
        args0: blockFields(type).map(({name, field, joint}) => {
          if (field.truth) return {type: 'field_checkbox', name, checked: spec.defaults[field.name]};
          const value = field.joints ? spec.defaults[field.name][joint] : spec.defaults[field.name];
          const {min, max, above} = field.joints ? ANGLE_BOUNDS : field;
          return {type: 'field_program_number', name, value, min, max, above};
        }),
      });
    }
    Blockly.defineBlocksWithJsonArray(definitions);
  }

  const stepTypeOfBlock = (blockType) =>
    Object.keys(STEP_BLOCKS).find((type) => STEP_BLOCKS[type].block === blockType);

  function stepOfBlock(block) {
    const type = stepTypeOfBlock(block.type);
    const step = {type};
    for (const {name, field, joint} of blockFields(type)) {
      const value = block.getFieldValue(name);
      if (field.joints) (step[field.name] ??= [])[joint] = value;
      else step[field.name] = field.truth ? value === 'TRUE' : value;
    }
    return step;
  }

  // A step's block as Blockly's state of one block, without the blocks under it.
  function stepBlockState(step) {
    const fields = {};
    for (const {name, field, joint} of blockFields(step.type))
      fields[name] = field.joints ? step[field.name][joint] : step[field.name];
    return {type: STEP_BLOCKS[step.type].block, fields};
  }

  const START_STATE = {type: START_BLOCK, x: 20, y: 20, deletable: false};

  let workspace;

  function startBlock() {
    return workspace.getBlocksByType(START_BLOCK, false)[0];
  }

  // The steps under the start block, top to bottom.
  function programSteps() {
    const steps = [];
    for (let block = startBlock().getNextBlock(); block; block = block.getNextBlock())
      steps.push(stepOfBlock(block));
    return steps;
  }

  // Replaces the blocks of the workspace by chains of blocks, each a list of states of single
  // blocks, top down. Blockly nests the drawing of a block in that of the block above it, and the
  // browser's style work on an element grows with its depth: so every block is built and its
  // fields measured while it still stands alone, the chains are joined after that, top down, and
  // drawn once, with events and resizes held back. The old blocks go only when all new ones are
  // drawn: on any failure the workspace keeps its blocks and the error is thrown on. Undo does not
  // reach back past this.
  function replaceWorkspace(chains) {
    const old = workspace.getTopBlocks(false);
    const built = [];
    Blockly.Events.disable();
    workspace.setResizesEnabled(false);
    Blockly.utils.dom.startTextWidthCache();
    try {
      // Not `append`, which draws each block at once, alone.
      const blockChains = chains.map((states) => states.map((state) => {
        const block = Blockly.serialization.blocks.appendInternal(state, workspace);
        built.push(block);
        for (const input of block.inputList) for (const field of input.fieldRow) field.getSize();
        return block;
      }));
      for (const blocks of blockChains) {
        for (let i = 1; i < blocks.length; i++)
          blocks[i - 1].nextConnection.connect(blocks[i].previousConnection);
      }
      // Drawn blocks are bumped away from the connections of others nearby: the old ones are out of
      // the way meanwhile.
      for (const block of old) block.setConnectionTracking(false);
      Blockly.renderManagement.triggerQueuedRenders(workspace);
      for (const block of old) block.dispose(false);
    } catch (error) {
      // Bottom up, so that no removal walks down a chain; a block that failed to build stands alone.
      for (const block of built.reverse()) block.dispose(false);
      for (const block of workspace.getTopBlocks(false)) {
        if (old.includes(block)) block.setConnectionTracking(true);
        else block.dispose(false);
      }
      throw error;
    } finally {
      Blockly.utils.dom.stopTextWidthCache();
      workspace.setResizesEnabled(true);
      Blockly.Events.enable();
    }
    workspace.clearUndo();
    storeWorkspace();
  }

  // Replaces the workspace by the start block with the steps under it.
  function showSteps(steps) {
    replaceWorkspace([[START_STATE, ...steps.map(stepBlockState)]]);
  }

  function showMessage(text, isError = false) {
    const message = document.getElementById('message');
    message.textContent = text;
    message.classList.toggle('error', isError);
    fieldErrorShown = false;
  }

  const stepsText = (count) => {
    const lastTwo = count % 100, last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14) return `${count} шагов`;
    return `${count} ${last === 1 ? 'шаг' : last >= 2 && last <= 4 ? 'шага' : 'шагов'}`;
  };

  const PROGRAM_FILE_TYPES = [
    {description: 'Программа манипулятора', accept: {'application/json': ['.json']}},
  ];

  // Writes the text to a file that the student picks in the browser's save dialog and returns the
  // file's name, or null when the dialog was cancelled. The browser swaps the written file in
  // whole when the writing is closed, so a failed write leaves the old file as it was.
  async function saveInPickedFile(text) {
    let handle;
    try {
      handle = await window.showSaveFilePicker({suggestedName: 'program.json', types: PROGRAM_FILE_TYPES});
    } catch (error) {
      if (error.name === 'AbortError') return null;
      throw error;
    }
    const writable = await handle.createWritable();
    try {
      await writable.write(text);
      await writable.close();
    } catch (error) {
      await writable.abort().catch(() => {});
      throw error;
    }
    return handle.name;
  }

  // Hands the text to the browser as a download of program.json. The browser puts it into its
  // download folder and may name it otherwise ("program (1).json" beside an older one): the page
  // cannot know the name.
  function download(text) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], {type: 'application/json'}));
    link.download = 'program.json';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // The program file text of the program as last saved or opened ("[]" before either).
  function savedProgram() {
    return localStorage.getItem(SAVED_PROGRAM_KEY) ?? programToJson([]);
  }

  function rememberSavedProgram(text) {
    localStorage.setItem(SAVED_PROGRAM_KEY, text);
  }

  // Whether the workspace holds blocks that no file holds: steps that differ from the program as
  // last saved or opened, or blocks outside the program, which no file ever holds.
  function holdsUnsavedBlocks() {
    const loose = workspace.getTopBlocks(false).filter((top) => !top.isInsertionMarker()).length - 1;
    if (loose > 0) return true;
    const steps = programSteps();
    return steps.length > 0 && programToJson(steps) !== savedProgram();
  }

  async function saveProgram() {
    const steps = programSteps();
    const loose = workspace.getTopBlocks(false).length - 1;
    const looseNote = loose > 0 ? ' Блоки, не присоединённые к блоку «Программа», в файл не попали.' : '';
    const text = programToJson(steps);
    if (!window.showSaveFilePicker) {
      download(text);
      rememberSavedProgram(text);
      showMessage(`Программа скачана в папку загрузок браузера: ${stepsText(steps.length)}. Если там ` +
                  'уже был файл program.json, браузер назвал новый иначе, например «program (1).json».' +
                  looseNote);
      return;
    }
    let name;
    try {
      name = await saveInPickedFile(text);
    } catch (error) {
      showMessage(`Программа не сохранена: ${error.message}`, true);
      return;
    }
    if (name === null) return;
    rememberSavedProgram(text);
    showMessage(`Программа сохранена в ${name}: ${stepsText(steps.length)}.` + looseNote);
  }

  // Shows a program file's text as blocks; a text that is no program leaves the workspace as it was,
  // and so does the student's no to replacing blocks that no file holds.
  function openProgramText(text, fileName) {
    let steps;
    try {
      steps = programFromJson(text);
    } catch (error) {
      if (!(error instanceof ProgramFileError)) throw error;
      showMessage(`Файл ${fileName} не открыт: ${error.message}`, true);
      return;
    }
    if (steps.length > MAX_STEPS) {
      showMessage(`Файл ${fileName} не открыт: в нём ${stepsText(steps.length)}, а редактор показывает ` +
                  `не больше ${stepsText(MAX_STEPS)}.`, true);
      return;
    }
    if (holdsUnsavedBlocks() &&
        !window.confirm(`Блоки на странице не сохранены в файл. Открыть ${fileName} вместо них? ` +
                        'Несохранённые блоки пропадут.')) {
      showMessage(`Файл ${fileName} не открыт: блоки на странице остались как были.`);
      return;
    }
    try {
      showSteps(steps);
    } catch (error) {
      showMessage(`Файл ${fileName} не открыт: браузер не смог построить блоки (${error}).`, true);
      return;
    }
    rememberSavedProgram(programToJson(steps));
    showMessage(`Открыта программа ${fileName}: ${stepsText(steps.length)}.`);
  }

  // Opens a file that the student chose; every failure ends in a message, the workspace as it was.
  async function openProgramFile(file) {
    const fileName = file.name;
    try {
      let bytes;
      try {
        bytes = await file.arrayBuffer();
      } catch (error) {
        showMessage(`Файл ${fileName} не открыт: браузер не смог его прочитать (${error}).`, true);
        return;
      }
      // As the desk reads a program: UTF-8 only, a byte-order mark kept so that it is refused.
      let text;
      try {
        text = new TextDecoder('utf-8', {fatal: true, ignoreBOM: true}).decode(bytes);
      } catch (error) {
        if (!(error instanceof TypeError)) throw error;
        showMessage(`Файл ${fileName} не открыт: он не в кодировке UTF-8.`, true);
        return;
      }
      openProgramText(text, fileName);
    } catch (error) {
      // What the browser itself could not do: a text longer than its longest string, a stack run out.
      showMessage(`Файл ${fileName} не открыт: браузер не справился с ним (${error}).`, true);
    }
  }

  // Stores the workspace as its chains, each a list of Blockly's states of single blocks: Blockly's
  // own state nests every block in the one above it, and saving or writing it out as JSON overflows
  // the stack on a few thousand blocks. The marker that shows where a dragged block would land is
  // no block of the workspace.
  function storeWorkspace() {
    const chains = workspace.getTopBlocks(false).filter((top) => !top.isInsertionMarker()).map((top) => {
      const states = [];
      for (let block = top; block; block = block.getNextBlock()) {
        if (block.isInsertionMarker()) continue;
        states.push(Blockly.serialization.blocks.save(
            block, {addCoordinates: block === top, addNextBlocks: false, doFullSerialization: false}));
      }
      return states;
    });
    localStorage.setItem(STORAGE_KEY, JSON.stringify({chains}));
  }

  // The chains of a stored workspace.
  function storedChains(stored) {
    const state = JSON.parse(stored);
    if (state.chains) return state.chains;
    // Stored by the page's earlier versions: Blockly's own state.
    return state.blocks.blocks.map((top) => {
      const states = [];
      for (let block = top; block; block = block.next?.block) states.push({...block, next: undefined});
      return states;
    });
  }

  function restoreWorkspace() {
    const stored = localStorage.getItem(STORAGE_KEY);
    try {
      if (stored) replaceWorkspace(storedChains(stored));
    } catch (error) {
      // A workspace stored by another version of the page: start afresh.
    }
    if (!startBlock()) showSteps([]);
  }

  function start() {
    defineBlocks();
    workspace = Blockly.inject('workspace', {
      toolbox: {
        kind: 'flyoutToolbox',
        contents: Object.values(STEP_BLOCKS).map((spec) => ({kind: 'block', type: spec.block})),
      },
      media: 'vendor/blockly/media/',
      maxInstances: {[START_BLOCK]: 1},
      trashcan: true,
      grid: {spacing: 20, length: 3, colour: '#ddd', snap: true},
      zoom: {controls: true, wheel: true, startScale: 1.0},
      move: {scrollbars: true, drag: true, wheel: false},
    });
    // Steps that hang from no start block are greyed out: they are not part of the program.
    workspace.addChangeListener(Blockly.Events.disableOrphans);
    restoreWorkspace();
    workspace.addChangeListener((event) => {
      if (!event.isUiEvent) storeWorkspace();
    });

    const fileInput = document.getElementById('open-file');
    document.getElementById('open').addEventListener('click', () => fileInput.click());
    fileInput.addEventListener('change', () => {
      if (fileInput.files.length) openProgramFile(fileInput.files[0]);
      fileInput.value = '';
    });
    document.getElementById('save').addEventListener('click', saveProgram);
  }

  return {MAX_STEPS, start, showSteps, get workspace() { return workspace; }};
})();

window.addEventListener('load', BlockEditor.start);
