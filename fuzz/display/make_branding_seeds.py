#!/usr/bin/env python3
"""Writes the seed corpus of the branding tree fuzz target (fuzz/corpus/display_branding): decrypted branding
trees in the structured-data stream form, with pictures of every kind the store decodes (BMP, JPEG made by
ffmpeg, ICO, DDS) and damaged variants. Each seed is written twice, at an even and an odd length (the target
makes forced bitmaps for odd lengths)."""
import os
import struct
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "display_branding")


from make_seeds import integer, item, raw, stream


def node(name, *items):
    return item("@", name, stream(*items))


def text(name, value):
    return item("W", name, value.encode("utf-16-le"))


def string(name, value):
    return item("S", name, value.encode("latin-1"))


def boolean(name, value):
    return item("B", name, b"\xff" if value else b"\x00")


def picture(name, ext, data, check=False):
    return node("", boolean("CheckResOnReplace", check), string("Name", name), text("Extension", ext),
                raw("Data", data))


def sound(name, data):
    return node("", string("Name", name), raw("Data", data))


def bmp(w, h, color):
    pixels = struct.pack("<I", color) * (w * h)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    return header + info + pixels


def ico_dib32(w, h, color):
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = b"\x00" * (((w + 31) // 32 * 4) * h)
    return info + struct.pack("<I", color) * (w * h) + mask


def ico_dib4(w, h):
    palette = b"".join(struct.pack("<I", (i * 0x111111) & 0xFFFFFF) for i in range(16))
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    row = ((w * 4 + 31) // 32) * 4
    mask = ((w + 31) // 32) * 4
    return info + palette + bytes(range(row)) * h + b"\x0f" * (mask * h)


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for w, h, bits, data in images:
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(d for _, _, _, d in images)


def dds(w, h, color):
    header = struct.pack("<4sIIIIIII", b"DDS ", 124, 0x100F, h, w, w * 4, 0, 1) + b"\x00" * 44
    pf = struct.pack("<IIIIIIII", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    caps = struct.pack("<IIIII", 0x1000, 0, 0, 0, 0)
    return header + pf + caps + struct.pack("<I", color) * (w * h)


def jpeg(w, h):
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"color=c=orange:s={w}x{h}", "-frames:v",
                           "1", "-pix_fmt", "yuvj420p", "-f", "mjpeg", "-"], check=True, capture_output=True).stdout


def texts():
    return node("Texts", text("CompanyName", "Korvane \u00dcberwachung"), text("Motto", "a"), text("Motto", "b"),
                integer("NotText", 5))


def colors():
    return node("Colors", integer("ViewerBackground", 0x123456), integer("Splitter", 0xABCDEF),
                text("Footer", "not a colour"))


def main():
    small_jpeg = jpeg(16, 8)
    ico_file = ico([(16, 16, 4, ico_dib4(16, 16)), (32, 32, 32, ico_dib32(32, 32, 0x80FF0000))])
    seeds = {
        "full": stream(texts(), colors(),
                       node("Pictures", picture("CompanyLogo", ".bmp", bmp(3, 2, 0xFF336699), True),
                            picture("QVMPanelLogo", ".jpg", small_jpeg), picture("CompanyIcon", ".ico", ico_file),
                            picture("people", ".dds", dds(4, 4, 0x80102030)), picture("Trash", ".png", b"\x89PNG")),
                       node("Sounds", sound("Alarm", b"RIFF\x00\x00\x00\x00WAVE"), node("", string("Name", "NoData")))),
        "empty": stream(),
        "sections_of_wrong_type": stream(integer("Texts", 1), string("Pictures", "x"), raw("Sounds", b"abc")),
        "truncated_pictures": stream(node("Pictures", picture("A", ".bmp", bmp(8, 8, 0)[:60]),
                                          picture("B", ".jpg", small_jpeg[: len(small_jpeg) // 2]),
                                          picture("C", ".ico", ico_file[:40]), picture("D", ".dds", dds(4, 4, 0)[:130]))),
        "huge_headers": stream(node("Pictures", picture("Big", ".bmp", bmp(1, 1, 0)[:18] + struct.pack("<ii", 5000, 5000)
                                                        + bmp(1, 1, 0)[26:]),
                                    picture("Wide", ".dds", dds(1, 1, 0)[:12] + struct.pack("<II", 1, 100000)
                                            + dds(1, 1, 0)[20:]))),
        "picture_fields_of_wrong_type": stream(node("Pictures", node("", integer("Name", 3), integer("Extension", 4),
                                                                     string("Data", "not raw")), string("", "loose"))),
        "repeated_names": stream(node("Pictures", picture("X", ".bmp", bmp(1, 1, 0xFF0000FF)),
                                      picture("X", ".ico", ico_file), picture("x", ".BMP", bmp(2, 1, 0xFFFFFFFF)))),
    }
    os.makedirs(ROOT, exist_ok=True)
    for name, data in seeds.items():
        # The stream form ends at its zero byte, so one more byte keeps the tree and flips the length's parity.
        for suffix, body in (("", data), ("_plus_one", data + b"\x00")):
            with open(os.path.join(ROOT, name + suffix), "wb") as f:
                f.write(body)

if __name__ == "__main__":
    main()
