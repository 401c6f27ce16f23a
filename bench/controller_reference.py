"""Python reference for controller_bench: a desk of the controller's design on pyserial (a
command framed with its CRC and queued, one writer thread that alone writes to the port, one
reader thread reading lines), timed from set_joint to the whole frame on the pseudo-terminal's
other side with 0.5 ms between commands. Prints the median of 2100 commands in microseconds;
with --rounds, runs one round for each number of commands read from its standard input and prints
each round's median, so that a benchmark can interleave its rounds with ours on one warm desk.
Exits non-zero without pyserial."""

import os
import queue
import select
import statistics
import sys
import threading
import time

import serial


def crc8(text):
    reg = 0
    for byte in text.encode():
        reg ^= byte
        for _ in range(8):
            reg = ((reg << 1) ^ 0x07) & 0xFF if reg & 0x80 else (reg << 1) & 0xFF
    return reg


def frame(line):
    return f"{line}*{crc8(line):02X}"


class Desk:
    def __init__(self, device):
        self.port = serial.Serial(device, 115200, timeout=0.1, write_timeout=1.0, exclusive=True)
        self.tx = queue.Queue()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.reader, daemon=True),
                        threading.Thread(target=self.writer, daemon=True)]
        for thread in self.threads:
            thread.start()

    def reader(self):
        while not self.stop.is_set():
            self.port.readline()

    def writer(self):
        while not self.stop.is_set():
            try:
                item = self.tx.get(timeout=0.2)
            except queue.Empty:
                continue
            if item is not None:
                self.port.write((item + "\n").encode())

    def set_joint(self, joint, angle):
        servo = int(round(max(0.0, min(180.0, float(angle)))))
        framed = frame(f"SET {joint} {servo}")
        self.tx.put(framed)
        return framed

    def close(self):
        self.stop.set()
        self.tx.put(None)
        for thread in self.threads:
            thread.join()
        self.port.close()


def read_frame(master):
    while True:
        select.select([master], [], [], 1.0)
        if b"\n" in os.read(master, 256):
            return


def round_median(desk, master, commands):
    times = []
    for _ in range(commands):
        time.sleep(0.0005)
        start = time.perf_counter_ns()
        desk.set_joint(0, 90)
        read_frame(master)
        times.append((time.perf_counter_ns() - start) / 1000)
    return statistics.median(times)


def main():
    master, slave = os.openpty()
    desk = Desk(os.ttyname(slave))
    if sys.argv[1:] == ["--rounds"]:
        for line in sys.stdin:
            print(f"{round_median(desk, master, int(line)):.1f}", flush=True)
    else:
        print(f"{round_median(desk, master, 2100):.1f}")
    desk.close()


if __name__ == "__main__":
    main()
