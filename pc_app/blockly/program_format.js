// The desk's program file, read and written by the block editor without Blockly.
//
// A program here is a list of steps such as
//   {type: 'MovePTP', x: '140', y: '-40', z: '80', phi: '180.0'}
//   {type: 'MoveJoint', angles: ['90', '90', '90', '90', '90'], blend: false}
// Every number is held as its canonical text: the desk tells an integer (180) from a real (180.0)
// and keeps the kind through a file, which a JavaScript number cannot.
'use strict';

const ProgramFormat = (() => {
  const INT64_MIN = -(2n ** 63n);
  const INT64_MAX = 2n ** 63n - 1n;

  // The step types in the desk's order, each with its fields in the order the desk writes them.
  // A field with a default may be left out of a file; its default is what the desk assumes.
  const STEP_FIELDS = {
    MoveJoint: [{name: 'angles', joints: true}, {name: 'blend', truth: true, default: false}],
    MovePTP: [{name: 'x'}, {name: 'y'}, {name: 'z'}, {name: 'phi', default: '180.0'}],
    MoveLine: [
      {name: 'x'}, {name: 'y'}, {name: 'z'}, {name: 'phi', default: '180.0'},
      {name: 'step', default: '0.4', above: 0},
    ],
    Gripper: [{name: 'angle', min: 0, max: 180}],
    Wait: [{name: 'seconds', min: 0}],
  };
  // A servo angle, as the joints of MoveJoint hold it.
  const ANGLE_BOUNDS = {min: 0, max: 180};

  class ProgramFileError extends Error {}

  // The longest piece of a file's or a student's text that a message quotes.
  const QUOTE_LENGTH = 40;

  // A text as a message quotes it: whole when short, else its start and its length, so that a
  // message stays readable whatever the file holds.
  function quoteText(text) {
    if (text.length <= QUOTE_LENGTH) return text;
    return `${text.slice(0, QUOTE_LENGTH)}… (всего символов: ${text.length})`;
  }

  // A real in the desk's shortest form: the fewest digits that read back as the same double, with
  // ".0" on a whole real and exponent notation below 1e-4 and from 1e16 on.
  function formatReal(value) {
    if (Number.isNaN(value)) return 'nan';
    if (!Number.isFinite(value)) return value > 0 ? 'inf' : '-inf';
    if (value === 0) return Object.is(value, -0) ? '-0.0' : '0.0';
    const [mantissa, exponentText] = Math.abs(value).toExponential().split('e');
    const digits = mantissa.replace('.', '');
    const exponent = Number(exponentText);
    let out = value < 0 ? '-' : '';
    if (exponent < -4 || exponent >= 16) {
      out += digits[0] + (digits.length > 1 ? '.' + digits.slice(1) : '');
      out += 'e' + (exponent < 0 ? '-' : '+') + String(Math.abs(exponent)).padStart(2, '0');
    } else if (exponent < 0) {
      out += '0.' + '0'.repeat(-exponent - 1) + digits;
    } else if (digits.length <= exponent + 1) {
      out += digits + '0'.repeat(exponent + 1 - digits.length) + '.0';
    } else {
      out += digits.slice(0, exponent + 1) + '.' + digits.slice(exponent + 1);
    }
    return out;
  }

  const NUMBER_LITERAL = /^([+-]?)(\d*)(\.\d*)?([eE][+-]?\d+)?$/;

  // Whether a number lies within a field's bounds.
  function withinBounds(value, bounds) {
    if (bounds.min !== undefined && value < bounds.min) return false;
    if (bounds.max !== undefined && value > bounds.max) return false;
    if (bounds.above !== undefined && value <= bounds.above) return false;
    return true;
  }

  // A number typed by a student or read from a file for a field with the bounds: {text}, its
  // canonical text, or {fault}, in words, when the field cannot hold it. Without a point or an
  // exponent it is an integer, as the desk's reader has it, and one beyond 64 bits only fits a
  // real there: {text, widened: true}. A decimal comma counts as a point.
  function fieldNumber(typed, bounds) {
    const literal = String(typed).trim().replace(',', '.');
    const match = NUMBER_LITERAL.exec(literal);
    if (!match || !/\d/.test(match[2] + (match[3] || ''))) {
      const infinite = /^[+-]?(Infinity|inf)$/i.test(literal);
      return {fault: infinite ? 'бесконечность недопустима' : 'это не число'};
    }
    let widened = false;
    let text;
    if (match[3] === undefined && match[4] === undefined) {
      const integer = BigInt(match[1] + match[2]);
      widened = integer < INT64_MIN || integer > INT64_MAX;
      if (!widened) text = integer.toString();
    }
    const value = Number(literal);
    if (!Number.isFinite(value))
      return {fault: `число слишком велико: по модулю больше ${formatReal(Number.MAX_VALUE)}`};
    if (!withinBounds(value, bounds)) return {fault: `допустимо ${boundsText(bounds)}`};
    return {text: text ?? formatReal(value), widened};
  }

  // The bounds in words, for messages: "от 0 до 180", "не меньше 0", "больше 0".
  function boundsText(bounds) {
    if (bounds.min !== undefined && bounds.max !== undefined) return `от ${bounds.min} до ${bounds.max}`;
    if (bounds.min !== undefined) return `не меньше ${bounds.min}`;
    return `больше ${bounds.above}`;
  }

  // ---- reading JSON with the numbers' texts kept

  // A number of a parsed file, still as it was written.
  class NumberToken {
    constructor(text) {
      this.text = text;
    }
  }

  // Where a JSON text fails, as "строка L, столбец C".
  function positionText(text, offset) {
    const before = text.slice(0, offset).split('\n');
    return `строка ${before.length}, столбец ${before[before.length - 1].length + 1}`;
  }

  const JSON_NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?|NaN|-?Infinity/y;

  // Parses JSON as the desk's reader does: the words NaN, Infinity and -Infinity are numbers, a key
  // given twice keeps its first place and takes its last value, a byte-order mark is no JSON.
  // Objects become Maps (their order kept), numbers NumberTokens.
  function parseJson(text) {
    let at = 0;
    const fail = (what) => {
      const fault = at < text.length ? what : 'текст оборвался';
      throw new ProgramFileError(`это не файл программы: текст не в формате JSON — ${fault} ` +
                                 `(${positionText(text, at)}).`);
    };
    const skipBlanks = () => {
      while (at < text.length && ' \t\n\r'.includes(text[at])) at++;
    };
    const expect = (word) => {
      if (!text.startsWith(word, at)) fail('неожиданный символ');
      at += word.length;
    };
    // The token that a sticky pattern finds where the reading stands, or null.
    const token = (pattern) => {
      pattern.lastIndex = at;
      const match = pattern.exec(text);
      if (match) at += match[0].length;
      return match && match[0];
    };
    // A string from its opening quote. Scanned by hand: a regular expression for it backtracks
    // through the whole string and runs out of stack on a few million characters.
    const parseString = () => {
      const start = at++;
      for (;;) {
        const c = text.charCodeAt(at);  // NaN past the end
        if (c === 0x22) break;
        if (!(c >= 0x20)) fail('неверная строка');
        if (c !== 0x5c) {
          at++;
        } else if ('"\\/bfnrt'.includes(text[at + 1] ?? '-')) {
          at += 2;
        } else if (/^u[0-9a-fA-F]{4}$/.test(text.slice(at + 1, at + 6))) {
          at += 6;
        } else {
          fail('неверная строка');
        }
      }
      at++;
      return JSON.parse(text.slice(start, at));
    };
    // Reads the comma-separated items of an array or object, from its opening bracket to `close`.
    const parseItems = (close, readItem) => {
      at++;
      skipBlanks();
      if (text[at] === close) {
        at++;
        return;
      }
      for (;;) {
        readItem();
        skipBlanks();
        if (text[at] !== ',') break;
        at++;
      }
      expect(close);
    };
    const parseValue = (depth) => {
      if (depth > 512) fail('слишком глубокая вложенность');
      skipBlanks();
      const c = text[at];
      if (c === '{') {
        const object = new Map();
        parseItems('}', () => {
          skipBlanks();
          if (text[at] !== '"') fail('ожидался ключ в кавычках');
          const key = parseString();
          skipBlanks();
          expect(':');
          object.set(key, parseValue(depth + 1));
        });
        return object;
      }
      if (c === '[') {
        const array = [];
        parseItems(']', () => array.push(parseValue(depth + 1)));
        return array;
      }
      if (c === '"') return parseString();
      for (const [word, value] of [['true', true], ['false', false], ['null', null]]) {
        if (text.startsWith(word, at)) {
          at += word.length;
          return value;
        }
      }
      const number = token(JSON_NUMBER);
      if (number === null) fail('неожиданный символ');
      return new NumberToken(number);
    };
    if (text.startsWith('\ufeff')) fail('в начале стоит метка порядка байтов (BOM)');
    const value = parseValue(0);
    skipBlanks();
    if (at < text.length) fail('лишний текст после конца');
    return value;
  }

  // ---- program file to steps

  function kindText(value) {
    if (value instanceof NumberToken) return 'число';
    if (value instanceof Map) return 'объект';
    if (Array.isArray(value)) return 'список';
    if (typeof value === 'string') return 'текст';
    if (typeof value === 'boolean') return 'логическое значение';
    return 'null';
  }

  // A joint key as the desk reads it: a base-10 integer text, blanks around it and a sign allowed.
  function jointIndex(key) {
    return /^\s*[+-]?\d+\s*$/.test(key) ? Number(key) : null;
  }

  function readNumber(value, bounds, where) {
    if (!(value instanceof NumberToken))
      throw new ProgramFileError(`${where}: ожидалось число, а не ${kindText(value)}.`);
    const {text, fault} = fieldNumber(value.text, bounds);
    if (fault) throw new ProgramFileError(`${where} = ${quoteText(value.text)}: ${fault}.`);
    return text;
  }

  function readAngles(value, where) {
    if (!(value instanceof Map))
      throw new ProgramFileError(`${where}: ожидался объект, а не ${kindText(value)}.`);
    const joints = new Map();
    for (const [key, angle] of value) {
      const joint = jointIndex(key);
      if (joint === null) throw new ProgramFileError(`${where}: ключ «${quoteText(key)}» — не номер сустава.`);
      joints.set(joint, angle);  // a joint named twice keeps its first place and its last angle
    }
    const order = [...joints.keys()];
    if (order.length !== 5 || order.some((joint, i) => joint !== i)) {
      const listed = order.length > 8 ? `${order.slice(0, 8).join(', ')}, … (всего ${order.length})` :
                                        order.join(', ');
      throw new ProgramFileError(`${where}: блок задаёт все пять суставов по порядку, 0–4, а в файле ` +
                                 `суставы ${order.length ? listed : 'не заданы'}.`);
    }
    return order.map((joint) => readNumber(joints.get(joint), ANGLE_BOUNDS, `${where}, сустав ${joint}`));
  }

  function readStep(object, number) {
    if (!(object instanceof Map))
      throw new ProgramFileError(`это не файл программы: шаг ${number} — ${kindText(object)}, а не объект.`);
    const type = object.get('type');
    if (typeof type !== 'string' || !Object.hasOwn(STEP_FIELDS, type)) {
      if (!object.has('type')) throw new ProgramFileError(`шаг ${number}: нет ключа "type".`);
      const name = typeof type === 'string' ? `«${quoteText(type)}»` : kindText(type);
      throw new ProgramFileError(`шаг ${number}: неизвестный тип шага ${name}.`);
    }
    const fields = STEP_FIELDS[type];
    for (const key of object.keys()) {
      if (key !== 'type' && !fields.some((field) => field.name === key))
        throw new ProgramFileError(`шаг ${number} (${type}): лишний ключ «${quoteText(key)}».`);
    }
    const step = {type};
    for (const field of fields) {
      const where = `шаг ${number} (${type}), ${field.name}`;
      if (!object.has(field.name)) {
        if (field.default === undefined) throw new ProgramFileError(`${where}: значение не задано.`);
        step[field.name] = field.default;
      } else if (field.joints) {
        step[field.name] = readAngles(object.get(field.name), where);
      } else if (field.truth) {
        const value = object.get(field.name);
        if (typeof value !== 'boolean')
          throw new ProgramFileError(`${where}: ожидалось true или false, а не ${kindText(value)}.`);
        step[field.name] = value;
      } else {
        step[field.name] = readNumber(object.get(field.name), field, where);
      }
    }
    return step;
  }

  // The steps of a program file's text; throws ProgramFileError, in Russian, for a text that is
  // no program or holds a value that the editor's blocks cannot hold.
  function programFromJson(text) {
    const value = parseJson(text);
    if (!Array.isArray(value))
      throw new ProgramFileError(`это не файл программы: в нём ${kindText(value)}, а программа — ` +
                                 'это список шагов [ … ].');
    return value.map((object, i) => readStep(object, i + 1));
  }

  // ---- steps to program file

  // Writes a value in the file layout: two spaces per level, every element and member on its own
  // line, [] and {} when empty, no line break at the end.
  function writeJson(value, depth) {
    const indent = (level) => '\n' + '  '.repeat(level);
    if (value instanceof NumberToken) return value.text;
    if (typeof value === 'boolean') return String(value);
    if (typeof value === 'string') return JSON.stringify(value);
    const isArray = Array.isArray(value);
    const entries = isArray ? value.map((element) => [null, element]) : [...value];
    const [open, close] = isArray ? '[]' : '{}';
    if (entries.length === 0) return open + close;
    const lines = entries.map(([key, element]) =>
      indent(depth + 1) + (key === null ? '' : JSON.stringify(key) + ': ') + writeJson(element, depth + 1));
    return open + lines.join(',') + indent(depth) + close;
  }

  // The program file text of the steps, byte for byte as the desk writes it.
  function programToJson(steps) {
    const objects = steps.map((step) => {
      const object = new Map();
      for (const field of STEP_FIELDS[step.type]) {
        const value = step[field.name];
        if (field.joints) {
          const angles = value.map((angle, joint) => [String(joint), new NumberToken(angle)]);
          object.set(field.name, new Map(angles));
        } else {
          object.set(field.name, field.truth ? value : new NumberToken(value));
        }
      }
      object.set('type', step.type);
      return object;
    });
    return writeJson(objects, 0);
  }

  return {
    STEP_FIELDS, ANGLE_BOUNDS, ProgramFileError, quoteText, fieldNumber, programFromJson, programToJson,
  };
})();
