#!/usr/bin/env python3
"""Draws the program's pictures as 16-colour XPM files into resources/.

    tools/make_pictures.py [resources-folder]

The XPM files are committed; run this only after changing a drawing here. Every picture uses
the 16 colours of the classic 4-bit palette; the two icons also use a transparent key outside
the page, the same in both so that the blink variant covers the main icon exactly.
"""
import os
import sys

# The classic 16-colour palette, each with the one character it has in every XPM we write.
PALETTE = [
    ("0", "#000000"), ("1", "#800000"), ("2", "#008000"), ("3", "#808000"),
    ("4", "#000080"), ("5", "#800080"), ("6", "#008080"), ("7", "#C0C0C0"),
    ("8", "#808080"), ("9", "#FF0000"), ("a", "#00FF00"), ("b", "#FFFF00"),
    ("c", "#0000FF"), ("d", "#FF00FF"), ("e", "#00FFFF"), ("f", "#FFFFFF"),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)
CLEAR = 16  # transparent, icons only

# A 5 x 7 pixel font for the few letters the pictures spell.
GLYPHS = {
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    "n": [".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#"],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    " ": ["....."] * 7,
}


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle from x0, y0 to x1, y1, both corners included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def hline(self, x0, x1, y, colour):
        self.rect(x0, y, x1, y, colour)

    def vline(self, x, y0, y1, colour):
        self.rect(x, y0, x, y1, colour)

    def line(self, x0, y0, x1, y1, colour):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def polygon(self, points, colour):
        """Fills a convex polygon, scan line by scan line."""
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            xs = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if ya == yb:
                    continue
                if min(ya, yb) <= y <= max(ya, yb):
                    xs.append(xa + (y - ya) * (xb - xa) / (yb - ya))
            if xs:
                self.hline(round(min(xs)), round(max(xs)), y, colour)

    def text(self, x, y, text, scale, colour, gap=1):
        for ch in text:
            for row, bits in enumerate(GLYPHS[ch]):
                for col, bit in enumerate(bits):
                    if bit == "#":
                        self.rect(x + col * scale, y + row * scale,
                                  x + (col + 1) * scale - 1, y + (row + 1) * scale - 1, colour)
            x += (5 + gap) * scale

    def write_xpm(self, path, name):
        keys = [key for key, _ in PALETTE] + ["."]
        used = sorted({c for row in self.pixels for c in row})
        lines = ["/* XPM */", f"static const char *{name}[] = {{",
                 f'"{self.width} {self.height} {len(used)} 1",']
        for c in used:
            colour = "None" if c == CLEAR else PALETTE[c][1]
            lines.append(f'"{keys[c]} c {colour}",')
        rows = ['"' + "".join(keys[c] for c in row) + '"' for row in self.pixels]
        lines.append(",\n".join(rows))
        lines.append("};")
        with open(path, "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")


def text_width(text, scale, gap=1):
    return len(text) * (5 + gap) * scale - gap * scale


def page(c, x0, y0, x1, y1, fold):
    """A sheet of paper with its top right corner folded over, and a shadow."""
    c.rect(x0 + 2, y0 + 2, x1 + 2, y1 + 2, GREY)
    c.rect(x0, y0, x1, y1, WHITE)
    c.hline(x0, x1 - fold, y0, BLACK)
    c.hline(x0, x1, y1, BLACK)
    c.vline(x0, y0, y1, BLACK)
    c.vline(x1, y0 + fold, y1, BLACK)
    # The fold: cut the corner and its shadow away, then draw the turned-down flap.
    for i in range(fold):
        c.hline(x1 - fold + 1 + i, x1 + 2, y0 + i, c.background)
    c.rect(x1 + 1, y0 + fold, x1 + 2, y0 + fold + 1, c.background)
    for i in range(fold + 1):
        c.hline(x1 - fold, x1 - fold + i, y0 + i, SILVER)
    c.line(x1 - fold, y0, x1, y0 + fold, BLACK)
    c.vline(x1 - fold, y0, y0 + fold, BLACK)
    c.hline(x1 - fold, x1, y0 + fold, BLACK)
    c.vline(x1 + 1, y0 + fold + 1, y1 + 2, GREY)


def icon_page():
    c = Canvas(32, 32, CLEAR)
    c.background = CLEAR
    page(c, 4, 1, 26, 29, 6)
    return c


def main_icon():
    """The program's icon: a Quill page, a bold Q over the first lines of a document."""
    c = icon_page()
    # A bold Q, two pixels a stroke.
    q = ["..######..", ".########.", "###....###", "##......##", "##......##",
         "##......##", "##...##.##", "###...####", ".########.", "..#######.", "........##"]
    for row, bits in enumerate(q):
        for col, bit in enumerate(bits):
            if bit == "#":
                c.set(7 + col, 4 + row, NAVY)
    # A quill pen writing the first line: a red vane along a dark spine, the nib at the bottom,
    # all of it below the folded corner, where the blink variant is transparent too.
    for i in range(9):
        x, y = 24 - i // 2 - i // 3, 9 + i
        c.set(x, y, MAROON)
        if i < 7:
            c.rect(x - 1 - (i > 1 and i < 6), y - 1, x - 1, y, RED)
            c.set(x + 1, y - 1, RED)
    c.set(19, 18, BLACK)
    c.set(18, 19, BLACK)
    for y, (x0, x1) in zip(range(18, 28, 3), [(7, 23), (7, 20), (7, 23), (7, 15)]):
        c.hline(x0, x1, y, GREY)
        c.hline(x0, x1, y + 1, SILVER)
    return c


def blink_icon():
    """The variant: the same page turned into plain text lines, with a green tick of done."""
    c = icon_page()
    for y, (x0, x1) in zip(range(4, 28, 3), [(7, 18), (7, 16), (7, 23), (7, 21), (7, 23),
                                             (7, 12), (7, 22), (7, 17)]):
        c.hline(x0, x1, y, BLACK)
    tick = [(15, 22), (16, 23), (17, 24), (18, 23), (19, 22), (20, 21), (21, 20), (22, 19),
            (23, 18)]
    for x, y in tick:
        c.rect(x, y, x + 1, y + 2, GREEN)
    return c


def about_picture():
    """The About picture: a QL keyboard, its Quill document becoming plain text, and the name."""
    c = Canvas(470, 100, NAVY)
    c.background = NAVY
    title_x, title_y = 276, 22
    # A floor of lines drawing nearer towards the bottom edge, and a few stars in the sky, kept
    # clear of the page and the name.
    for y in (89, 92, 96):
        c.hline(0, 469, y, BLUE)
    seed = 7
    for _ in range(160):
        seed = (seed * 1103515245 + 12345) % 2**31
        x, y = seed % 470, (seed >> 12) % 84
        if y < 38 and not 212 <= x <= 462 or x > 462:
            c.set(x, y, WHITE if seed % 3 == 0 else SILVER)

    # The keyboard, seen slightly from above: a black wedge with a lighter front edge.
    k = 10
    c.polygon([(k + 10, 42), (k + 170, 42), (k + 160, 78), (k, 78)], BLACK)
    c.rect(k, 79, k + 160, 86, GREY)
    c.hline(k, k + 160, 79, SILVER)
    c.hline(k, k + 160, 86, BLACK)
    c.text(k + 6, 80, "QL", 1, RED)
    # Four rows of keys, alternate rows staggered; the last row has the long space bar.
    for row in range(4):
        y = 46 + row * 8
        x = k + 12 - row * 2 + (row % 2) * 4
        for key in range(11 if row < 3 else 2):
            kx = x + key * 11
            c.rect(kx, y, kx + 8, y + 5, GREY)
            c.hline(kx, kx + 8, y, SILVER)
            c.hline(kx, kx + 8, y + 5, BLACK)
        if row == 3:
            c.rect(x + 24, y, x + 98, y + 5, GREY)
            c.hline(x + 24, x + 98, y, SILVER)
            c.hline(x + 24, x + 98, y + 5, BLACK)
    # The two microdrive slots on the right.
    for i in range(2):
        y = 50 + i * 12
        c.rect(k + 136 - i * 2, y, k + 160 - i * 2, y + 6, GREY)
        c.rect(k + 138 - i * 2, y + 2, k + 158 - i * 2, y + 4, BLACK)

    # From the keyboard to the page: an arrow.
    c.rect(182, 59, 200, 65, YELLOW)
    c.polygon([(200, 53), (212, 62), (200, 71)], YELLOW)

    # The page of plain text.
    px = 222
    page(c, px, 20, px + 40, 82, 9)
    for i, w in enumerate([20, 16, 29, 25, 29, 11, 0, 27, 29, 20, 29, 15, 0, 23, 8]):
        if w:
            c.hline(px + 5, px + 5 + w, 33 + i * 3, BLACK)
    c.text(px + 5, 24, "TXT", 1, BLUE)

    # The name, with a shadow, and what it does beneath it.
    c.text(title_x + 2, title_y + 2, "Plaintex 2", 3, BLACK)
    c.text(title_x, title_y, "Plaintex 2", 3, YELLOW)
    c.text(title_x, title_y + 34, "QUILL DOCUMENTS", 1, AQUA)
    c.text(title_x, title_y + 44, "TO PLAIN TEXT", 1, AQUA)
    return c


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    main_icon().write_xpm(os.path.join(folder, "mainicon.xpm"), "mainicon")
    blink_icon().write_xpm(os.path.join(folder, "blinkicon.xpm"), "blinkicon")
    about_picture().write_xpm(os.path.join(folder, "about.xpm"), "about")


if __name__ == "__main__":
    main()
