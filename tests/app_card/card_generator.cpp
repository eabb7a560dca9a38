// Synthetic business cards. See card_generator.h.
#include "card_generator.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRandomGenerator>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace cardgen {

namespace {

// Firms with their romanised form, trades with their English word.
const QStringList kFirms = {"永盛", "宏達", "大同", "順發", "長青", "金華", "新光", "華盛",
                            "明德", "天成", "立達", "正豐", "福隆", "建興", "聯發", "台豐",
                            "信義", "全興", "東昇", "豐年", "協和", "益新", "鴻運", "嘉新"};
// Each entry is the romanised form of the entry at the same index in kFirms. makeCard indexes both
// lists with one firm index, and it builds the mail and web domain from this form, so the two
// lists must keep the same length and order.
const QStringList kFirmsRoman = {
    "Yong Sheng", "Hong Da",     "Da Tung",  "Shun Fa",    "Chang Ching", "Chin Hua",
    "Hsin Kuang", "Hua Sheng",   "Ming Te",  "Tien Cheng", "Li Ta",       "Cheng Feng",
    "Fu Lung",    "Chien Hsing", "Lien Fa",  "Tai Feng",   "Hsin Yi",     "Chuan Hsing",
    "Tung Sheng", "Feng Nien",   "Hsieh Ho", "Yi Hsin",    "Hung Yun",    "Chia Hsin"};
// Read in parallel with kTradesEnglish by index. The Chinese trade goes into the company name, and
// its English word goes into the English company name on bilingual cards.
const QStringList kTrades = {"貿易", "科技", "電子", "實業", "建設", "食品", "印刷", "設計",
                             "機械", "塑膠", "企管", "資訊", "光電", "紡織", "五金", "照明"};
// Must match kTrades entry for entry, since both are indexed by the same trade value.
const QStringList kTradesEnglish = {"Trading",         "Technology", "Electronics", "Industrial",
                                    "Construction",    "Foods",      "Printing",    "Design",
                                    "Machinery",       "Plastics",   "Consulting",  "Information",
                                    "Optoelectronics", "Textile",    "Hardware",    "Lighting"};
// The form repeats "有限公司", so pick() draws it two times in six, twice as often as any other form.
const QStringList kForms = {"股份有限公司", "有限公司", "有限公司", "商行", "企業社", "工作室"};
// Indexed in parallel with kSurnamesRoman. The romanised surname also becomes the local part of
// the mail address.
const QStringList kSurnames = {"王", "李", "張", "劉", "陳", "楊", "黃", "吳", "林", "趙",
                               "周", "徐", "孫", "馬", "朱", "胡", "郭", "何", "高", "羅"};
// Must keep kSurnames' order and length.
const QStringList kSurnamesRoman = {"Wang", "Lee", "Chang", "Liu",  "Chen", "Yang", "Huang",
                                    "Wu",   "Lin", "Chao",  "Chou", "Hsu",  "Sun",  "Ma",
                                    "Chu",  "Hu",  "Kuo",   "Ho",   "Kao",  "Lo"};
// Given names of one character (a two-character name), with their romanised form.
const QStringList kGivenOne = {"明", "華", "偉", "芳", "強", "靜"};
// Same index as kGivenOne, used when a card draws a one-character given name.
const QStringList kGivenOneRoman = {"Ming", "Hua", "Wei", "Fang", "Chiang", "Ching"};
// Parallel to kGivenRoman by index.
const QStringList kGiven = {"大明", "小華", "志明", "美玲", "建國", "淑芬", "家豪", "怡君",
                            "俊傑", "雅婷", "文雄", "秀英", "冠宇", "佳慧", "宗翰", "雅雯"};
const QStringList kGivenRoman = {"Ta-Ming",    "Hsiao-Hua", "Chih-Ming",  "Mei-Ling",
                                 "Chien-Kuo",  "Shu-Fen",   "Chia-Hao",   "Yi-Chun",
                                 "Chun-Chieh", "Ya-Ting",   "Wen-Hsiung", "Hsiu-Ying",
                                 "Kuan-Yu",    "Chia-Hui",  "Tsung-Han",  "Ya-Wen"};
// One card in three uses a name from here in place of the romanised given name, for example "Grace
// Chen" rather than "Mei-Ling Chen".
const QStringList kEnglishNames = {"David", "Kevin",  "Amy",   "Grace",
                                   "Jason", "Vivian", "Peter", "Linda"};
// Indexed in parallel with kTitlesEnglish, because the bilingual layout prints both titles from
// one titleIndex.
const QStringList kTitles = {"業務經理", "總經理", "董事長",   "業務專員",  "工程師", "行銷主任",
                             "副總經理", "設計師", "會計主任", "專案經理",  "協理",   "副理",
                             "特別助理", "襄理",   "執行長",   "研發工程師"};
const QStringList kTitlesEnglish = {"Sales Manager",
                                    "General Manager",
                                    "Chairman",
                                    "Sales Representative",
                                    "Engineer",
                                    "Marketing Supervisor",
                                    "Vice President",
                                    "Designer",
                                    "Accounting Supervisor",
                                    "Project Manager",
                                    "Assistant Vice President",
                                    "Deputy Manager",
                                    "Special Assistant",
                                    "Assistant Manager",
                                    "CEO",
                                    "R&D Engineer"};
// The order must match kDistricts: makeCard picks a district from the list at the city's own
// index, so both lists need six entries.
const QStringList kCities = {"台北市", "新北市", "台中市", "高雄市", "台南市", "桃園市"};
// Counties with one of their towns (縣 with 市, 鎮 or 鄉).
const QStringList kCounties = {"新竹縣竹北市", "彰化縣員林市", "宜蘭縣羅東鎮", "屏東縣潮州鎮",
                               "苗栗縣頭份市", "南投縣草屯鎮", "雲林縣斗六市", "花蓮縣吉安鄉"};
// Postcodes as cards print them before the address: three digits, or five.
const QStringList kPostcodes = {"106", "110", "220", "300", "402", "50065", "70101", "80652"};
// Streets (街) beside the roads.
const QStringList kStreets = {"中華街", "光復街", "永和街", "博愛街", "民權街", "仁愛街"};
// Districts of each city above, in its order: a card names a district of its own city.
const QList<QStringList> kDistricts = {{"大安區", "中山區", "信義區", "內湖區", "松山區"},
                                       {"板橋區", "三重區", "中和區", "新莊區", "永和區"},
                                       {"西屯區", "北屯區", "南屯區", "大雅區", "豐原區"},
                                       {"苓雅區", "三民區", "前鎮區", "鳳山區", "左營區"},
                                       {"東區", "中西區", "安平區", "永康區", "北區"},
                                       {"中壢區", "桃園區", "平鎮區", "八德區", "龜山區"}};
// Roads are followed by a draw from kSections. Streets from kStreets take no section.
const QStringList kRoads = {"忠孝東路", "中山北路", "民生路", "文化路", "中正路",
                            "建國路",   "復興南路", "和平路", "成功路", "自由路"};
// A road's section comes from here. Drawing from these six entries keeps how often a section
// appears tied to the list's contents.
const QStringList kSections = {"", "", "一段", "二段", "三段", "四段"};
// Area codes with their leading zero. makeCard treats "02" specially for the length of local
// numbers, and phone() drops the zero for international forms.
const QStringList kAreas = {"02", "03", "04", "05", "06", "07", "08"};
// Top-level parts shared by the mail address and the web address of one card.
const QStringList kDomains = {"com.tw", "com", "net.tw", "biz.tw"};
// Extension forms as cards write them.
const QStringList kExtensions = {" ext. ", " ext.", " 分機 ", "#", " 轉 ", " Ext. "};

// Every random choice on a card comes from this one generator, seeded in makeCard. The same seed
// and index therefore rebuild the same card, but adding, removing or reordering any draw shifts
// every value drawn after it.
struct Rng {
    QRandomGenerator g;
    // Returns a value in [0, n). n must be positive.
    int below(int n) { return static_cast<int>(g.bounded(n)); }
    // Returns a reference into the list, so the list must outlive the use. The shown lists are all
    // namespace constants.
    const QString& pick(const QStringList& l) { return l[below(static_cast<int>(l.size()))]; }
    // Builds n independent decimal digits, so leading zeros are kept. For example, digits(3) may
    // give "007".
    QString digits(int n) {
        QString s;
        for (int i = 0; i < n; ++i) {
            s += QChar('0' + below(10));
        }
        return s;
    }
};

// A telephone number in one of the forms cards use.
QString phone(const QString& area, const QString& local4a, const QString& local4b, int form) {
    // Builds one of four layouts from the same parts. With area "04", "2345" and "6789": form 0
    // gives "04-2345-6789", form 1 gives "(04)2345-6789", form 2 gives "+886-4-2345-6789", and any
    // other form gives "+886 4 2345 6789".
    switch (form) {
        case 0:
            return area + "-" + local4a + "-" + local4b;
        case 1:
            return "(" + area + ")" + local4a + "-" + local4b;
        case 2:
            // mid(1) drops the area code's leading zero, as numbers written after the +886 country
            // prefix do.
            return "+886-" + area.mid(1) + "-" + local4a + "-" + local4b;
        default:
            return "+886 " + area.mid(1) + " " + local4a + " " + local4b;
    }
}

// Keeps the listed CJK families that are installed, in list order, so a card's random pick depends
// on what the machine has.
QStringList fontFamilies() {
    QStringList found;
    for (const QString& want :
         {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UKai TW"),
          QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Serif CJK TC"),
          QStringLiteral("WenQuanYi Micro Hei")}) {
        if (QFontDatabase::families().contains(want)) {
            found << want;
        }
    }
    // Falls back to the default font's family so the list is never empty, because makeCard picks
    // from it with below(size).
    if (found.isEmpty()) {
        found << QFont().family();
    }
    return found;
}

// Card size in pixels at 300 dpi. Vertical cards swap the two to stand upright.
constexpr int kLong = 1063;  // 90 mm at 300 dpi
constexpr int kShort = 638;  // 54 mm

// Points at 300 dpi: a point is 300/72 pixels.
QFont sized(const QString& family, double points, bool bold = false) {
    // Converts points to pixels at 300 dpi. For example, 12 pt gives 12 × 300 / 72 = 50 px, and
    // 7.5 pt gives lround(31.25) = 31 px.
    QFont f(family);
    f.setPixelSize(static_cast<int>(std::lround(points * 300.0 / 72.0)));
    f.setBold(bold);
    return f;
}

void drawText(QPainter& p, const QFont& f, int x, int y, const QString& text) {
    p.setFont(f);
    // The 2000 × 300 box is wider than either card side, so a long line runs on to the image edge
    // rather than wrapping.
    p.drawText(QRect(x, y, 2000, 300), Qt::AlignLeft | Qt::AlignTop, text);
}

void drawCentred(QPainter& p, const QFont& f, int width, int y, const QString& text) {
    p.setFont(f);
    // The box spans the whole card width from x = 0, so each line centres on the card itself.
    p.drawText(QRect(0, y, width, 300), Qt::AlignHCenter | Qt::AlignTop, text);
}

// A column of text from the top down: Chinese characters upright, runs of Latin letters and
// digits turned a quarter to the right, as vertical type sets them, or (`upright`) each digit
// upright in a cell of its own with the dashes and brackets of vertical type; returns the
// column's width.
int drawColumn(QPainter& p, const QFont& f, int right, int top, const QString& text,
               bool upright = false) {
    p.setFont(f);
    // Each upright character gets a cell 5% taller than the font. For example, a 31 px font gives
    // a 32 px step.
    const int step = f.pixelSize() * 21 / 20;
    const QFontMetrics metrics(f);
    int y = top;
    int i = 0;
    while (i < text.size()) {
        QChar c = text[i];
        // Code points below U+2E80 are taken as non-CJK. In upright mode each such character is
        // set on its own instead of in a turned run.
        if (upright && c.unicode() < 0x2E80) {
            // Spaces and colons are dropped without advancing y, so "電話 02-1234" sets the digits
            // straight under the label.
            if (c != ' ' && c != ':') {
                // Swaps in the Unicode vertical presentation forms of the dash and both
                // parentheses, which are drawn along the column.
                c = c == '-'   ? QChar(0xFE31)
                    : c == '(' ? QChar(0xFE35)
                    : c == ')' ? QChar(0xFE36)
                               : c;
                p.drawText(QRect(right - f.pixelSize(), y, f.pixelSize(), step),
                           Qt::AlignHCenter | Qt::AlignVCenter, QString(c));
                // Digits are packed at four fifths of a cell, since a single narrow character
                // needs less height than a CJK one.
                y += step * 4 / 5;
            }
            ++i;
            continue;
        }
        if (c.unicode() < 0x2E80) {
            // A run of Latin text, turned.
            int j = i;
            // Gathers every consecutive non-CJK character, so a phone number or mail address turns
            // as one piece.
            while (j < text.size() && text[j].unicode() < 0x2E80) {
                ++j;
            }
            const QString run = text.mid(i, j - i).trimmed();
            // A run that is only spaces or a lone colon draws nothing and takes no space.
            if (!run.isEmpty() && run != ":") {
                const int length = metrics.horizontalAdvance(run);
                p.save();
                // Moves the origin so the turned baseline sits near the column's middle: half the
                // font size in from the right edge, corrected by the font's ascent and descent.
                p.translate(right - f.pixelSize() / 2 - metrics.ascent() / 2 + metrics.descent(),
                            y + step / 4);
                // In Qt's y-down coordinates, a positive 90° turns the text clockwise, so it reads
                // top to bottom.
                p.rotate(90);
                p.drawText(0, 0, run);
                p.restore();
                // Advances by the run's rendered length plus half a cell of gap before the next
                // character.
                y += length + step / 2;
            }
            i = j;
            continue;
        }
        p.drawText(QRect(right - f.pixelSize(), y, f.pixelSize(), step),
                   Qt::AlignHCenter | Qt::AlignVCenter, QString(c));
        y += step;
        ++i;
    }
    // Always reports the font's pixel size as the column width, whatever was drawn. Callers
    // subtract it, plus a gap, to find the next column to the left.
    return f.pixelSize();
}

// A logo: a coloured disc with a white letter, or a square with a stripe.
void drawLogo(QPainter& p, Rng& r, int x, int y, int size) {
    const QColor colours[] = {QColor(200, 40, 40), QColor(30, 90, 170), QColor(20, 130, 70),
                              QColor(230, 140, 20)};
    // Draws from the shared generator. A disc draws three values (colour, shape, letter) and a
    // square draws two, which shifts every later draw on the card.
    const QColor c = colours[r.below(4)];
    // save/restore keeps the caller's pen, brush and font, so text drawn after the logo still uses
    // the card's ink.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    if (r.below(2) == 0) {
        p.drawEllipse(x, y, size, size);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(size * 2 / 3);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(x, y, size, size), Qt::AlignCenter, QString(QChar('A' + r.below(26))));
    } else {
        p.drawRect(x, y, size, size);
        p.setBrush(Qt::white);
        // The white stripe spans the middle three fifths of the width, from 2/5 to 3/5 of the
        // height.
        p.drawRect(x + size / 5, y + size * 2 / 5, size * 3 / 5, size / 5);
    }
    p.restore();
}

// Encodes to JPEG in memory and decodes again to get real compression artefacts.
QImage jpegRoundTrip(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    QImage back;
    back.loadFromData(bytes, "JPG");
    // Converting to RGB888 keeps three bytes per pixel, which the scanline loops in this file
    // index directly.
    return back.convertToFormat(QImage::Format_RGB888);
}

// A 3 × 3 blur with the centre weighted 4.
QImage blurred(const QImage& in) {
    // Reads from in and writes to out, so pixels already blurred never feed into their neighbours.
    QImage out = in;
    // The outer rows and columns are left as they were, since they lack a full neighbourhood.
    for (int y = 1; y < in.height() - 1; ++y) {
        uchar* row = out.scanLine(y);
        const uchar* up = in.constScanLine(y - 1);
        const uchar* here = in.constScanLine(y);
        const uchar* down = in.constScanLine(y + 1);
        // Steps byte by byte: ±3 reaches the same channel of the pixel to the left or right, and
        // the bounds skip the first and last pixel of each row.
        for (int x = 3; x < (in.width() - 1) * 3; ++x) {
            row[x] =
                static_cast<uchar>((4 * here[x] + here[x - 3] + here[x + 3] + up[x] + down[x]) / 8);
        }
    }
    return out;
}

// The flat card photographed on a desk at 200 dpi: a wooden or grey textured background, the
// card in perspective and turned, light falling off to one side, blur and JPEG noise.
QImage photographed(const QImage& card, Rng& r) {
    // Maps 300 dpi pixels to 200 dpi. A 1063 × 638 card becomes about 709 × 425, on a desk of 1027
    // × 680, which is 1.45 × and 1.6 × the card.
    const double scale = 200.0 / 300.0;
    const QSizeF cardSize(card.width() * scale, card.height() * scale);
    const int w = static_cast<int>(cardSize.width() * 1.45);
    const int h = static_cast<int>(cardSize.height() * 1.6);
    // The desk: a tinted grain, made small and enlarged smoothly.
    const QColor desks[] = {QColor(120, 80, 45), QColor(150, 110, 70), QColor(90, 90, 95),
                            QColor(60, 70, 60)};
    const QColor desk = desks[r.below(4)];
    // The grain is made at one eighth of the width and half the height. Each row draws one stripe
    // offset of ±15, so enlarging it stretches rows into horizontal streaks like wood, with ±10 of
    // per-pixel noise on top.
    QImage grain(w / 8, h / 2, QImage::Format_RGB888);
    for (int y = 0; y < grain.height(); ++y) {
        const int stripe = r.below(31) - 15;
        for (int x = 0; x < grain.width(); ++x) {
            const int v = stripe + r.below(21) - 10;
            grain.setPixelColor(
                x, y,
                QColor(std::clamp(desk.red() + v, 0, 255), std::clamp(desk.green() + v, 0, 255),
                       std::clamp(desk.blue() + v, 0, 255)));
        }
    }
    // The smooth scaling blends the coarse grain, so the desk has no visible blocks.
    QImage out = grain.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // Corners of the card on the desk: centred, turned, each pulled a little.
        const double angle = (r.below(161) - 80) / 10.0 * M_PI / 180.0;  // ±8°
        // Moves the card's centre up to 10 px each way.
        const QPointF centre(w / 2.0 + r.below(21) - 10, h / 2.0 + r.below(21) - 10);
        QPolygonF quad;
        const double hw = cardSize.width() / 2, hh = cardSize.height() / 2;
        for (QPointF corner :
             {QPointF(-hw, -hh), QPointF(hw, -hh), QPointF(hw, hh), QPointF(-hw, hh)}) {
            // Moves each corner independently by up to ±3% of the card's size. The unequal shifts
            // give the perspective of a camera not square to the desk.
            corner += QPointF((r.below(61) - 30) / 1000.0 * cardSize.width(),
                              (r.below(61) - 30) / 1000.0 * cardSize.height());
            // Turns each corner about the card's centre with the standard rotation matrix, then
            // places it on the desk.
            quad << centre + QPointF(corner.x() * std::cos(angle) - corner.y() * std::sin(angle),
                                     corner.x() * std::sin(angle) + corner.y() * std::cos(angle));
        }
        QTransform t;
        const QPolygonF whole = {QPointF(0, 0), QPointF(card.width(), 0),
                                 QPointF(card.width(), card.height()), QPointF(0, card.height())};
        // Maps the full-resolution card rectangle straight onto the quad, so the 300 to 200 dpi
        // reduction, the turn and the perspective all happen in this one transform.
        QTransform::quadToQuad(whole, quad, t);
        // A soft shadow under the card, then the card.
        p.setPen(Qt::NoPen);
        // The shadow is drawn before setTransform, in desk coordinates, as the same quad offset by
        // (4, 5) in translucent black.
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawPolygon(quad.translated(4, 5));
        p.setTransform(t);
        p.drawImage(0, 0, card);
    }
    // Light: brighter on one side than the other.
    const double dx = (r.below(201) - 100) / 100.0, dy = (r.below(201) - 100) / 100.0;
    // The darkest side keeps 55%..74% of its brightness.
    const double dark = 0.55 + r.below(20) / 100.0;
    for (int y = 0; y < h; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // along is 0.5 at the centre and changes across the image. For example, with dx = 1
            // and dy = 0 it runs from 0 at the left edge to 1 at the right edge, so light runs
            // from dark to 1.
            const double along = ((x - w / 2.0) * dx / w + (y - h / 2.0) * dy / h) + 0.5;
            const double light = dark + (1.0 - dark) * std::clamp(along, 0.0, 1.0);
            for (int ch = 0; ch < 3; ++ch) {
                // Each channel is scaled by the light, then given ±4 of noise and clamped to a
                // byte.
                row[x * 3 + ch] = static_cast<uchar>(
                    std::clamp(static_cast<int>(row[x * 3 + ch] * light) + r.below(9) - 4, 0, 255));
            }
        }
    }
    // Blurs before compressing, at a JPEG quality of 55..70.
    return jpegRoundTrip(blurred(out), 55 + r.below(16));
}

}  // namespace

QString familyName(Family family) {
    switch (family) {
        case Family::Left:
            return "left";
        case Family::Centre:
            return "centre";
        case Family::Plain:
            return "plain";
        case Family::Bilingual:
            return "bilingual";
        case Family::TwoColumns:
            return "twocolumn";
        case Family::Vertical:
            return "vertical";
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

// Reduces text to what recognition should match. Fullwidth ASCII U+FF01..U+FF5E is moved down by
// 0xFEE0 to ASCII, letters and digits are lowercased, and every other mark except '@' and '.' is
// dropped. For example, "TEL：(02)2345-6789" becomes "tel0223456789".
QString comparable(const QString& text) {
    QString out;
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E) {
            u = static_cast<char16_t>(u - 0xFEE0);
        }
        const QChar n(u);
        // CJK characters count as letters here, so they are kept.
        if (n.isLetterOrNumber()) {
            out += n.toLower();
        } else if (n == '@' || n == '.') {
            out += n;  // they tell a mail or web address apart
        }
    }
    return out;
}

Card makeCard(unsigned seed, int n) {
    // Family cycles with n, and photo switches every kFamilies cards. The first kFamilies indices
    // are scans, the next kFamilies are photos, and so on.
    return makeCard(seed, n, static_cast<Family>(n % kFamilies), (n / kFamilies) % 2 == 1);
}

Card makeCard(unsigned seed, int n, Family family, bool photo) {
    // Mixes seed and index into one unsigned seed, wrapping on overflow. The family and photo flag
    // do not enter it, so the same seed and n start the same sequence for any family.
    Rng r{QRandomGenerator(seed * 7919u + static_cast<unsigned>(n) * 104729u + 17u)};
    Card card;
    card.family = family;
    card.photo = photo;
    card.layout = familyName(family);
    Truth& t = card.truth;
    // One firm index and one trade index feed the Chinese name, the English name and the domain,
    // so all three agree.
    const int firm = r.below(static_cast<int>(kFirms.size()));
    const int trade = r.below(static_cast<int>(kTrades.size()));
    t.company = kFirms[firm] + kTrades[trade] + r.pick(kForms);
    const QString companyEnglish =
        kFirmsRoman[firm] + " " + kTradesEnglish[trade] + (r.below(2) ? " Co., Ltd." : " Corp.");
    const int surname = r.below(static_cast<int>(kSurnames.size()));
    const int given = r.below(static_cast<int>(kGiven.size()));
    // One name in eight has a given name of one character.
    const bool shortName = r.below(8) == 0;
    const int givenOne = r.below(static_cast<int>(kGivenOne.size()));
    t.person = kSurnames[surname] + (shortName ? kGivenOne[givenOne] : kGiven[given]);
    const QString personRoman =
        (r.below(3) == 0 ? r.pick(kEnglishNames)
                         : (shortName ? kGivenOneRoman[givenOne] : kGivenRoman[given])) +
        " " + kSurnamesRoman[surname];
    const int titleIndex = r.below(static_cast<int>(kTitles.size()));
    t.title = kTitles[titleIndex];
    const QString area = r.pick(kAreas);
    // Outside Taipei many local numbers have seven digits.
    const QString a = r.digits(area != "02" && r.below(2) == 0 ? 3 : 4);
    const QString b = r.digits(4);
    // Vertical and two-column cards use the local forms (international ones are too wide).
    const int form =
        family == Family::Vertical || family == Family::TwoColumns ? r.below(2) : r.below(4);
    t.tel = phone(area, a, b, form);
    // Vertical cards are checked first, so they take no draw here and never get an extension.
    // Other cards get one a third of the time, numbered 10..899.
    if (family != Family::Vertical && r.below(3) == 0) {
        t.tel += r.pick(kExtensions) + QString::number(10 + r.below(890));
    }
    // The fax shares the area code, first group and form with the telephone, and differs only in
    // its last four digits.
    t.fax = phone(area, a, r.digits(4), form);
    // A mobile number such as "0912-345-678".
    t.mobile = "09" + r.digits(2) + "-" + r.digits(3) + "-" + r.digits(3);
    // An address as Taiwanese cards write it: a postcode at times, a city and district or a
    // county and town, a road with its section or a street, at times a lane (巷) and alley (弄),
    // the number (with 之 for a part of a building) and the floor.
    const QString postcode = r.below(4) == 0 ? r.pick(kPostcodes) : QString();
    QString place;
    // A third of addresses use a county and town. The rest use a city with one of that city's
    // districts.
    if (r.below(3) == 0) {
        place = r.pick(kCounties);
    } else {
        const int city = r.below(static_cast<int>(kCities.size()));
        place = kCities[city] + r.pick(kDistricts[city]);
    }
    // A quarter use a street, and the rest a road plus a section drawn from kSections.
    QString street = r.below(4) == 0 ? r.pick(kStreets) : r.pick(kRoads) + r.pick(kSections);
    // A quarter of addresses get a lane numbered 1..200. A third of those also get an alley
    // numbered 1..30.
    if (r.below(4) == 0) {
        street += QString::number(1 + r.below(200)) + "巷";
        if (r.below(3) == 0) {
            street += QString::number(1 + r.below(30)) + "弄";
        }
    }
    street += QString::number(1 + r.below(300));
    // One in eight building numbers gets a 之 part numbered 1..5, and so does one in eight floors.
    if (r.below(8) == 0) {
        street += "之" + QString::number(1 + r.below(5));
    }
    street += "號";
    if (r.below(2) == 0) {
        street += QString::number(2 + r.below(15)) + "樓";
        if (r.below(8) == 0) {
            street += "之" + QString::number(1 + r.below(5));
        }
    }
    // Joins without separators. For example, "106" + "台北市大安區" + "忠孝東路一段12號3樓" gives
    // "106台北市大安區忠孝東路一段12號3樓".
    t.address = postcode + place + street;
    const QString roman = kSurnamesRoman[surname].toLower();
    const QString domain = kFirmsRoman[firm].toLower().remove(' ');
    const QString tld = r.pick(kDomains);
    t.email = roman + "@" + domain + "." + tld;
    // A web address appears on half the cards and reuses the mail domain.
    t.web = r.below(2) == 0 ? "www." + domain + "." + tld : QString();
    // Numbers that are not the customer's telephone: the tax number and a toll-free line.
    const QString taxId = r.below(3) == 0 ? r.digits(8) : QString();
    const QString tollFree =
        r.below(4) == 0 ? "0800-" + r.digits(3) + "-" + r.digits(3) : QString();

    const QStringList families = fontFamilies();
    // The font is drawn from the installed families, so the card depends on the machine's fonts as
    // well as the seed.
    card.font = families[r.below(static_cast<int>(families.size()))];
    // Labels in the spellings cards use, English or Chinese, with a colon of either width.
    const bool english = r.below(2) == 0;
    // One spelling index serves every label, so a card keeps a single style, for example "TEL",
    // "FAX" and "Mobile" together.
    const int spelling = r.below(3);
    const QString colon = english ? ": " : (r.below(2) == 0 ? "：" : ": ");
    const QString telLabel = (english ? QStringList{"TEL", "Tel", "Phone"}
                                      : QStringList{"電話", "電話", "電 話"})[spelling] +
                             colon;
    const QString faxLabel = (english ? QStringList{"FAX", "Fax", "Fax"}
                                      : QStringList{"傳真", "傳真", "傳 真"})[spelling] +
                             colon;
    const QString mobLabel = (english ? QStringList{"Mobile", "Cell", "Mob"}
                                      : QStringList{"手機", "行動", "手機"})[spelling] +
                             colon;
    const QString addLabel = (english ? QStringList{"Add", "Address", "Addr."}
                                      : QStringList{"地址", "地址", "地 址"})[spelling] +
                             colon;
    const QString mailLabel = english ? "E-mail: " : (spelling == 1 ? "Email: " : "E-mail: ");
    // The address of one card in four set over two lines where it is long (place, then street).
    const bool twoLineAddress = r.below(4) == 0 && t.address.size() > 16;

    const bool vertical = family == Family::Vertical;
    const int width = vertical ? kShort : kLong;
    const int height = vertical ? kLong : kShort;
    const QColor papers[] = {Qt::white,
                             Qt::white,
                             QColor(255, 250, 232),
                             QColor(236, 244, 252),
                             QColor(240, 248, 238),
                             QColor(252, 240, 240)};
    // White takes two of the six entries, so a third of cards are white.
    const QColor paper = papers[r.below(6)];
    const QColor inks[] = {QColor(20, 20, 30), QColor(15, 30, 80), QColor(60, 40, 30)};
    const QColor ink = inks[r.below(3)];

    QImage image(width, height, QImage::Format_RGB888);
    image.fill(paper);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(ink);
        // Body text is 7.5, 8 or 8.5 pt.
        const double small = 7.5 + r.below(3) * 0.5;
        const QFont fSmall = sized(card.font, small);
        // A company name set with space between its characters on one card in four.
        const bool spaced = r.below(4) == 0;
        auto companyFont = [&](double points) {
            QFont f = sized(card.font, points, true);
            if (spaced) {
                // Adds a third of the pixel size between characters. For example, 12 pt gives 50
                // px and about 16.7 px of spacing.
                f.setLetterSpacing(QFont::AbsoluteSpacing, f.pixelSize() / 3.0);
            }
            return f;
        };
        // Line pitch is 1.55 times the small font's pixel height. For example, 7.5 pt gives 7.5 ×
        // 300 / 72 × 1.55 = 48.4, truncated to 48.
        const int step = static_cast<int>(small * 300 / 72 * 1.55);
        auto extraLines = [&](QStringList& lines) {
            if (!taxId.isEmpty()) {
                lines << "統一編號: " + taxId;
            }
            if (!tollFree.isEmpty()) {
                lines << "免付費專線: " + tollFree;
            }
        };
        switch (family) {
            case Family::Left: {  // stacked on the left, company on top
                drawText(p, companyFont(12), 60, 50, t.company);
                drawText(p, sized(card.font, 13), 60, 150, t.person);
                drawText(p, sized(card.font, 8), 60, 230, t.title);
                int y = 310;
                // A split address adds a line, so the pitch shrinks to five sixths (48 becomes 40)
                // to keep the mail line on the card.
                const int lineStep = twoLineAddress ? step * 5 / 6 : step;
                for (const QString& s : {telLabel + t.tel, faxLabel + t.fax, mobLabel + t.mobile}) {
                    drawText(p, fSmall, 60, y, s);
                    y += lineStep;
                }
                if (twoLineAddress) {
                    // The street under the place, where the address began.
                    drawText(p, fSmall, 60, y, addLabel + postcode + place);
                    y += lineStep;
                    // Indents the street by the label's width, so it lines up under the place.
                    drawText(p, fSmall, 60 + QFontMetrics(fSmall).horizontalAdvance(addLabel), y,
                             street);
                } else {
                    drawText(p, fSmall, 60, y, addLabel + t.address);
                }
                y += lineStep;
                drawText(p, fSmall, 60, y, mailLabel + t.email);
                break;
            }
            case Family::Centre: {
                drawCentred(p, companyFont(11), width, 40, t.company);
                drawCentred(p, sized(card.font, 13), width, 130, t.person + "  " + t.title);
                int y = 280;
                QStringList lines = {telLabel + t.tel + "   " + faxLabel + t.fax,
                                     mobLabel + t.mobile};
                if (twoLineAddress) {
                    lines << addLabel + postcode + place << street;
                } else {
                    lines << addLabel + t.address;
                }
                lines << mailLabel + t.email;
                const int lineStep = twoLineAddress ? step * 5 / 6 : step;
                for (const QString& s : lines) {
                    drawCentred(p, fSmall, width, y, s);
                    y += lineStep;
                }
                break;
            }
            case Family::Plain: {  // the telephone and mobile without labels
                drawText(p, companyFont(11), 60, 40, t.company);
                drawText(p, sized(card.font, 14), 60, 130, t.person);
                drawText(p, sized(card.font, 8), 60 + 330, 155, t.title);
                QStringList lines = {t.tel};
                if (r.below(2) == 0) {
                    lines << (english ? "F " : "傳真 ") + t.fax;
                } else {
                    // When the fax is not printed it is cleared from Truth, so the expected fields
                    // match what the card shows.
                    t.fax.clear();
                }
                lines << t.mobile << t.address << t.email;
                extraLines(lines);
                int y = 260;
                // Shrinks the pitch so every line fits above a 120 px bottom margin, which also
                // leaves room for the web line at height − 60. For example, (638 − 120 − 260) / 7
                // lines = 36, which is used in place of 48.
                const int plainStep = std::min(step, (height - 120 - y) / int(lines.size()));
                for (const QString& s : lines) {
                    drawText(p, fSmall, 60, y, s);
                    y += plainStep;
                }
                break;
            }
            case Family::Bilingual: {  // the English name first, the Chinese one beside it
                // The logo draws from the shared generator before anything else on this layout.
                drawLogo(p, r, 60, 40, 80);
                drawText(p, sized(card.font, 11, true), 160, 40, t.company);
                drawText(p, sized(card.font, 6.5), 160, 100, companyEnglish);
                const QFont big = sized(card.font, 12, true);
                drawText(p, big, 60, 170, personRoman);
                // Measures the romanised name so the Chinese name starts 40 px after it.
                const int nameWidth = QFontMetrics(big).horizontalAdvance(personRoman);
                drawText(p, sized(card.font, 12), 60 + nameWidth + 40, 170, t.person);
                drawText(p, sized(card.font, 8), 60, 250,
                         t.title + " " + kTitlesEnglish[titleIndex]);
                int y = 330;
                for (const QString& s : {"T: " + t.tel, "F: " + t.fax, "M: " + t.mobile,
                                         "Add: " + t.address, "E: " + t.email}) {
                    drawText(p, fSmall, 60, y, s);
                    y += step * 9 / 10;
                }
                break;
            }
            case Family::TwoColumns: {  // name block left, contacts right on the same rows
                const QFont company = sized(card.font, 9.5, true);
                drawLogo(p, r, 50, 50, 60);
                drawText(p, company, 125, 55, t.company);
                drawText(p, sized(card.font, 13), 60, 200, t.person);
                drawText(p, sized(card.font, 7.5), 60, 290, t.title);
                const QFont contact = sized(card.font, 7);
                // The contact column starts at x = 600 with fixed 62 px rows, level with the name
                // block on the left.
                const int right = 600;
                int y = 60;
                QStringList lines = {"T: " + t.tel, "F: " + t.fax, "M: " + t.mobile, t.email};
                if (!t.web.isEmpty()) {
                    lines << t.web;
                }
                for (const QString& s : lines) {
                    drawText(p, contact, right, y, s);
                    y += 62;
                }
                drawText(p, contact, 60, 440, addLabel + t.address);
                QStringList extra;
                extraLines(extra);
                drawText(p, contact, 60, 510, extra.join("    "));
                break;
            }
            case Family::Vertical: {  // columns from the right, read top to bottom
                // Columns run right to left. Each drawColumn returns its width, which is
                // subtracted together with the gap that follows.
                int x = width - 70;
                x -= drawColumn(p, sized(card.font, 10, true), x, 70, t.company) + 50;
                drawColumn(p, sized(card.font, 7.5), x, 90, t.title);
                // 31 is the pixel width of the 7.5 pt title column, and 30 the gap after it.
                x -= 31 + 30;
                x -= drawColumn(p, sized(card.font, 15), x, 180, t.person) + 60;
                // Chinese labels: a column has no room for Latin ones.
                // Digits on their side, or one card in three upright one under the other.
                const bool upright = r.below(3) == 0;
                for (const QString& s : {"電話 " + t.tel, "傳真 " + t.fax}) {
                    x -= drawColumn(p, fSmall, x, 120, s, upright) + 28;
                }
                // A long address goes on in a second column, under the place after the label.
                const int cell = fSmall.pixelSize() * 21 / 20;
                // Vertical cards also split any address longer than 18 characters, since a single
                // column is only as tall as the card.
                if (twoLineAddress || t.address.size() > 18) {
                    x -= drawColumn(p, fSmall, x, 120, "地址 " + postcode + place, upright) + 28;
                    drawColumn(p, fSmall, x, 120 + 2 * cell, street, upright);
                } else {
                    drawColumn(p, fSmall, x, 120, "地址 " + t.address, upright);
                }
                drawText(p, sized(card.font, 6.5), 50, height - 90, t.email);
                break;
            }
        }
        // Web addresses go at the bottom left here, except on TwoColumns, which lists them with
        // its contacts, and Vertical, which leaves them off.
        if (!t.web.isEmpty() && family != Family::TwoColumns && family != Family::Vertical) {
            drawText(p, fSmall, 60, height - 60, t.web);
        }
        // Vertical cards print neither a web address nor a mobile number, so both are cleared from
        // Truth.
        if (family == Family::Vertical) {
            t.web.clear();
            t.mobile.clear();  // not on the card
        }
    }

    // Photographs return here with dpi set to 200, since photographed() rescales the card.
    if (photo) {
        card.image = photographed(image, r);
        card.dpi = 200;
        return card;
    }
    // A scan is never perfect: a slight turn, a little blur, some noise.
    const double angle = (r.below(31) - 15) / 10.0;  // -1.5° .. +1.5°
    // transformed() returns a larger image enclosing the turned card.
    QImage turned = image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    QImage out(width, height, QImage::Format_RGB888);
    out.fill(paper);
    {
        QPainter p(&out);
        // Centres the larger image on a paper-filled canvas of the card's size, which crops the
        // overhang so the scan keeps its original dimensions.
        p.drawImage((width - turned.width()) / 2, (height - turned.height()) / 2, turned);
    }
    QImage result = r.below(2) == 0 ? blurred(out) : out;
    for (int y = 0; y < height; ++y) {
        uchar* row = result.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            // Adds ±12 of independent noise to every byte, clamped to 0..255.
            row[x] = static_cast<uchar>(std::clamp(int(row[x]) + r.below(25) - 12, 0, 255));
        }
    }
    card.image = result;
    return card;
}

}  // namespace cardgen
