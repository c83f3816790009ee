#!/usr/bin/env python3
"""Writes the seed of fuzz/corpus/osd_record whose layers spend a frame's drawing budget: a root and 600 children
of one ID, each child one short line, so the frame draws the lines its budget holds and reads no layer past it.
The stream form is written here directly, as make_settings_seeds.py writes it.

usage: make_budget_seeds.py"""
import os
import struct

from make_settings_seeds import CORPUS, integer, item, node, string


# A layer node named NAME under the item name ITEM_NAME: "Dx" 64, the records BUF (a raw-data item holds an empty
# nested stream, one zero byte, before its bytes) and the child nodes CHILDREN.
def layer(item_name, name, buf=b"", children=b""):
    d = node("D", integer("Dx", 64), item("X", "Buf", b"\0" + buf) if buf else b"")
    return node(item_name, string("Name", name), d, node("Cdn", children) if children else b"")


def main():
    line = struct.pack("<HHHHHI", 10, 1, 1, 6, 1, 0xFFFFFFFF)
    children = b"".join(layer("", "C", line) for _ in range(600))
    os.makedirs(CORPUS, exist_ok=True)
    with open(os.path.join(CORPUS, "layers_past_the_budget"), "wb") as f:
        f.write(layer("Osd", "R", b"", children) + b"\0")


if __name__ == "__main__":
    main()
