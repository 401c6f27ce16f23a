"""Plain-Python reference for kinematics_bench: inverse kinematics and servo angles of one pose,
the library's formulas and calibration (built-in lengths, zero 90, range 0..180) in plain
Python. Prints the median nanoseconds per pose of interleaved rounds."""

import math
import random
import statistics
import time

L0, L1, L2, L3 = 1.8, 2.6, 1.9, 1.3
ZERO, LOW, HIGH = 90.0, 0.0, 180.0


def forward(t0, t1, t2, t3):
    a1 = math.radians(t1)
    a2 = a1 + math.radians(t2)
    a3 = a2 + math.radians(t3)
    r = L1 * math.sin(a1) + L2 * math.sin(a2) + L3 * math.sin(a3)
    z = L0 + L1 * math.cos(a1) + L2 * math.cos(a2) + L3 * math.cos(a3)
    return r * math.cos(math.radians(t0)), r * math.sin(math.radians(t0)), z, math.degrees(a3)


def pose_to_servo(x, y, z, phi):
    if not all(math.isfinite(v) for v in (x, y, z, phi)):
        raise ValueError("not finite")
    theta0 = 0.0 if x == 0.0 and y == 0.0 else math.degrees(math.atan2(y, x))
    r = math.hypot(x, y)
    phi_rad = math.radians(phi)
    r_w = r - L3 * math.sin(phi_rad)
    z_w = z - L0 - L3 * math.cos(phi_rad)
    d = math.hypot(r_w, z_w)
    if d > L1 + L2 or d < abs(L1 - L2):
        raise ValueError("unreachable")
    c2 = max(-1.0, min(1.0, (d * d - L1 * L1 - L2 * L2) / (2 * L1 * L2)))
    theta2 = math.acos(c2)
    theta1 = math.atan2(r_w, z_w) - math.atan2(L2 * math.sin(theta2), L1 + L2 * math.cos(theta2))
    theta3 = phi_rad - (theta1 + theta2)
    thetas = (theta0, math.degrees(theta1), math.degrees(theta2), math.degrees(theta3))
    servo = {}
    for joint, theta in enumerate(thetas):
        servo[joint] = round(max(LOW, min(HIGH, ZERO + theta)))
    return servo


def poses(count):
    rng = random.Random(42)
    found = []
    while len(found) < count:
        pose = forward(*(rng.uniform(-80, 80) for _ in range(4)))
        try:
            pose_to_servo(*pose)
        except ValueError:
            continue
        found.append(pose)
    return found


def main():
    sample = poses(1024)
    rounds = []
    for _ in range(9):
        start = time.perf_counter_ns()
        for pose in sample:
            pose_to_servo(*pose)
        rounds.append((time.perf_counter_ns() - start) / len(sample))
    print(f"{statistics.median(rounds):.1f}")


if __name__ == "__main__":
    main()
