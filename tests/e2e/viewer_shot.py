# Reads raw RGB pictures (ffmpeg x11grab, rgb24) of the viewer's window for the scripts that drive it; places
# and regions are in window pixels, and the two cells are those of a display of two cameras.
#
# viewer_shot.py W H cell N cx|cy|box    a point of cell N, or its left, top, right and bottom
# viewer_shot.py W H stats RAW           per cell: yellow caption white yx yy yw (yellow marks, caption
#                                        background, white in the middle band, the middle of the yellow pixels
#                                        or -1, and their width)
# viewer_shot.py W H paths RAW           per cell: the tracker's marks (yellow pixels) and the object's path
#                                        (pixels of the object's centre rows, beside it, that stand out from the
#                                        background)
# viewer_shot.py W H diff RAW1 RAW2      per cell: pixels that differ clearly
# viewer_shot.py W H changed RAW1 RAW2   pixels of the whole window that differ clearly
# viewer_shot.py W H button RAW X        the footer button at X: the luma of its face, the greatest luma
#                                        difference from it in the icon's square, and the lightest luma there
# viewer_shot.py W H lane RAW            per cell: luma steps across the middle of the demo's traffic lane
# viewer_shot.py W H text RAW            pixels of the video area's middle band that stand out from its corner
# viewer_shot.py W H maxwhite RAW        the most white pixels in one frame of RAW, frames of cell 0's middle
#                                        band (120 x 40)
# viewer_shot.py W H boxes RAW           a tree's top-level check boxes, top to bottom: their centres "x,y"
#                                        (RAW is the dialog of the tree, W x H)
# viewer_shot.py W H area RAW L T R B    per cell: in the part of its picture from (L, T) to (R, B), fractions of
#                                        the picture's width and height, the pixels that are white, those that
#                                        are black, and all of them
# viewer_shot.py W H label RAW          per cell: the caption label's background (0x202020) in the cell's bottom
#                                        80 rows: its distance from the cell's left and right edges and its rows
#                                        (-1 -1 0 for none)
# viewer_shot.py W H look RAW PW PH      the clock krv1gen draws into its pictures of PW x PH pixels (seconds from
#                                        the recording's start) in tenths, -1 when unreadable, of each cell; then
#                                        each cell's caption label, its pixels as one word (equal words, equal
#                                        captions), "-" for none
# viewer_shot.py W H looks RAW PW PH TOP BH   the same for each frame of RAW, frames of the window's rows TOP to
#                                        TOP + BH, one line a frame
import hashlib
import sys

# krv1gen's dots for "0" to "9" and ".": three bits a row, the top row first.
GLYPHS = [0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0002]


def cells(w, h):
    # Two cameras side by side fitted 100 : 37 into the video area above the 6-pixel progress bar and the
    # 50-pixel footer.
    ph = h - 56
    vw = min(w, ph * 100 / 37)
    vh = vw * 37 / 100
    left = (w - vw) / 2
    top = (ph - vh) / 2
    return [tuple(int(v) for v in c) for c in
            [(left, top, left + vw / 2, top + vh), (left + vw / 2, top, left + vw, top + vh)]]


def rows(data, w, x0, y0, x1, y1):
    for y in range(y0, y1):
        base = (y * w + x0) * 3
        seg = data[base:base + (x1 - x0) * 3]
        yield y, zip(seg[0::3], seg[1::3], seg[2::3])


def luma(p):
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) // 1000


def yellow(p):
    return p[0] >= 200 and p[1] >= 200 and p[2] <= 70


def differ(a, b, x0, y0, x1, y1, w):
    n = 0
    for y in range(y0, y1):
        base = (y * w + x0) * 3
        sa = a[base:base + (x1 - x0) * 3]
        sb = b[base:base + (x1 - x0) * 3]
        if sa == sb:
            continue
        for i in range(0, len(sa), 3):
            if abs(sa[i] - sb[i]) + abs(sa[i + 1] - sb[i + 1]) + abs(sa[i + 2] - sb[i + 2]) > 40:
                n += 1
    return n


def marks(data, w, cell):
    x0, y0, x1, y1 = cell
    xs = []
    ys = []
    for y, px in rows(data, w, x0 + 2, y0 + 2, x1 - 2, y1 - 2):
        for i, p in enumerate(px):
            if yellow(p):
                xs.append(x0 + 2 + i)
                ys.append(y)
    return xs, ys


def read(name):
    return open(name, 'rb').read()


w, h, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
cs = cells(w, h)
if cmd == 'cell':
    c = cs[int(sys.argv[4])]
    if sys.argv[5] == 'box':
        print(*c)
    else:
        print((c[0] + c[2]) // 2 if sys.argv[5] == 'cx' else (c[1] + c[3]) // 2)
elif cmd == 'stats':
    data = read(sys.argv[4])
    out = []
    for (x0, y0, x1, y1) in cs:
        xs, ys = marks(data, w, (x0, y0, x1, y1))
        caption = sum(1 for _, px in rows(data, w, x0, y1 - 40, min(x1, x0 + 220), y1) for p in px
                      if p == (32, 32, 32))
        cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
        white = sum(1 for _, px in rows(data, w, cx - 60, cy - 20, cx + 60, cy + 20) for p in px
                    if p == (255, 255, 255))
        yx = (min(xs) + max(xs)) // 2 if xs else -1
        yy = (min(ys) + max(ys)) // 2 if ys else -1
        out += [len(xs), caption, white, yx, yy, max(xs) - min(xs) if xs else 0]
    print(*out)
elif cmd == 'paths':
    data = read(sys.argv[4])

    def px(x, y):
        i = (y * w + x) * 3
        return data[i], data[i + 1], data[i + 2]
    out = []
    for (x0, y0, x1, y1) in cs:
        xs, ys = marks(data, w, (x0, y0, x1, y1))
        path = 0
        if xs:
            # The path runs through the object's centre, beside the object: pixels of the centre's rows that
            # stand out from the smooth background eight rows above.
            cy = (min(ys) + max(ys)) // 2
            for y in range(cy - 3, cy + 4):
                for x in range(x0 + 20, x1 - 20):
                    if min(xs) - 8 <= x <= max(xs) + 8:
                        continue
                    a, b = px(x, y), px(x, y - 8)
                    if sum(abs(p - q) for p, q in zip(a, b)) > 60:
                        path += 1
        out += [len(xs), path]
    print(*out)
elif cmd == 'diff':
    a = read(sys.argv[4])
    b = read(sys.argv[5])
    print(*[differ(a, b, x0 + 2, y0 + 2, x1 - 2, y1 - 2, w) for (x0, y0, x1, y1) in cs])
elif cmd == 'changed':
    a = read(sys.argv[4])
    b = read(sys.argv[5])
    print(differ(a, b, 0, 0, w, h, w))
elif cmd == 'button':
    data = read(sys.argv[4])
    x0, y0 = int(sys.argv[5]), h - 49

    def at(x, y):
        base = (y * w + x) * 3
        return data[base:base + 3]
    face = luma(at(x0 + 4, y0 + 24))
    lumas = [luma(at(x, y)) for y in range(y0 + 8, y0 + 40) for x in range(x0 + 8, x0 + 40)]
    print(face, max(abs(v - face) for v in lumas), max(lumas))
elif cmd == 'maxwhite':
    data = read(sys.argv[4])
    size = 120 * 40 * 3
    print(max([0] + [sum(1 for i in range(f, f + size, 3) if data[i:i + 3] == b'\xff\xff\xff')
                     for f in range(0, len(data) - size + 1, size)]))
elif cmd == 'lane':
    # The demo's traffic lane (scripts/demo.sh: virtual rows 5300 to 7000, 10000 units across the picture):
    # luma steps between neighbours along three rows across its middle. A lane filled with stripes steps
    # every few pixels; a plain fill only where an object or a path crosses it.
    data = read(sys.argv[4])
    out = []
    for (x0, y0, x1, y1) in cs:
        unit = (x1 - x0) / 10000
        steps = 0
        for v in (5600, 6000, 6400):
            y = int(y0 + v * unit)
            for _, px in rows(data, w, int(x0 + 700 * unit), y, int(x0 + 9300 * unit), y + 1):
                lumas = [luma(p) for p in px]
                steps += sum(1 for a, b in zip(lumas, lumas[1:]) if abs(a - b) >= 8)
        out.append(steps)
    print(*out)
elif cmd == 'text':
    data = read(sys.argv[4])
    mid = (h - 56) // 2
    corner = luma(data[(5 * w + 5) * 3:(5 * w + 5) * 3 + 3])
    print(sum(1 for _, px in rows(data, w, 0, mid - 30, w, mid + 30) for p in px if abs(luma(p) - corner) >= 100))
elif cmd == 'boxes':
    data = read(sys.argv[4])

    def marked(x, y):
        i = (y * w + x) * 3
        return sum(data[i:i + 3]) < 3 * 235
    # Their left borders: the leftmost column with vertical runs of a box's height.
    for x in range(2, w // 3):
        runs = []
        for y in range(h):
            if not marked(x, y):
                continue
            if runs and y - runs[-1][1] <= 1:
                runs[-1][1] = y
            else:
                runs.append([y, y])
        runs = [r for r in runs if 10 <= r[1] - r[0] <= 20]
        if runs:
            print(*["%d,%d" % (x + 7, (a + b) // 2) for a, b in runs])
            break
elif cmd == 'area':
    data = read(sys.argv[4])
    l, t, r, b = (float(v) for v in sys.argv[5:9])
    out = []
    for (x0, y0, x1, y1) in cs:
        cw, ch = x1 - x0, y1 - y0
        white = black = n = 0
        for _, px in rows(data, w, x0 + int(l * cw), y0 + int(t * ch), x0 + int(r * cw), y0 + int(b * ch)):
            for p in px:
                n += 1
                if min(p) >= 240:
                    white += 1
                elif max(p) <= 24:
                    black += 1
        out += [white, black, n]
    print(*out)
elif cmd == 'label':
    data = read(sys.argv[4])
    out = []
    for (x0, y0, x1, y1) in cs:
        left, right, ys = x1, x0 - 1, set()
        for y, px in rows(data, w, x0, max(y0, y1 - 80), x1, y1):
            for i, p in enumerate(px):
                if p == (32, 32, 32):
                    left, right = min(left, x0 + i), max(right, x0 + i)
                    ys.add(y)
        out += [left - x0, x1 - 1 - right, len(ys)] if ys else [-1, -1, 0]
    print(*out)
elif cmd in ('look', 'looks'):
    pw, ph = int(sys.argv[5]), int(sys.argv[6])
    top, bh = (int(sys.argv[7]), int(sys.argv[8])) if cmd == 'looks' else (0, h)

    def clock(data, cell):
        # The picture fills the cell; a dot's middle in the picture, scaled into the cell. The clock ends 4
        # pixels from the picture's right edge: it is read from the right, the tenths, the point, then the
        # whole seconds up to the blank before them.
        x0, y0, x1, y1 = cell
        dot = max(1, ph // 120)
        sx, sy = (x1 - x0) / pw, (y1 - y0) / ph

        def glyph(k):  # the k-th place from the right: a glyph's index, 11 for a blank, -1 for no glyph
            left = pw - 4 - (k * 4 + 3) * dot
            if left < 0:
                return 11
            bits = 0
            for row in range(5):
                for col in range(3):
                    px = left + col * dot + dot / 2
                    py = 4 + row * dot + dot / 2
                    i = (int(y0 + py * sy) * w + int(x0 + px * sx)) * 3
                    bits = bits << 1 | (1 if luma(data[i:i + 3]) > 170 else 0)
            if bits == 0:
                return 11
            miss, best = min((bin(bits ^ pattern).count('1'), n) for n, pattern in enumerate(GLYPHS))
            return best if miss <= 1 else -1

        tenths = glyph(0)
        if not 0 <= tenths <= 9 or glyph(1) != 10:
            return -1
        seconds = ''
        for k in range(2, 8):
            g = glyph(k)
            if g == 11:
                break
            if not 0 <= g <= 9:
                return -1
            seconds = str(g) + seconds
        return int(seconds) * 10 + tenths if seconds else -1

    def caption(data, cell):
        # The label's background (0x202020) bounds it at the cell's bottom-left corner.
        x0, y0, x1, y1 = cell
        xs, ys = [], []
        for y, px in rows(data, w, x0, max(y0, y1 - 80), min(x1, x0 + 400), y1):
            for i, p in enumerate(px):
                if p == (32, 32, 32):
                    xs.append(x0 + i)
                    ys.append(y)
        if len(xs) < 100:
            return '-'
        digest = hashlib.md5()
        for y, px in rows(data, w, min(xs), min(ys), max(xs) + 1, max(ys) + 1):
            digest.update(bytes(v for p in px for v in p))
        return '%dx%d:%s' % (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1, digest.hexdigest()[:16])

    data = read(sys.argv[4])
    band = [(x0, y0 - top, x1, y1 - top) for (x0, y0, x1, y1) in cs]
    size = w * bh * 3
    for f in range(0, len(data) - size + 1, size):
        frame = data[f:f + size]
        print(*([clock(frame, c) for c in band] + [caption(frame, c) for c in band]))
else:
    sys.exit("viewer_shot.py: no command " + cmd)
