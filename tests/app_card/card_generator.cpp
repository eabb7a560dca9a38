// Synthetic business cards. See card_generator.h.
#include "card_generator.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QRandomGenerator>
#include <QStringList>
#include <QTransform>
#include <cmath>

namespace cardgen {

namespace {

const QStringList kFirms = {"永盛", "宏達", "大同", "順發", "長青", "金華", "新光", "華盛",
                            "明德", "天成", "立達", "正豐", "福隆", "建興", "聯發", "台豐",
                            "信義", "全興", "東昇", "豐年", "協和", "益新", "鴻運", "嘉新"};
const QStringList kTrades = {"貿易", "科技", "電子", "實業", "建設", "食品", "印刷", "設計",
                             "機械", "塑膠", "企管", "資訊", "光電", "紡織", "五金", "照明"};
const QStringList kForms = {"股份有限公司", "有限公司", "有限公司", "商行", "企業社", "工作室"};
const QStringList kSurnames = {"王", "李", "張", "劉", "陳", "楊", "黃", "吳", "林", "趙",
                               "周", "徐", "孫", "馬", "朱", "胡", "郭", "何", "高", "羅"};
const QStringList kGiven = {"大明", "小華", "志明", "美玲", "建國", "淑芬", "家豪", "怡君",
                            "俊傑", "雅婷", "文雄", "秀英", "冠宇", "佳慧", "宗翰", "雅雯"};
const QStringList kTitles = {"業務經理", "總經理",   "董事長", "業務專員", "工程師",
                             "行銷主任", "副總經理", "設計師", "會計主任", "專案經理"};
const QStringList kCities = {"台北市", "新北市", "台中市", "高雄市", "台南市", "桃園市"};
const QStringList kDistricts = {"大安區", "中山區", "信義區", "板橋區", "西屯區",
                                "苓雅區", "東區",   "中壢區", "三重區", "北屯區"};
const QStringList kRoads = {"忠孝東路", "中山北路", "民生路", "文化路", "中正路",
                            "建國路",   "復興南路", "和平路", "成功路", "自由路"};
const QStringList kSections = {"", "", "一段", "二段", "三段", "四段"};
const QStringList kAreas = {"02", "03", "04", "05", "06", "07", "08"};
const QStringList kRomans = {"wang",  "lee", "chang", "liu",  "chen", "yang",
                             "huang", "wu",  "lin",   "chao", "chou", "hsu"};
const QStringList kDomains = {"com.tw", "com", "net.tw", "biz.tw"};

struct Rng {
    QRandomGenerator g;
    int below(int n) { return static_cast<int>(g.bounded(n)); }
    const QString& pick(const QStringList& l) { return l[below(static_cast<int>(l.size()))]; }
    QString digits(int n) {
        QString s;
        for (int i = 0; i < n; ++i) {
            s += QChar('0' + below(10));
        }
        return s;
    }
};

// A telephone number in one of the forms cards use; the same local number each time.
QString phone(Rng& r, const QString& area, const QString& local4a, const QString& local4b,
              int form) {
    switch (form) {
        case 0:
            return area + "-" + local4a + "-" + local4b;
        case 1:
            return "(" + area + ")" + local4a + "-" + local4b;
        case 2:
            return "+886-" + area.mid(1) + "-" + local4a + "-" + local4b;
        default:
            (void)r;
            return "+886 " + area.mid(1) + " " + local4a + " " + local4b;
    }
}

QStringList fontFamilies() {
    QStringList found;
    for (const QString& want :
         {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UKai TW"),
          QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Serif CJK TC")}) {
        if (QFontDatabase::families().contains(want)) {
            found << want;
        }
    }
    if (found.isEmpty()) {
        found << QFont().family();
    }
    return found;
}

constexpr int kWidth = 1063;  // 90 mm at 300 dpi
constexpr int kHeight = 638;  // 54 mm

// Points at 300 dpi: a point is 300/72 pixels.
QFont sized(const QString& family, double points, bool bold = false) {
    QFont f(family);
    f.setPixelSize(static_cast<int>(std::lround(points * 300.0 / 72.0)));
    f.setBold(bold);
    return f;
}

}  // namespace

QString comparable(const QString& text) {
    QString out;
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E) {
            u = static_cast<char16_t>(u - 0xFEE0);
        }
        const QChar n(u);
        if (n.isLetterOrNumber()) {
            out += n.toLower();
        } else if (n == '@' || n == '.') {
            out += n;  // they tell a mail or web address apart
        }
    }
    return out;
}

Card makeCard(unsigned seed, int n) {
    Rng r{QRandomGenerator(seed * 7919u + static_cast<unsigned>(n) * 104729u + 17u)};
    Card card;
    Truth& t = card.truth;
    t.company = r.pick(kFirms) + r.pick(kTrades) + r.pick(kForms);
    t.person = r.pick(kSurnames) + r.pick(kGiven);
    t.title = r.pick(kTitles);
    const QString area = r.pick(kAreas);
    const QString a = r.digits(4);
    const QString b = r.digits(4);
    const int form = r.below(4);
    t.tel = phone(r, area, a, b, form);
    t.fax = phone(r, area, a, r.digits(4), form);
    t.mobile = "09" + r.digits(2) + "-" + r.digits(3) + "-" + r.digits(3);
    t.address = r.pick(kCities) + r.pick(kDistricts) + r.pick(kRoads) + r.pick(kSections) +
                QString::number(1 + r.below(300)) + "號";
    if (r.below(2) == 0) {
        t.address += QString::number(2 + r.below(15)) + "樓";
    }
    const QString roman = r.pick(kRomans);
    const QString domain = r.pick(kFirms) == "永盛" ? "ys" : roman.left(2) + r.digits(2);
    t.email = roman + "@" + domain + "." + r.pick(kDomains);
    t.web = r.below(2) == 0 ? "www." + domain + ".com.tw" : QString();

    const QStringList families = fontFamilies();
    card.font = families[r.below(static_cast<int>(families.size()))];
    const bool english = r.below(2) == 0;
    const QString telLabel = english ? "TEL: " : "電話: ";
    const QString faxLabel = english ? "FAX: " : "傳真: ";
    const QString mobLabel = english ? "Mobile: " : "手機: ";
    const QString addLabel = english ? "Add: " : "地址: ";
    const QString mailLabel = "E-mail: ";

    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(QColor(20, 20, 30));
        const int layout = r.below(3);
        const double small = 7.5 + r.below(3) * 0.5;
        auto line = [&p](const QFont& f, int x, int y, const QString& text,
                         Qt::Alignment align = Qt::AlignLeft) {
            p.setFont(f);
            const QRect box(x, y, kWidth - 2 * 60, 200);
            if (align == Qt::AlignHCenter) {
                p.drawText(QRect(0, y, kWidth, 200), Qt::AlignHCenter | Qt::AlignTop, text);
            } else {
                p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
            }
        };
        const QFont fSmall = sized(card.font, small);
        const int step = static_cast<int>(small * 300 / 72 * 1.55);
        if (layout == 0) {  // stacked on the left, company on top
            card.layout = "left";
            line(sized(card.font, 12, true), 60, 50, t.company);
            line(sized(card.font, 13), 60, 150, t.person);
            line(sized(card.font, 8), 60, 230, t.title);
            int y = 310;
            for (const QString& s : {telLabel + t.tel, faxLabel + t.fax, mobLabel + t.mobile,
                                     addLabel + t.address, mailLabel + t.email}) {
                line(fSmall, 60, y, s);
                y += step;
            }
        } else if (layout == 1) {  // centred
            card.layout = "centre";
            line(sized(card.font, 11, true), 0, 40, t.company, Qt::AlignHCenter);
            line(sized(card.font, 13), 0, 130, t.person + "  " + t.title, Qt::AlignHCenter);
            int y = 280;
            for (const QString& s :
                 {telLabel + t.tel + "   " + faxLabel + t.fax, mobLabel + t.mobile,
                  addLabel + t.address, mailLabel + t.email}) {
                line(fSmall, 0, y, s, Qt::AlignHCenter);
                y += step;
            }
        } else {  // name block on the left, contacts below without labels for the numbers
            card.layout = "plain";
            line(sized(card.font, 11, true), 60, 40, t.company);
            line(sized(card.font, 14), 60, 140, t.person);
            line(sized(card.font, 8), 60 + 330, 165, t.title);
            int y = 300;
            for (const QString& s : {t.tel, t.fax, t.mobile, t.address, t.email}) {
                line(fSmall, 60, y, s);
                y += step;
            }
        }
        if (!t.web.isEmpty()) {
            line(fSmall, 60, kHeight - 60, t.web);
        }
    }

    // A scan is never perfect: a slight turn, a little blur, some noise.
    const double angle = (r.below(31) - 15) / 10.0;  // -1.5° .. +1.5°
    QImage turned = image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    QImage out(kWidth, kHeight, QImage::Format_RGB888);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        p.drawImage((kWidth - turned.width()) / 2, (kHeight - turned.height()) / 2, turned);
    }
    const bool blur = r.below(2) == 0;
    QImage result = out;
    for (int y = 1; y < kHeight - 1; ++y) {
        uchar* row = result.scanLine(y);
        for (int x = 1; x < kWidth - 1; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                int v = out.constScanLine(y)[x * 3 + ch];
                if (blur) {
                    v = (4 * v + out.constScanLine(y)[(x - 1) * 3 + ch] +
                         out.constScanLine(y)[(x + 1) * 3 + ch] +
                         out.constScanLine(y - 1)[x * 3 + ch] +
                         out.constScanLine(y + 1)[x * 3 + ch]) /
                        8;
                }
                v += r.below(25) - 12;
                row[x * 3 + ch] = static_cast<uchar>(std::clamp(v, 0, 255));
            }
        }
    }
    card.image = result;
    return card;
}

}  // namespace cardgen
