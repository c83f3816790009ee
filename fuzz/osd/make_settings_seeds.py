#!/usr/bin/env python3
"""Writes the layer-settings seeds of fuzz/corpus/osd_record: roots holding only "Settings", as a settings file may
give them (node lists with items that are no node and a second node of one ID, no node list, a node list of
another type). The stream form is written here directly.

usage: make_settings_seeds.py"""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "osd_record")


def item(tc, name, payload):
    n = name.encode()
    return tc.encode() + bytes([len(n)]) + n + struct.pack("<i", len(payload)) + payload


def node(name, *items):
    return item("@", name, b"".join(items) + b"\0")


def string(name, value):
    return item("S", name, value.encode())


def boolean(name, value):
    return item("B", name, b"\xff" if value else b"\0")


def integer(name, value):
    return item("I", name, struct.pack("<i", value))


def layer(id_, name, visible):
    return node("", string("ID", id_), string("Name", name), boolean("Public", True), boolean("Visible", visible))


SEEDS = {
    "settings_mixed": node("Settings", node("Nodes", layer("A*", "A", True), integer("", 7), string("", "B*"),
                                            layer("A*", "other", False), layer("A*B*", "B", False))),
    "settings_without_nodes": node("Settings", integer("Other", 1)),
    "settings_nodes_not_a_list": node("Settings", integer("Nodes", 3)),
}


def main():
    os.makedirs(CORPUS, exist_ok=True)
    for name, root in SEEDS.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(root + b"\0")


if __name__ == "__main__":
    main()
