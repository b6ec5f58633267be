#!/usr/bin/python3
"""Draws every image of Resources/Images from scratch (our own artwork).

Run it after changing a drawing; the PNGs it writes are committed so that the
build needs no Python. Usage: tools/make-artwork.py [output folder]
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Resources", "Images")
TINT = (10, 148, 200)


def save(img, name):
    img.save(os.path.join(OUT, name), optimize=True)


def vgradient(w, h, top, bottom):
    img = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(4)))
    return img


def rounded(w, h, r, fill, outline=None, width=1):
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(img).rounded_rectangle([0, 0, w - 1, h - 1], r, fill=fill, outline=outline, width=width)
    return img


def masked(img, mask):
    out = Image.new("RGBA", img.size, (0, 0, 0, 0))
    out.paste(img, (0, 0), mask)
    return out


def cell_backgrounds():
    # 33 x 33 so that caps of 16 leave one stretchable middle pixel.
    for name, top, bottom in (("cell-bg.png", (58, 60, 64, 255), (30, 31, 34, 255)),
                              ("cell-bg-hi.png", (20, 160, 210, 255), (6, 96, 140, 255))):
        img = vgradient(33, 33, top, bottom)
        d = ImageDraw.Draw(img)
        d.line([(0, 0), (32, 0)], fill=(255, 255, 255, 40))
        d.line([(0, 32), (32, 32)], fill=(0, 0, 0, 160))
        save(img, name)


def main_background():
    w, h = 256, 256
    img = vgradient(w, h, (44, 46, 52, 255), (14, 15, 18, 255))
    d = ImageDraw.Draw(img)
    for x in range(-h, w, 8):  # faint diagonal brushing
        d.line([(x, 0), (x + h, h)], fill=(255, 255, 255, 6))
    save(img, "main-bg.png")


def metal_buttons():
    w, h = 33, 37
    for name, top, bottom in (("button-up.png", (214, 218, 224, 255), (128, 134, 142, 255)),
                              ("button-down.png", (110, 116, 124, 255), (176, 182, 190, 255))):
        mask = rounded(w, h, 8, (255, 255, 255, 255)).split()[3]
        img = masked(vgradient(w, h, top, bottom), mask)
        ImageDraw.Draw(img).rounded_rectangle([0, 0, w - 1, h - 1], 8, outline=(60, 64, 70, 255), width=1)
        save(img, name)


def collapse_art():
    w, h = 120, 32
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, -12, w - 1, h - 1], 10, fill=255)
    save(masked(vgradient(w, h, (70, 74, 82, 255), (36, 38, 42, 255)), mask), "collapse-button.png")
    tick = Image.new("RGBA", (14, 10), (0, 0, 0, 0))
    ImageDraw.Draw(tick).polygon([(0, 0), (13, 0), (6.5, 9)], fill=(230, 230, 230, 255))
    save(tick, "collapse-tick.png")


def bottle():
    w, h = 60, 200
    back = rounded(w, h, 14, (40, 44, 50, 200), (120, 128, 140, 255), 2)
    save(back, "bottle-back.png")
    fore = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(fore)
    d.rounded_rectangle([6, 6, 16, h - 7], 5, fill=(255, 255, 255, 70))  # glass highlight
    d.rounded_rectangle([0, 0, w - 1, h - 1], 14, outline=(200, 210, 220, 180), width=2)
    save(fore, "bottle-fore.png")
    cw, ch = 60, 16
    cap = masked(vgradient(cw, ch, (200, 204, 210, 255), (100, 104, 112, 255)),
                 rounded(cw, ch, 6, (255, 255, 255, 255)).split()[3])
    save(cap, "bottle-cap.png")
    shadow = Image.new("RGBA", (70, 20), (0, 0, 0, 0))
    ImageDraw.Draw(shadow).ellipse([4, 4, 65, 15], fill=(0, 0, 0, 150))
    save(shadow.filter(ImageFilter.GaussianBlur(2)), "bottle-cap-shadow.png")


def layout_icons():
    grids = {"1up": (1, 1), "2up": (2, 1), "4up": (2, 2), "6up": (3, 2)}
    for name, (rows, cols) in grids.items():
        for orient in ("portrait", "landscape"):
            r, c = (rows, cols) if orient == "portrait" else (cols, rows)
            w, h = (22, 28) if orient == "portrait" else (28, 22)
            img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
            d = ImageDraw.Draw(img)
            cw, chh = (w - 1) / c, (h - 1) / r
            for i in range(r):
                for j in range(c):
                    d.rectangle([j * cw + 1, i * chh + 1, (j + 1) * cw - 1, (i + 1) * chh - 1],
                                fill=(235, 235, 235, 255))
            save(img, "%s-%s.png" % (name, orient))


def toolbar_tabs():
    # The viewer's hide buttons: 60 x 67, of which the toolbar covers 44; the
    # tab with its chevron fills the 23 points that stick out.
    w, h, tab = 60, 67, 23
    for name, top in (("toolbar-tab-top.png", h - tab), ("toolbar-tab-bottom.png", 0)):
        img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([4, top - 6 if top else 0, w - 5, top + tab - 1 if top else tab + 5], 6,
                            fill=(36, 38, 44, 235), outline=(120, 126, 136, 255))
        cy = top + tab / 2
        up = top == 0  # the bottom tab points up when the bar is closed
        pts = [(w / 2 - 7, cy + 3), (w / 2, cy - 4), (w / 2 + 7, cy + 3)] if up else \
              [(w / 2 - 7, cy - 3), (w / 2, cy + 4), (w / 2 + 7, cy - 3)]
        d.line(pts, fill=(235, 235, 235, 255), width=2)
        save(img, name)


def password_boxes():
    box = masked(vgradient(57, 57, (250, 250, 250, 255), (208, 212, 218, 255)),
                 rounded(57, 57, 10, (255, 255, 255, 255)).split()[3])
    ImageDraw.Draw(box).rounded_rectangle([0, 0, 56, 56], 10, outline=(90, 96, 104, 255), width=2)
    save(box, "password-box.png")
    dot = Image.new("RGBA", (22, 22), (0, 0, 0, 0))
    ImageDraw.Draw(dot).ellipse([1, 1, 20, 20], fill=(30, 32, 36, 255))
    save(dot, "password-box-overlay.png")


def leds():
    for name, rgb in (("led-green-on.png", (40, 220, 70)), ("led-off.png", (90, 94, 100))):
        img = Image.new("RGBA", (20, 20), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.ellipse([1, 1, 18, 18], fill=rgb + (255,), outline=(20, 20, 20, 255))
        d.ellipse([5, 4, 10, 8], fill=(255, 255, 255, 140))
        save(img, name)


def tab_icons():
    size = 30
    conn = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(conn)
    d.rectangle([3, 4, 26, 19], outline=(255, 255, 255, 255), width=3)
    d.rectangle([11, 21, 18, 24], fill=(255, 255, 255, 255))
    d.rectangle([7, 25, 22, 27], fill=(255, 255, 255, 255))
    save(conn, "tab-connections.png")
    down = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(down)
    d.rectangle([12, 2, 17, 14], fill=(255, 255, 255, 255))
    d.polygon([(5, 13), (24, 13), (14.5, 23)], fill=(255, 255, 255, 255))
    d.rectangle([3, 25, 26, 27], fill=(255, 255, 255, 255))
    save(down, "tab-downloaded.png")
    gear = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(gear)
    for k in range(8):
        a = k * math.pi / 4
        cx, cy = 15 + 10 * math.cos(a), 15 + 10 * math.sin(a)
        d.ellipse([cx - 3, cy - 3, cx + 3, cy + 3], fill=(255, 255, 255, 255))
    d.ellipse([6, 6, 24, 24], fill=(255, 255, 255, 255))
    d.ellipse([11, 11, 19, 19], fill=(0, 0, 0, 0))
    save(gear, "tab-settings.png")


def shadow():
    img = Image.new("RGBA", (64, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for y in range(24):
        d.line([(0, y), (63, y)], fill=(0, 0, 0, int(160 * (1 - y / 23))))
    save(img, "shadow.png")


def disclosure():
    # The chevron at the right edge of a study page.
    img = Image.new("RGBA", (12, 20), (0, 0, 0, 0))
    ImageDraw.Draw(img).line([(2, 2), (9, 10), (2, 17)], fill=(200, 206, 214, 255), width=3, joint="curve")
    save(img, "disclosure.png")


def bar_icons():
    # The system items of the bars that are pictures, not words: reply (the
    # back arrow of the lists) and action. Drawn four times larger and scaled
    # down, for smooth edges.
    k = 4
    white = (255, 255, 255, 255)
    reply = Image.new("RGBA", (22 * k, 18 * k), (0, 0, 0, 0))
    d = ImageDraw.Draw(reply)
    d.arc([-2 * k, 7 * k, 20 * k, 29 * k], 270, 360, fill=white, width=4 * k)
    d.polygon([(1 * k, 9 * k), (10 * k, 1.5 * k), (10 * k, 16.5 * k)], fill=white)
    save(reply.resize((22, 18), Image.LANCZOS), "bar-reply.png")
    action = Image.new("RGBA", (22 * k, 20 * k), (0, 0, 0, 0))
    d = ImageDraw.Draw(action)
    w = 2 * k
    for box in ([3 * k, 8 * k, 3 * k + w, 19 * k], [19 * k - w, 8 * k, 19 * k, 19 * k],
                [3 * k, 19 * k - w, 19 * k, 19 * k], [3 * k, 8 * k, 7 * k, 8 * k + w],
                [15 * k, 8 * k, 19 * k, 8 * k + w]):
        d.rectangle(box, fill=white)
    d.rectangle([10 * k, 4 * k, 12 * k, 14 * k], fill=white)
    d.polygon([(6 * k, 6 * k), (11 * k, 0), (16 * k, 6 * k)], fill=white)
    save(action.resize((22, 20), Image.LANCZOS), "bar-action.png")


def main():
    os.makedirs(OUT, exist_ok=True)
    cell_backgrounds()
    main_background()
    metal_buttons()
    collapse_art()
    bottle()
    layout_icons()
    toolbar_tabs()
    password_boxes()
    leds()
    tab_icons()
    shadow()
    disclosure()
    bar_icons()


if __name__ == "__main__":
    main()
