#!/usr/bin/env python3
"""Business cards drawn by a second, independent tool (ImageMagick), for measuring the card
recogniser on pictures its own generator (tests/app_card/card_generator.cpp) never made.

    python3 bench/app_card/stranger_cards.py OUT_DIR [--per 6] [--seed 1] [--far]

writes, for each of five layout families (left, centre, bilingual with the English name first,
two columns, vertical) and each kind (a flat 300 dpi scan, a photograph on a desk), --per cards:
OUT_DIR/FAMILY-KIND-NN.jpg and beside it FAMILY-KIND-NN.txt with the truth, one field a line:
company, person, title, tel, fax, mobile, address, e-mail, web (card_bench --dir reads them).

Small type (7-9 pt) in the fonts Debian ships, set by ImageMagick's own text renderer (FreeType,
no Qt); a photograph is the card turned 3-8 degrees, in perspective, on a mottled brown desk,
lit unevenly, blurred, filling 55-80 % of a picture at about 200 dpi, stored as JPEG quality 60
(--far: photographs only, the card 45-55 % of a picture 1000 px wide).
Needs ImageMagick's `convert` (Debian's imagemagick).
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

DPI = 300
CARD_W, CARD_H = 1063, 638  # 90 x 54 mm at 300 dpi

HEAD_FONTS = ["Noto-Sans-CJK-TC-Bold", "Noto-Serif-CJK-TC-Bold", "WenQuanYi-Micro-Hei",
              "AR-PL-UMing-TW"]
BODY_FONTS = ["AR-PL-UMing-TW", "AR-PL-UKai-TW", "Noto-Sans-CJK-TC", "Noto-Serif-CJK-TC",
              "WenQuanYi-Micro-Hei"]
LATIN_FONTS = ["DejaVu-Sans", "DejaVu-Serif", "DejaVu-Sans-Condensed", "Noto-Sans-CJK-TC"]

TRADES = ["精密", "光學", "生技", "餐飲", "物流", "建設", "電機", "紡織", "資訊", "塑膠",
          "五金", "貿易", "顧問", "印刷", "醫材", "環保", "茶業", "包裝", "營造", "食品"]
NAME_PARTS = ["鼎", "宏", "聯", "昇", "裕", "群", "信", "達", "益", "泰", "祥", "冠", "晶",
              "源", "豐", "順", "崇", "德", "峰", "瑞", "禾", "嘉", "旺", "展", "璟", "宇"]
FORMS = ["有限公司", "股份有限公司", "企業有限公司", "實業股份有限公司", "工業股份有限公司"]
EN_TRADES = {"精密": "Precision", "光學": "Optics", "生技": "Biotech", "餐飲": "Foods",
             "物流": "Logistics", "建設": "Development", "電機": "Electric", "紡織": "Textile",
             "資訊": "Information", "塑膠": "Plastics", "五金": "Hardware", "貿易": "Trading",
             "顧問": "Consulting", "印刷": "Printing", "醫材": "Medical", "環保": "Enviro",
             "茶業": "Tea", "包裝": "Packaging", "營造": "Construction", "食品": "Food"}
SURNAMES = [("林", "Lin"), ("黃", "Huang"), ("吳", "Wu"), ("劉", "Liu"), ("蔡", "Tsai"),
            ("楊", "Yang"), ("許", "Hsu"), ("鄭", "Cheng"), ("謝", "Hsieh"), ("郭", "Kuo"),
            ("洪", "Hung"), ("邱", "Chiu"), ("曾", "Tseng"), ("廖", "Liao"), ("賴", "Lai")]
GIVEN = [("志", "Chih"), ("家", "Chia"), ("怡", "Yi"), ("俊", "Chun"), ("淑", "Shu"),
         ("雅", "Ya"), ("冠", "Kuan"), ("宗", "Tsung"), ("佩", "Pei"), ("建", "Chien"),
         ("美", "Mei"), ("明", "Ming"), ("玉", "Yu"), ("哲", "Che"), ("婷", "Ting"),
         ("豪", "Hao"), ("君", "Chun"), ("偉", "Wei"), ("芳", "Fang"), ("翔", "Hsiang")]
TITLES = [("業務經理", "Sales Manager"), ("總經理", "General Manager"), ("董事長", "Chairman"),
          ("專案經理", "Project Manager"), ("採購專員", "Purchasing Specialist"),
          ("副理", "Deputy Manager"), ("協理", "Assistant Vice President"),
          ("工程師", "Engineer"), ("執行長", "CEO"), ("業務代表", "Sales Representative"),
          ("行銷企劃", "Marketing Planner"), ("特助", "Special Assistant")]
PLACES = [("02", "台北市", ["中山區", "大安區", "內湖區", "信義區", "松山區"], "1"),
          ("02", "新北市", ["板橋區", "新莊區", "三重區", "汐止區"], "2"),
          ("03", "桃園市", ["中壢區", "桃園區", "龜山區", "平鎮區"], "3"),
          ("03", "新竹市", ["東區", "北區"], "3"),
          ("04", "台中市", ["西屯區", "南屯區", "北屯區", "大里區"], "4"),
          ("06", "台南市", ["永康區", "東區", "安平區"], "7"),
          ("07", "高雄市", ["前鎮區", "三民區", "左營區", "鳳山區"], "8"),
          ("05", "嘉義縣", ["民雄鄉", "太保市"], "6"),
          ("049", "南投縣", ["草屯鎮", "埔里鎮"], "5")]
ROADS = ["中正路", "民生東路", "忠孝西路", "復興北路", "建國路", "文心路", "中華路", "光復路",
         "成功路", "自由路", "博愛路", "和平東路", "三民路", "大興街", "公園路", "經國路"]
SECTIONS = ["一段", "二段", "三段", "四段"]
DOMAINS = ["com.tw", "com", "tw", "net"]
WEB_WORDS = ["dingtai", "hongyu", "lianfeng", "yuanshun", "jiade", "ruifeng", "guanjing",
             "chongda", "yisheng", "taifeng", "jingyuan", "zhanwang"]


def digits(rng, n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def phone_number(rng, area, local_first, style):
    """A Taiwanese telephone number in one of several written forms."""
    if area == "049":
        local = local_first + digits(rng, 2) + "-" + digits(rng, 4)
    elif area == "02":
        local = local_first + digits(rng, 3) + "-" + digits(rng, 4)
    else:
        local = local_first + digits(rng, 2) + "-" + digits(rng, 4)
    if style == 0:
        return "(" + area + ")" + local
    if style == 1:
        return area + "-" + local
    if style == 2:
        return "+886-" + area[1:] + "-" + local
    return "(" + area + ") " + local


def make_truth(rng):
    trade = rng.choice(TRADES)
    stem = rng.choice(NAME_PARTS) + rng.choice(NAME_PARTS)
    company = stem + trade + rng.choice(FORMS)
    surname = rng.choice(SURNAMES)
    given = rng.sample(GIVEN, rng.choice([1, 2, 2, 2]))
    person = surname[0] + "".join(g[0] for g in given)
    romanised = "-".join(g[1] for g in given).capitalize() + " " + surname[1]
    title = rng.choice(TITLES)
    area, city, districts, postcode_first = rng.choice(PLACES)
    district = rng.choice(districts)
    style = rng.randrange(4)
    local_first = rng.choice("2345678")
    tel = phone_number(rng, area, local_first, style)
    if rng.random() < 0.3:
        tel += rng.choice([" ext.", " 分機", " #", " Ext. "]) + str(rng.randrange(10, 900))
    fax = phone_number(rng, area, local_first, style)
    mobile = "09" + digits(rng, 2) + "-" + digits(rng, 3) + "-" + digits(rng, 3)
    road = rng.choice(ROADS)
    address = ""
    if rng.random() < 0.4:
        address += postcode_first + digits(rng, 2) + " "
    address += city + district + road
    if road.endswith("路") and rng.random() < 0.5:
        address += rng.choice(SECTIONS)
    if rng.random() < 0.35:
        address += str(rng.randrange(2, 300)) + "巷"
    address += str(rng.randrange(1, 400)) + "號"
    if rng.random() < 0.2:
        address += "之" + str(rng.randrange(1, 9))
    if rng.random() < 0.7:
        address += str(rng.randrange(2, 25)) + "樓"
    word = rng.choice(WEB_WORDS)
    domain = word + "." + rng.choice(DOMAINS)
    user = rng.choice([romanised.split()[-1].lower() + "." + given[0][1].lower(),
                       "sales", "service", given[0][1].lower() + surname[1].lower()])
    return {
        "company": company, "company_en": stem_en(stem) + " " + EN_TRADES[trade] + " Co., Ltd.",
        "person": person, "romanised": romanised, "title": title[0], "title_en": title[1],
        "tel": tel, "fax": fax, "mobile": mobile, "address": address,
        "email": user + "@" + domain, "web": "www." + domain,
    }


def stem_en(stem):
    return {0: "Ding", 1: "Hong", 2: "Lian", 3: "Sheng"}[len(stem) % 4] + "tai"


class Drawing:
    """Builds one ImageMagick command: text pieces set as label: images and stacked."""

    def __init__(self, rng, ink):
        self.rng = rng
        self.ink = ink

    def label(self, text, font, points, colour=None, rotate=0):
        args = ["(", "-background", "none", "-fill", colour or self.ink, "-font", font,
                "-density", str(DPI), "-pointsize", "%.1f" % points, "label:" + text]
        if rotate:
            args += ["-rotate", str(rotate)]
        return args + ["+repage", ")"]

    @staticmethod
    def gap(width, height):
        return ["(", "-size", "%dx%d" % (max(1, width), max(1, height)), "xc:none", "+size", ")"]

    @staticmethod
    def stack(pieces, gravity, across=False):
        out = ["("]
        for p in pieces:
            out += p
        return out + ["-background", "none", "-gravity", gravity,
                      "+append" if across else "-append", "+repage", ")"]


def line_pieces(d, lines, gap):
    pieces = []
    for i, (text, font, points, colour) in enumerate(lines):
        if i:
            pieces.append(Drawing.gap(4, gap))
        pieces.append(d.label(text, font, points, colour))
    return pieces


def labelled(rng, t, english):
    """The number, address and mail lines, with labels in one of several spellings."""
    if english:
        labels = rng.choice([("T: ", "F: ", "M: ", "A: ", "E: "),
                             ("Tel: ", "Fax: ", "Mobile: ", "Add: ", "Email: ")])
    else:
        labels = rng.choice([("電話：", "傳真：", "手機：", "地址：", "E-mail："),
                             ("TEL：", "FAX：", "手機：", "地址：", "Email："),
                             ("電話 ", "傳真 ", "行動 ", "地址 ", "E-mail ")])
    return [labels[0] + t["tel"], labels[1] + t["fax"], labels[2] + t["mobile"],
            labels[3] + t["address"], labels[4] + t["email"], t["web"]]


def layout(rng, family, t):
    """The ImageMagick arguments that draw the card's text block, and where it goes."""
    ink = rng.choice(["#111111", "#1a1f3a", "#2b2b2b", "#0d2a4a"])
    accent = rng.choice(["#a01818", "#0b4f8a", "#1d6b3a", "#6a3b8c", ink])
    d = Drawing(rng, ink)
    head = rng.choice(HEAD_FONTS)
    body = rng.choice(BODY_FONTS)
    latin = rng.choice(LATIN_FONTS)
    small = rng.uniform(7.0, 9.0)
    company_pt = rng.uniform(10.0, 13.0)
    name_pt = rng.uniform(14.0, 18.0)
    gap = rng.randrange(4, 14)
    if family in ("left", "centre"):
        gravity = "West" if family == "left" else "Center"
        lines = [(t["company"], head, company_pt, accent),
                 ("", body, 4, None),
                 (t["person"] + "  " + t["title"], head, name_pt * 0.8, None),
                 ("", body, 4, None)]
        lines += [(s, body, small, None) for s in labelled(rng, t, False)]
        block = Drawing.stack(line_pieces(d, [l for l in lines if l[0]], gap), gravity)
        return block, ("west" if family == "left" else "centre")
    if family == "bilingual":
        lines = [(t["romanised"], latin, name_pt * 0.85, None),
                 (t["person"] + "  " + t["title"] + " " + t["title_en"], head, small + 2, None),
                 (t["company"], head, company_pt, accent),
                 (t["company_en"], latin, small, accent)]
        lines += [(s, body, small, None) for s in labelled(rng, t, True)]
        return Drawing.stack(line_pieces(d, lines, gap), "West"), "west"
    if family == "two columns":
        left = [(t["company"], head, company_pt * 0.9, accent),
                (t["person"], head, name_pt, None),
                (t["title"], body, small + 1, None)]
        right = [(s, body, small, None) for s in labelled(rng, t, rng.random() < 0.5)]
        block = Drawing.stack([Drawing.stack(line_pieces(d, left, gap + 6), "West"),
                               Drawing.gap(rng.randrange(50, 90), 4),
                               Drawing.stack(line_pieces(d, right, gap), "West")],
                              "North", across=True)
        return block, "west"
    # Vertical: columns from the right; Chinese upright, long Latin runs and numbers on their side.
    labels = rng.choice([("電話", "傳真", "手機"), ("TEL", "FAX", "行動")])
    columns = [(t["company"], head, company_pt, accent),
               (t["title"], body, small + 1, None),
               (t["person"], head, name_pt, None),
               (t["address"], body, small, None),
               (labels[0] + " " + t["tel"], body, small, None),
               (labels[1] + " " + t["fax"], body, small, None),
               (labels[2] + " " + t["mobile"], body, small, None),
               ("E-mail: " + t["email"], body, small * 0.9, None)]
    pieces = []
    for text, font, points, colour in reversed(columns):  # +append puts the first on the left
        cells = []
        run = ""
        for ch in text + "\0":
            ascii_ch = ch != "\0" and ord(ch) < 0x3000
            if ascii_ch:
                run += ch
                continue
            if run.strip():
                # Long runs (numbers, Latin words) lie on their side; up to three characters
                # (a house number, a floor) stand upright across the column.
                short = len(run.strip()) <= 3
                cells.append(d.label(run.strip(), latin if font == head else font, points,
                                     colour, rotate=0 if short else 90))
            run = ""
            if ch not in ("\0", " "):
                cells.append(d.label(ch, font, points, colour))
        pieces.append(Drawing.stack(cells, "Center"))
        pieces.append(Drawing.gap(rng.randrange(12, 30), 4))
    return Drawing.stack(pieces[:-1], "North", across=True), "east"


def draw_card(rng, family, t, out_png, work):
    block, place = layout(rng, family, t)
    block_png = os.path.join(work, "block.png")
    run(["convert"] + block + ["-trim", "+repage", block_png])
    w, h = (int(v) for v in subprocess.check_output(
        ["identify", "-format", "%w %h", block_png]).split())
    margin = rng.randrange(45, 80)
    fit = min(1.0, (CARD_W - 2 * margin) / w, (CARD_H - 2 * margin) / h)
    paper = rng.choice(["#ffffff", "#fbfaf5", "#f6f1e4", "#eef3f6", "#fff8ee"])
    args = ["convert", "-size", "%dx%d" % (CARD_W, CARD_H), "xc:" + paper]
    # A coloured band or a logo mark on some cards.
    if rng.random() < 0.4:
        colour = rng.choice(["#0b4f8a", "#a01818", "#1d6b3a", "#c98a12"])
        if rng.random() < 0.5:
            args += ["-fill", colour, "-draw", "rectangle 0,%d %d,%d" % (CARD_H - 26, CARD_W,
                                                                         CARD_H)]
        elif place != "east":
            x = CARD_W - margin - 90
            args += ["-fill", colour, "-draw", "circle %d,%d %d,%d" % (x + 40, margin + 40, x + 40,
                                                                       margin + 5)]
    args += ["(", block_png, "-resize", "%d%%" % int(fit * 100), ")"]
    bw, bh = int(w * fit), int(h * fit)
    top = rng.randrange(margin, max(margin + 1, CARD_H - margin - bh + 1))
    if place == "centre":
        geometry = "+%d+%d" % ((CARD_W - bw) // 2, top)
    elif place == "east":
        geometry = "+%d+%d" % (CARD_W - margin - bw, (CARD_H - bh) // 2)
    else:
        geometry = "+%d+%d" % (margin, top)
    args += ["-gravity", "NorthWest", "-geometry", geometry, "-composite", out_png]
    run(args)


def flat_scan(rng, card_png, out_jpg):
    turn = rng.uniform(-1.2, 1.2)
    run(["convert", card_png, "-background", "white", "-rotate", "%.2f" % turn,
         "-bordercolor", "white", "-border", str(rng.randrange(10, 40)),
         "-blur", "0x%.2f" % rng.uniform(0.3, 0.8), "-attenuate", "0.25", "+noise", "Gaussian",
         "-units", "PixelsPerInch", "-density", str(DPI), "-quality", "75", out_jpg])


def photograph(rng, card_png, out_jpg, work, far=False):
    pic_w = 1000 if far else rng.randrange(1000, 1300)
    pic_h = int(pic_w * rng.uniform(0.72, 0.8))
    # Of the picture's width; taken from further away, small type is about 12 px high.
    fill = rng.uniform(0.45, 0.55) if far else rng.uniform(0.55, 0.8)
    card_w = pic_w * fill
    card_h = card_w * CARD_H / CARD_W
    angle = math.radians(rng.choice([-1, 1]) * rng.uniform(3.0, 8.0))
    cx = pic_w / 2 + rng.uniform(-0.08, 0.08) * pic_w
    cy = pic_h / 2 + rng.uniform(-0.06, 0.06) * pic_h
    corners = []
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        # Perspective: the far edge (top) a little narrower, each corner pulled a little.
        squeeze = 1.0 - (0.04 + rng.uniform(0, 0.04)) * (sy < 0)
        x = sx * card_w / 2 * squeeze + rng.uniform(-0.015, 0.015) * card_w
        y = sy * card_h / 2 + rng.uniform(-0.015, 0.015) * card_h
        corners.append((cx + x * math.cos(angle) - y * math.sin(angle),
                        cy + x * math.sin(angle) + y * math.cos(angle)))
    source = ((0, 0), (CARD_W, 0), (CARD_W, CARD_H), (0, CARD_H))
    points = " ".join("%d,%d %.1f,%.1f" % (s[0], s[1], c[0], c[1])
                      for s, c in zip(source, corners))
    desk = rng.choice([("#6b4226", "#8a5a36"), ("#5a3a22", "#7d5536"), ("#7a5230", "#9b6e45")])
    light_side = rng.choice(["north", "south", "east", "west"])
    dark = rng.randrange(50, 72)
    seed = str(rng.randrange(1, 10 ** 6))
    shadow = os.path.join(work, "shadow.png")
    run(["convert", card_png, "-alpha", "set", "-virtual-pixel", "transparent",
         "-define", "distort:viewport=%dx%d+0+0" % (pic_w, pic_h),
         "-distort", "Perspective", points, "+repage", os.path.join(work, "warped.png")])
    run(["convert", os.path.join(work, "warped.png"), "-alpha", "extract", "-blur", "0x6",
         "-negate", shadow])
    desk_png = os.path.join(work, "desk.png")
    run(["convert", "-seed", seed, "-size", "%dx%d" % (pic_w // 4, pic_h // 4),
         "plasma:grey50-grey50", "-colorspace", "gray", "-auto-level", "-colorspace", "sRGB",
         "+level-colors", "%s,%s" % desk, "-blur", "0x1", "-resize", "%dx%d!" % (pic_w, pic_h),
         "(", "-size", "%dx%d" % (pic_w, pic_h), "xc:gray50", "+noise", "Random", "-colorspace",
         "gray", "-motion-blur", "0x12+%d" % rng.randrange(0, 20), "-colorspace", "sRGB", ")",
         "-compose", "SoftLight", "-composite", desk_png])
    across = light_side in ("east", "west")
    run(["convert", desk_png,
         shadow, "-geometry", "+6+8", "-compose", "Multiply", "-composite",
         os.path.join(work, "warped.png"), "-geometry", "+0+0", "-compose", "Over", "-composite",
         "(", "-size", "%dx%d" % ((pic_h, pic_w) if across else (pic_w, pic_h)),
         "gradient:white-gray%d" % dark,
         "-rotate", {"north": "0", "south": "180", "east": "90", "west": "270"}[light_side],
         ")", "-compose", "Multiply", "-composite",
         "-blur", "0x%.2f" % rng.uniform(0.5, 1.1), "-attenuate", "0.4", "+noise", "Gaussian",
         "-units", "PixelsPerInch", "-density", "200", "-quality", "60", out_jpg])


def run(args):
    if args[0] == "convert":
        args = [CONVERT] + args[1:]
    subprocess.run(args, check=True)


CONVERT = "convert"


def main():
    global CONVERT
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--per", type=int, default=6, help="cards per family and kind")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--far", action="store_true",
                        help="photographs only, the card 45-55 %% of a picture 1000 px wide")
    args = parser.parse_args()
    # Debian's real convert (a wrapper elsewhere on PATH may stand in for it).
    CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    if shutil.which(CONVERT) is None:
        sys.exit("ImageMagick's convert is needed (apt-get install imagemagick)")
    os.makedirs(args.out, exist_ok=True)
    families = ["left", "centre", "bilingual", "two columns", "vertical"]
    with tempfile.TemporaryDirectory() as work:
        for fi, family in enumerate(families):
            for kind in ("photo",) if args.far else ("flat", "photo"):
                for n in range(args.per):
                    rng = random.Random("%d/%s/%s/%d" % (args.seed, family, kind, n))
                    t = make_truth(rng)
                    base = os.path.join(args.out, "%s-%s-%02d" % (family.replace(" ", "_"),
                                                                 kind, n))
                    card_png = os.path.join(work, "card.png")
                    draw_card(rng, family, t, card_png, work)
                    if kind == "flat":
                        flat_scan(rng, card_png, base + ".jpg")
                    else:
                        photograph(rng, card_png, base + ".jpg", work, args.far)
                    with open(base + ".txt", "w", encoding="utf-8") as f:
                        for key in ("company", "person", "title", "tel", "fax", "mobile",
                                    "address", "email", "web"):
                            f.write(t[key] + "\n")
                print(family, kind, "done", flush=True)


if __name__ == "__main__":
    main()
