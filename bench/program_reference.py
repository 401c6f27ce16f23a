"""Python's side of program_bench: the standard json module writing and reading the same program.

Started by program_bench with the path of a program file that the library wrote. It rebuilds the
mappings that step_to_dict gives for those steps (integer joint keys), checks that
json.dumps(..., indent=2) of them is the library's text byte for byte, so that both sides do the
same work, and answers "ready". Then, for each line "dumps" or "loads" on standard input, it times
one json.dumps of the mappings or one json.loads of the text and answers the milliseconds; what
the call returns is freed after the time is taken, as on the library's side. With an indent,
json.dumps runs the json module's Python encoder rather than its C one.
"""

import json
import sys
import time


def step_dicts(text):
    steps = json.loads(text)
    for step in steps:
        if "angles" in step:
            step["angles"] = {int(joint): angle for joint, angle in step["angles"].items()}
    return steps


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        text = file.read()
    steps = step_dicts(text)
    if json.dumps(steps, indent=2, ensure_ascii=False) != text:
        print("json.dumps does not give the library's text", flush=True)
        return 1
    print("ready", flush=True)
    work = {
        "dumps": lambda: json.dumps(steps, indent=2, ensure_ascii=False),
        "loads": lambda: json.loads(text),
    }
    for line in sys.stdin:
        run = work[line.strip()]
        start = time.perf_counter_ns()
        result = run()
        elapsed = time.perf_counter_ns() - start
        del result
        print(elapsed / 1e6, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
