"""How long the block editor page takes to show a program, in Debian's headless Chromium.

For each number of steps, a program of that many steps, no two alike, is opened with the page's
"Открыть программу" where the page takes that many, and shown straight through the page's own
function where it refuses them; the page is then reloaded, which builds the same blocks again from
the browser's storage. Each time runs until the browser has drawn the blocks. Blockly draws a
chain by recursion, and beyond some 4,500 steps the browser's stack runs out, the sooner the less
the browser has compiled the page's code: opening the file, the page then keeps the blocks it had;
after a reload, it starts afresh. Run by hand:

    python3 pc_app/bench/blockly_open_bench.py [STEPS ...]
"""

import json
import pathlib
import sys
import tempfile
import time

PC_APP = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PC_APP / "tests" / "blockly"))
import headless_chromium  # noqa: E402

# Beyond the page's limit the browser may take minutes.
headless_chromium.TIMEOUT_S = 600

PAGE_URL = (PC_APP / "blockly" / "index.html").as_uri()
MESSAGE = "document.getElementById('message')"
DRAWN = "new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn)))"


def program(count):
    return [{"type": "MovePTP", "x": i, "y": -i / 4, "z": 80, "phi": 180.0} if i % 2 else
            {"type": "MoveJoint", "angles": {str(j): (i + j) % 181 for j in range(5)}, "blend": i % 3 == 0}
            for i in range(count)]


def open_file(browser, path):
    browser.set_input_files("#open-file", [path])
    browser.wait_for(MESSAGE + ".textContent")


def show_file(browser, path):
    """Shows the program of a file that the page would refuse to open."""
    text = path.read_text(encoding="utf-8")
    browser.evaluate(f"BlockEditor.showSteps(ProgramFormat.programFromJson({json.dumps(text)}))")


def timed(browser, start):
    began = time.monotonic()
    start()
    browser.evaluate(DRAWN)
    return time.monotonic() - began


def main():
    counts = [int(arg) for arg in sys.argv[1:]] or [250, 1000, 2000, 5000]
    browser = headless_chromium.HeadlessChromium()
    try:
        browser.open(PAGE_URL)
        limit = browser.evaluate("BlockEditor.MAX_STEPS")
        print(f"the page opens files of up to {limit} steps")
        with tempfile.TemporaryDirectory() as directory:
            for count in counts:
                browser.evaluate(f"BlockEditor.showSteps([]); {MESSAGE}.textContent = ''")
                browser.evaluate(DRAWN)
                path = pathlib.Path(directory) / f"{count}.json"
                path.write_text(json.dumps(program(count)), encoding="utf-8")
                if count <= limit:
                    how, start = "opened", lambda: open_file(browser, path)
                else:
                    how, start = "shown", lambda: show_file(browser, path)
                try:
                    seconds = timed(browser, start)
                except headless_chromium.BrowserError as error:
                    print(f"{count:6d} steps: not shown: {str(error).splitlines()[0]}", flush=True)
                    continue
                reload_seconds = timed(browser, lambda: browser.open(PAGE_URL))
                restored = browser.evaluate("BlockEditor.workspace.getAllBlocks(false).length") == count + 1
                print(f"{count:6d} steps: {how} in {seconds:6.2f} s, after a reload " +
                      (f"in {reload_seconds:6.2f} s" if restored else "not shown"), flush=True)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
