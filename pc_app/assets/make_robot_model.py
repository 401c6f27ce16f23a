#!/usr/bin/python3
"""Writes my_robot.glb, the arm's model for the 3D emulator, from the link lengths and the
gripper's safe range in manipulator_sdk/calibration.json.

The model follows the contract in README.md beside this script: millimetres, +Y up, joint nodes
"turntable", "shoulder", "forearm", "wrist", "gripper_left", "gripper_right" in one chain, every
node at rotation 0 in the home pose (the arm pointing straight up, every servo at 90). The fingers
stand upright and parallel at the gripper's lower bound, holding a part GRIP_WIDTH wide.

    make_robot_model.py            rewrite my_robot.glb
    make_robot_model.py --check    exit 1 if my_robot.glb differs from what would be written

Either way the fingers are posed over the gripper's whole safe range first, as the emulator turns
them, and a model whose fingers cross is refused.

Only the standard library is used; the output is the same byte for byte on every run.
"""

import argparse
import json
import math
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEFAULT_CALIBRATION = HERE.parent.parent / "manipulator_sdk" / "calibration.json"
DEFAULT_OUTPUT = HERE / "my_robot.glb"

SEGMENTS = 32
FINGER_LENGTH = 28.0
FINGER_HALF_THICKNESS = 2.5
PAD_THICKNESS = 1.5  # the grip pad on a finger's inner face
PAD_COLOUR = "hub"
GRIP_WIDTH = 10.0  # the part that the fingers hold at the gripper's lower bound
# Distance of each finger's hinge from the arm's plane: upright, the pads are GRIP_WIDTH apart.
FINGER_SPREAD = GRIP_WIDTH / 2 + PAD_THICKNESS + FINGER_HALF_THICKNESS
# The emulator's finger nodes with the sign of their turn (servo - 90) about their pitch axis; a
# positive pitch tilts an upright finger toward the arm's -y.
GRIPPER_NODES = (("gripper_left", -1), ("gripper_right", +1))
# The width of a small part, which the pads close on at the gripper's lower bound.
SMALL_PART = (5.0, 15.0)

COLOURS = {
    "base": (0.18, 0.19, 0.21),
    "plate": (0.72, 0.74, 0.77),
    "orange": (0.95, 0.52, 0.10),
    "orange_light": (0.98, 0.64, 0.20),
    "hub": (0.22, 0.22, 0.25),
    "steel": (0.80, 0.81, 0.83),
}


def to_gltf(p):
    """Arm frame (x along the column's zero direction, y left, z up) -> glTF (+Y up)."""
    x, y, z = p
    return (x + 0.0, z + 0.0, -y + 0.0)


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class Mesh:
    """Triangles of one node, grouped by colour, in the node's own arm frame."""

    def __init__(self):
        self.parts = {}

    def _part(self, colour):
        return self.parts.setdefault(colour, ([], [], []))

    def add_quad(self, colour, corners, normal):
        positions, normals, indices = self._part(colour)
        base = len(positions)
        positions.extend(corners)
        normals.extend([normal] * 4)
        indices.extend([base, base + 1, base + 2, base, base + 2, base + 3])

    def box(self, colour, lo, hi):
        (x0, y0, z0), (x1, y1, z1) = lo, hi
        faces = [
            ((1, 0, 0), [(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)]),
            ((-1, 0, 0), [(x0, y1, z0), (x0, y0, z0), (x0, y0, z1), (x0, y1, z1)]),
            ((0, 1, 0), [(x1, y1, z0), (x0, y1, z0), (x0, y1, z1), (x1, y1, z1)]),
            ((0, -1, 0), [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)]),
            ((0, 0, 1), [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]),
            ((0, 0, -1), [(x0, y1, z0), (x1, y1, z0), (x1, y0, z0), (x0, y0, z0)]),
        ]
        for normal, corners in faces:
            self.add_quad(colour, corners, normal)

    def cylinder(self, colour, axis, centre, radius, start, end):
        """A closed cylinder along `axis` ("y" or "z") through `centre`, from start to end on it."""

        def point(angle, t, r=radius):
            a, b = r * math.cos(angle), r * math.sin(angle)
            cx, cy, cz = centre
            return (cx + a, cy + t, cz + b) if axis == "y" else (cx + a, cy + b, cz + t)

        def direction(angle):
            a, b = math.cos(angle), math.sin(angle)
            return (a, 0.0, b) if axis == "y" else (a, b, 0.0)

        positions, normals, indices = self._part(colour)
        # Side: smooth normals around.
        base = len(positions)
        for i in range(SEGMENTS + 1):
            angle = 2 * math.pi * i / SEGMENTS
            positions.extend([point(angle, start), point(angle, end)])
            normals.extend([direction(angle)] * 2)
        outward_ccw = axis == "z"  # the y axis runs the other way round in (a, t, b) order
        for i in range(SEGMENTS):
            a0, a1, b0, b1 = base + 2 * i, base + 2 * i + 1, base + 2 * i + 2, base + 2 * i + 3
            indices.extend([a0, b0, b1, a0, b1, a1] if outward_ccw else [a0, b1, b0, a0, a1, b1])
        # Caps: flat.
        for t, sign in ((start, -1.0), (end, 1.0)):
            axis_normal = (0.0, sign, 0.0) if axis == "y" else (0.0, 0.0, sign)
            centre_index = len(positions)
            positions.append(point(0.0, t, 0.0))
            normals.append(axis_normal)
            for i in range(SEGMENTS + 1):
                positions.append(point(2 * math.pi * i / SEGMENTS, t))
                normals.append(axis_normal)
            for i in range(SEGMENTS):
                p, q = centre_index + 1 + i, centre_index + 2 + i
                ccw = (sign > 0) == outward_ccw
                indices.extend([centre_index, p, q] if ccw else [centre_index, q, p])

    def prism(self, colour, outline, y0, y1):
        """A convex outline in the x-z plane (counterclockwise seen from -y) extruded from y0 to y1.

        Each outline point is (x, z, normal): `normal` is the point's own (nx, nz) on a curved
        stretch, or None at a corner. A side between two curved points is shaded smoothly, any
        other side flat.
        """
        positions, normals, indices = self._part(colour)
        count = len(outline)
        for k in range(count):
            (ax, az, an), (bx, bz, bn) = outline[k], outline[(k + 1) % count]
            if an is None or bn is None:
                length = math.hypot(bx - ax, bz - az)
                an = bn = ((bz - az) / length, -(bx - ax) / length)
            base = len(positions)
            positions.extend([(ax, y0, az), (bx, y0, bz), (bx, y1, bz), (ax, y1, az)])
            normals.extend([(an[0], 0.0, an[1]), (bn[0], 0.0, bn[1]), (bn[0], 0.0, bn[1]), (an[0], 0.0, an[1])])
            indices.extend([base, base + 2, base + 1, base, base + 3, base + 2])
        cx = sum(p[0] for p in outline) / count
        cz = sum(p[1] for p in outline) / count
        for y, sign in ((y0, -1.0), (y1, 1.0)):
            centre = len(positions)
            positions.append((cx, y, cz))
            positions.extend((x, y, z) for x, z, _ in outline)
            normals.extend([(0.0, sign, 0.0)] * (count + 1))
            for k in range(count):
                p, q = centre + 1 + k, centre + 1 + (k + 1) % count
                indices.extend([centre, p, q] if sign < 0 else [centre, q, p])

    @staticmethod
    def arc(cx, cz, radius, start, end):
        """Points of an arc from angle `start` to `end` (radians) with their normals."""
        steps = SEGMENTS // 2
        points = []
        for i in range(steps + 1):
            a = start + (end - start) * i / steps
            points.append((cx + radius * math.cos(a), cz + radius * math.sin(a), (math.cos(a), math.sin(a))))
        return points

    def link(self, colour, length, half_width, half_thickness):
        """A flat link from 0 to `length` up z with rounded ends about the joint axis (y)."""
        outline = self.arc(0.0, 0.0, half_width, math.pi, 2 * math.pi) + self.arc(0.0, length, half_width, 0.0, math.pi)
        self.prism(colour, outline, -half_thickness, half_thickness)

    def tilt(self, degrees):
        """Turns everything about the x axis; a positive angle tilts the +z direction toward +y."""
        c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
        for positions, normals, _ in self.parts.values():
            for points in (positions, normals):
                points[:] = [(x, y * c + z * s, z * c - y * s) for x, y, z in points]

    def bracket(self, colour, bottom, top, half_width, y0, y1):
        """A plate with a flat bottom and a top rounded about the joint axis (y) at height `top`."""
        outline = [(-half_width, bottom, None), (half_width, bottom, None)]
        outline += self.arc(0.0, top, half_width, 0.0, math.pi)
        self.prism(colour, outline, y0, y1)


def build_nodes(links, gripper_range):
    l0, l1, l2, l3 = links
    palm_top = l3 - FINGER_LENGTH
    if palm_top < 12.0:
        sys.exit(f"l3_wrist_tip {l3} is too short for the gripper (at least {FINGER_LENGTH + 12.0} mm)")

    base = Mesh()
    base.cylinder("base", "z", (0, 0, 0), 55.0, 0.0, 10.0)
    base.cylinder("plate", "z", (0, 0, 0), 46.0, 10.0, 18.0)

    turntable = Mesh()
    turntable.cylinder("plate", "z", (0, 0, 0), 42.0, 18.0, 26.0)
    turntable.cylinder("orange", "z", (0, 0, 0), 20.0, 26.0, l0 - 22.0)
    turntable.box("plate", (-22.0, -24.0, l0 - 26.0), (22.0, 24.0, l0 - 18.0))
    for y0, y1 in ((17.0, 23.0), (-23.0, -17.0)):
        turntable.bracket("plate", l0 - 26.0, l0, 14.0, y0, y1)

    shoulder = Mesh()
    shoulder.cylinder("hub", "y", (0, 0, 0), 13.0, -16.0, 16.0)
    shoulder.link("orange", l1, 11.0, 10.0)

    forearm = Mesh()
    forearm.cylinder("hub", "y", (0, 0, 0), 12.5, -15.0, 15.0)
    forearm.link("orange_light", l2, 9.0, 8.0)

    wrist = Mesh()
    wrist.cylinder("hub", "y", (0, 0, 0), 10.5, -13.0, 13.0)
    wrist.box("steel", (-7.0, -7.0, 0.0), (7.0, 7.0, palm_top - 6.0))
    wrist.box("base", (-9.0, -(FINGER_SPREAD + 6.0), palm_top - 6.0), (9.0, FINGER_SPREAD + 6.0, palm_top))

    # At servo 90 the fingers lean apart by as much as the emulator turns them in on the way to
    # the gripper's lower bound, where they stand upright.
    lean = 90.0 - gripper_range[0]

    def finger(inward):
        mesh = Mesh()
        t = FINGER_HALF_THICKNESS
        mesh.box("steel", (-6.0, -t, 0.0), (6.0, t, FINGER_LENGTH))
        # A grip pad on the inner face.
        pad = (-t - PAD_THICKNESS, -t) if inward < 0 else (t, t + PAD_THICKNESS)
        mesh.box(PAD_COLOUR, (-5.0, pad[0], FINGER_LENGTH - 14.0), (5.0, pad[1], FINGER_LENGTH - 2.0))
        mesh.tilt(-inward * lean)
        return mesh

    # (name, parent index, position in the parent's arm frame, mesh)
    return [
        ("base", None, (0.0, 0.0, 0.0), base),
        ("turntable", 0, (0.0, 0.0, 0.0), turntable),
        ("shoulder", 1, (0.0, 0.0, l0), shoulder),
        ("forearm", 2, (0.0, 0.0, l1), forearm),
        ("wrist", 3, (0.0, 0.0, l2), wrist),
        ("gripper_left", 4, (0.0, FINGER_SPREAD, palm_top), finger(-1)),
        ("gripper_right", 4, (0.0, -FINGER_SPREAD, palm_top), finger(+1)),
    ]


def servo_steps(low, high, step=0.5):
    """Gripper angles from `low` to `high`, both included, at most `step` apart."""
    count = max(1, math.ceil((high - low) / step))
    return [low + (high - low) * i / count for i in range(count + 1)]


def finger_reach_across(nodes, servo, colour=None):
    """How near each finger (or only its part of `colour`) comes to the arm's plane at this gripper
    angle, as the emulator poses them: the left finger's least y and the right finger's greatest
    (the left one is on +y)."""
    reach = {}
    for name, sign in GRIPPER_NODES:
        _, _, (_, py, _), mesh = next(node for node in nodes if node[0] == name)
        parts = [part for key, part in mesh.parts.items() if colour in (None, key)]
        pitch = math.radians(sign * (servo - 90.0))
        ys = [py + y * math.cos(pitch) - z * math.sin(pitch) for part in parts for _, y, z in part[0]]
        reach[name] = min(ys) if name == "gripper_left" else max(ys)
    return reach["gripper_left"], reach["gripper_right"]


def finger_problems(nodes, gripper_range):
    """What is wrong with the fingers over the gripper's safe range: where they cross each other's
    side of the arm's plane, and whether their pads close on a small part at the range's lower end."""
    low, high = gripper_range
    crossing = []
    for servo in servo_steps(low, high):
        left, right = finger_reach_across(nodes, servo)
        if left <= 0.0 or right >= 0.0:
            crossing.append(servo)
    problems = []
    if crossing:
        problems.append(f"the fingers cross at gripper angles {crossing[0]:g} to {crossing[-1]:g}")
    left, right = finger_reach_across(nodes, low, PAD_COLOUR)
    if not SMALL_PART[0] <= left - right <= SMALL_PART[1]:
        problems.append(f"at gripper angle {low:g} the pads are {left - right:.1f} mm apart, not closed on a small part")
    return problems


class GlbWriter:
    def __init__(self):
        self.binary = bytearray()
        self.views = []
        self.accessors = []

    def _view(self, data, target):
        while len(self.binary) % 4:
            self.binary.append(0)
        self.views.append({"buffer": 0, "byteOffset": len(self.binary), "byteLength": len(data), "target": target})
        self.binary.extend(data)
        return len(self.views) - 1

    def vec3(self, values, with_bounds):
        values = [tuple(f32(c) for c in to_gltf(v)) for v in values]
        data = b"".join(struct.pack("<3f", *v) for v in values)
        accessor = {"bufferView": self._view(data, 34962), "componentType": 5126, "count": len(values), "type": "VEC3"}
        if with_bounds:
            accessor["min"] = [min(v[k] for v in values) for k in range(3)]
            accessor["max"] = [max(v[k] for v in values) for k in range(3)]
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def indices(self, values):
        data = b"".join(struct.pack("<H", i) for i in values)
        self.accessors.append(
            {"bufferView": self._view(data, 34963), "componentType": 5123, "count": len(values), "type": "SCALAR"}
        )
        return len(self.accessors) - 1


def model_bytes(nodes):
    writer = GlbWriter()
    colour_names = list(COLOURS)
    gltf_nodes, meshes = [], []
    for index, (name, parent, position, mesh) in enumerate(nodes):
        primitives = []
        for colour in colour_names:
            if colour not in mesh.parts:
                continue
            positions, normals, indices = mesh.parts[colour]
            primitives.append(
                {
                    "attributes": {"POSITION": writer.vec3(positions, True), "NORMAL": writer.vec3(normals, False)},
                    "indices": writer.indices(indices),
                    "material": colour_names.index(colour),
                }
            )
        meshes.append({"name": name, "primitives": primitives})
        node = {"name": name, "mesh": index, "translation": [f32(c) for c in to_gltf(position)]}
        children = [i for i, n in enumerate(nodes) if n[1] == index]
        if children:
            node["children"] = children
        gltf_nodes.append(node)
    document = {
        "asset": {"version": "2.0", "generator": "make_robot_model.py"},
        "scene": 0,
        "scenes": [{"name": "arm", "nodes": [0]}],
        "nodes": gltf_nodes,
        "meshes": meshes,
        "materials": [
            {
                "name": name,
                "pbrMetallicRoughness": {
                    "baseColorFactor": [*COLOURS[name], 1.0],
                    "metallicFactor": 0.0,
                    "roughnessFactor": 0.6,
                },
            }
            for name in colour_names
        ],
        "accessors": writer.accessors,
        "bufferViews": writer.views,
        "buffers": [{"byteLength": len(writer.binary)}],
    }
    text = json.dumps(document, separators=(",", ":")).encode("utf-8")
    text += b" " * (-len(text) % 4)
    binary = bytes(writer.binary) + b"\0" * (-len(writer.binary) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(binary), b"BIN\0") + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def read_calibration(path):
    """The link lengths and the gripper's safe range."""
    with open(path, encoding="utf-8") as f:
        calibration = json.load(f)
    lengths = calibration["link_lengths"]
    keys = ("l0_base", "l1_shoulder_elbow", "l2_elbow_wrist", "l3_wrist_tip")
    return tuple(float(lengths[k]) for k in keys), tuple(float(a) for a in calibration["joint_safe_range_deg"]["4"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calibration", type=Path, default=DEFAULT_CALIBRATION)
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true", help="compare with the output file instead of writing it")
    args = parser.parse_args()
    links, gripper_range = read_calibration(args.calibration)
    nodes = build_nodes(links, gripper_range)
    problems = finger_problems(nodes, gripper_range)
    if problems:
        sys.exit("; ".join(problems))
    data = model_bytes(nodes)
    if args.check:
        if not args.output.is_file() or args.output.read_bytes() != data:
            sys.exit(f"{args.output} is out of date: run {Path(__file__).name} to rewrite it")
        print(f"{args.output} is up to date")
        return
    temporary = args.output.with_name(args.output.name + ".tmp")
    temporary.write_bytes(data)
    temporary.replace(args.output)
    print(f"wrote {args.output} ({len(data)} bytes)")


if __name__ == "__main__":
    main()
