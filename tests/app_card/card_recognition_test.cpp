// The card recogniser end to end on generated cards: the fields the customer editor relies on
// most (company, telephone, fax, address) come out right on at least as many cards as
// card_bench measured, minus a small margin, so a regression in the recogniser set-up or the
// field rules fails here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "card_generator.h"
#include "scan/card/card_ocr.h"
#include "scan/card/card_proposal_form.h"

namespace {

TEST(CardRecognition, GeneratedCardsGiveTheirFields) {
    constexpr int kCards = 8;
    int company = 0, tel = 0, fax = 0, address = 0;
    for (int n = 0; n < kCards; ++n) {
        const cardgen::Card card = cardgen::makeCard(2, n);
        const CardReading reading = recogniseCard(card.image, nullptr);
        ASSERT_TRUE(reading.error.isEmpty()) << qPrintable(reading.error);
        const card::Fields& f = reading.fields;
        auto same = [](const QString& truth, const std::string& found) {
            return cardgen::comparable(truth) == cardgen::comparable(QString::fromStdString(found));
        };
        company += same(card.truth.company, f.name.text);
        tel += same(card.truth.tel, f.tel.text);
        fax += same(card.truth.fax, f.fax.text);
        address += same(card.truth.address, f.address.text);
    }
    std::printf("right of %d: company %d, tel %d, fax %d, address %d\n", kCards, company, tel, fax,
                address);
    // This series holds a card of every layout family (the vertical one included) as a flat
    // scan, and two photographs. Measured: 7, 7, 7 and 6 of 8 (docs/PERFORMANCE.md has the
    // figures per family).
    EXPECT_GE(company, 6);
    EXPECT_GE(tel, 6);
    EXPECT_GE(fax, 6);
    EXPECT_GE(address, 5);
}

// Cards written in columns from the right, their numbers set on their side or upright one under
// the other: the vertical model reads the Chinese, the numbers come from the card turned. Read
// across alone, such a card gave its fax on one card in three and its address on none.
TEST(CardRecognition, CardsInColumnsGiveTheirNumbersAndAddress) {
    constexpr int kCards = 4;
    int company = 0, tel = 0, fax = 0, address = 0;
    for (int n = 0; n < kCards; ++n) {
        const cardgen::Card card = cardgen::makeCard(3, n, cardgen::Family::Vertical, n == 3);
        const card::Fields f = recogniseCard(card.image, nullptr).fields;
        auto same = [](const QString& truth, const std::string& found) {
            return cardgen::comparable(truth) == cardgen::comparable(QString::fromStdString(found));
        };
        company += same(card.truth.company, f.name.text);
        tel += same(card.truth.tel, f.tel.text);
        fax += same(card.truth.fax, f.fax.text);
        address += same(card.truth.address, f.address.text);
        std::printf("%d: %s / %s / %s / %s\n", n, f.name.text.c_str(), f.tel.text.c_str(),
                    f.fax.text.c_str(), f.address.text.c_str());
    }
    std::printf("in columns, right of %d: company %d, tel %d, fax %d, address %d\n", kCards,
                company, tel, fax, address);
    // Measured: 4, 4, 3 and 2 of 4.
    EXPECT_GE(company, 3);
    EXPECT_GE(tel, 2);
    EXPECT_GE(fax, 2);
    EXPECT_GE(address, 1);
}

// Cards of seed 777 in columns (by number, with what went wrong on each) read, each field's
// reading and truth printed: how many give `field` as the card's truth has it.
struct NumberedCard {
    int number;
    const char* why;
};
int columnCardsRight(std::initializer_list<NumberedCard> cards, QString cardgen::Truth::*truth,
                     card::Field card::Fields::*field) {
    int right = 0;
    for (const NumberedCard& c : cards) {
        const cardgen::Card card = cardgen::makeCard(777, c.number);
        EXPECT_EQ(card.layout, "vertical") << c.number;
        const card::Fields f = recogniseCard(card.image, nullptr).fields;
        const std::string& got = (f.*field).text;
        if (cardgen::comparable(card.truth.*truth) ==
            cardgen::comparable(QString::fromStdString(got))) {
            ++right;
        }
        std::printf("%d (%s): want %s, got %s\n", c.number, c.why, qPrintable(card.truth.*truth),
                    got.c_str());
    }
    return right;
}

// A name on a card in columns, set large: the vertical model misread it (趙文雄 as 趨文推, 李雅婷
// as 李下婷), or the page reading found no column there at all and the card had no person.
// These cards (flat scans and photographs, four fonts) each showed one of the two; the name's
// column, its characters set side by side, is read across.
TEST(CardRecognition, ANameInColumnsIsReadAcross) {
    const int right = columnCardsRight(
        {
            {5, "misread"},
            {29, "misread"},
            {53, "misread"},
            {77, "misread"},
            {209, "unread"},
            {425, "unread"},
            {83, "unread photo"},
            {467, "unread photo"},
        },
        &cardgen::Truth::person, &card::Fields::person);
    // Read down the column alone: none of the eight. Measured: all eight.
    EXPECT_GE(right, 7);
}

// On a card in columns the digits of a floor or a house number set on their side between upright
// characters were lost or read as a sign ("269號樓", "272號 - 樓"), and 巷 taken for digits
// ("87 40 285號"); a column whose address reads so is laid out across, its digits turned upright.
TEST(CardRecognition, DigitsSetSidewaysInAnAddressColumnAreRead) {
    const int right = columnCardsRight(
        {
            {17, "floor read as a sign"},
            {23, "floor lost, photo"},
            {71, "number misread, photo"},
            {89, "lane read as digits"},
            {101, "floor misread"},
            {119, "lane lost, photo"},
            {155, "floor read as @, photo"},
            {239, "a digit of the number lost, photo"},
            {407, "a digit of the number lost, photo"},
        },
        &cardgen::Truth::address, &card::Fields::address);
    // Read down the column alone: none of the first seven. Measured: eight of the nine (the
    // photograph 119 loses its place's column; the last two lost a digit before the Latin
    // model's reading of their group stood in for the Chinese model's shorter one).
    EXPECT_GE(right, 7);
}

// On a card in columns the stretch of a column after a number set sideways read nothing on its
// own now and then (a strip as tight as a column), or was cut short where the Latin model took
// two of its characters for a line across ("ES" for 潮州): the fax lost its label 傳真 and so its
// place, the address its city after the postcode. The column's own reading stands in, and only
// a line of Latin shape across the column ends it.
TEST(CardRecognition, AColumnKeepsWhatItsOwnReadingFoundAfterSidewaysDigits) {
    const int addresses = columnCardsRight(
        {
            {29, "city cut short by letters across"},
            {311, "city and street lost, photo"},
            {329, "city and street lost"},
        },
        &cardgen::Truth::address, &card::Fields::address);
    const int faxes = columnCardsRight(
        {
            {71, "label unread, photo"},
            {95, "label unread, photo"},
            {395, "label unread, photo"},
            {407, "label unread, photo"},
            {539, "label unread, photo"},
        },
        &cardgen::Truth::fax, &card::Fields::fax);
    // Before: none of the three addresses nor the five numbers. Measured: all of them.
    EXPECT_GE(addresses, 2);
    EXPECT_GE(faxes, 4);
}

// An address column read again across went wrong where the strip held more than its column (a
// piece of the column beside it, the end of a mail address across the card), where a floor's
// "11" set sideways read as no character at all, where the Chinese model misread sideways digits
// the Latin model read surely (54 as 94), and where the street's column, its 街 and 號 misread,
// was no address without the place's column before it.
TEST(CardRecognition, AnAddressColumnIsLaidAcrossWhole) {
    const int right = columnCardsRight(
        {
            {41, "number's 號 misread, strip past the column's end"},
            {449, "strip over the column beside it"},
            {599, "floor 11 read as a character, photo"},
            {629, "street's column after the place's"},
            {227, "section and number lost, photo"},
        },
        &cardgen::Truth::address, &card::Fields::address);
    // Before: none of the five. Measured: all five.
    EXPECT_GE(right, 4);
}

// A company's first two characters beside a logo came as a line of their own, apart from the
// rest on the same baseline ("全興" and "食品商行"), so the company lost them; the pieces of one
// line of Chinese are joined.
TEST(CardRecognition, ACompanysFirstCharactersBesideALogoStayWithIt) {
    const cardgen::Card card = cardgen::makeCard(777, 16);
    ASSERT_EQ(card.layout, "twocolumn");
    const card::Fields f = recogniseCard(card.image, nullptr).fields;
    EXPECT_EQ(cardgen::comparable(QString::fromStdString(f.name.text)).toStdString(),
              cardgen::comparable(card.truth.company).toStdString());
}

// A logo before a company's name was read as a character glued to it ("人台豐實業工作室", "上同聯發
// 科技") or took the name's first character with it ("光企管股份有限公司"): the line from the
// logo's edge on is read again alone. These cards of two series (scans and photographs, four fonts,
// square and round logos in dark and light colours) each showed one of the two; on the last
// (seed 4242) the line read as a few doubtful signs, "© await", its box reaching over the English
// name under it.
TEST(CardRecognition, ACompanyBesideALogoIsReadWhole) {
    const struct {
        unsigned seed;
        int number;
    } cards[] = {{777, 22}, {777, 39}, {777, 51}, {777, 106}, {11, 3},
                 {11, 15},  {11, 40},  {11, 64},  {4242, 63}};
    int right = 0;
    for (const auto& c : cards) {
        const cardgen::Card card = cardgen::makeCard(c.seed, c.number);
        const std::string got = recogniseCard(card.image, nullptr).fields.name.text;
        right += cardgen::comparable(card.truth.company) ==
                 cardgen::comparable(QString::fromStdString(got));
        std::printf("%u/%d: want %s, got %s\n", c.seed, c.number, qPrintable(card.truth.company),
                    got.c_str());
    }
    // Before: none of the nine. Measured: all nine.
    EXPECT_GE(right, 8);
}

// A name set in heavy type keeps its first character (圓, whose frame is one large piece of ink),
// alone and set close after a solid square (a bullet): whatever the square is taken for, no
// character of the name goes with it.
TEST(CardRecognition, HeavyTypeBeforeANameIsNoLogo) {
    for (const bool bullet : {false, true}) {
        QImage image(1063, 638, QImage::Format_RGB888);
        image.fill(Qt::white);
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(11811);
        QPainter p(&image);
        p.setPen(Qt::black);
        QFont big("Noto Sans CJK TC", 30, QFont::Black);
        big.setPixelSize(62);
        p.setFont(big);
        const int left = bullet ? 130 : 80;
        if (bullet) {
            p.fillRect(QRect(80, 80, 44, 44), Qt::black);
        }
        p.drawText(QPoint(left, 130), QString::fromUtf8("圓豐實業有限公司"));
        QFont small("Noto Sans CJK TC");
        small.setPixelSize(34);
        p.setFont(small);
        p.drawText(QPoint(80, 330), QString::fromUtf8("電話 02-2345-6789"));
        p.drawText(QPoint(80, 400), QString::fromUtf8("地址 台北市大安區和平東路二段106號"));
        p.end();
        const std::string got = recogniseCard(image, nullptr).fields.name.text;
        EXPECT_NE(got.find("圓豐實業有限公司"), std::string::npos) << bullet << ": " << got;
    }
}

// A column of `text` drawn from (x, y) down, `size` pixels a character; "|" starts or ends a group
// of digits set across the column, upright.
void drawColumn(QPainter& p, int x, int y, int size, const QString& text) {
    QFont font("Noto Sans CJK TC");
    font.setPixelSize(size);
    for (const QString& part : text.split('|')) {
        p.setFont(font);
        if (!part.isEmpty() && part[0].isDigit()) {
            QFont small = font;
            small.setPixelSize(size * 4 / 5);
            p.setFont(small);
            const int width = p.fontMetrics().horizontalAdvance(part);
            p.drawText(QRect(x + size / 2 - width / 2 - 4, y, width + 8, size), Qt::AlignCenter,
                       part);
            y += size * 11 / 10;
            continue;
        }
        for (const QChar c : part) {
            p.drawText(QRect(x, y, size, size), Qt::AlignCenter, QString(c));
            y += size * 11 / 10;
        }
    }
}

// A line of `text` drawn on its side from (x, y) down (turned a quarter to the right), as a
// column's Latin letters and numbers are set.
void drawSideways(QPainter& p, int x, int y, int size, const QString& text) {
    QFont font("Noto Sans CJK TC");
    font.setPixelSize(size);
    p.save();
    p.setFont(font);
    p.translate(x, y);
    p.rotate(90);
    p.drawText(QPoint(0, 0), text);
    p.restore();
}

// A card in columns of our own drawing, on cream paper at 300 dpi.
QImage columnCard(const std::function<void(QPainter&)>& draw) {
    QImage image(638, 1063, QImage::Format_RGB888);
    image.fill(QColor(250, 248, 240));
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    QPainter p(&image);
    p.setPen(QColor(30, 30, 30));
    drawColumn(p, 540, 80, 56, QString::fromUtf8("裕禾印刷股份有限公司"));
    drawColumn(p, 440, 200, 76, QString::fromUtf8("許宗豪"));
    drawColumn(p, 340, 120, 40, QString::fromUtf8("工程師"));
    draw(p);
    p.end();
    return image;
}

// A card in columns as many are set: the digits of a house number and a postcode written across
// the column, upright, among its characters (not on their side). The address column read down
// lost them ("和平東路號"); laid across, they are kept at their own width.
TEST(CardRecognition, DigitsSetAcrossAnAddressColumnAreRead) {
    const QImage image = columnCard([](QPainter& p) {
        drawColumn(p, 250, 120, 40, QString::fromUtf8("地址|320|桃園市平鎮區和平東路|143|號"));
        drawColumn(p, 170, 120, 40, QString::fromUtf8("電話|03|傳真"));
    });
    const card::Fields f = recogniseCard(image, nullptr).fields;
    EXPECT_EQ(cardgen::comparable(QString::fromStdString(f.address.text)).toStdString(),
              cardgen::comparable(QString::fromUtf8("320桃園市平鎮區和平東路143號")).toStdString())
        << f.address.text;
}

// Numbers down columns with their labels in Latin letters on their side with them ("TEL
// 06-348-5869"): the labels, too short to be taken alone, were dropped, so the fax had none and
// was never taken for one.
TEST(CardRecognition, ALatinLabelOnItsSideStaysWithItsNumber) {
    const QImage image = columnCard([](QPainter& p) {
        drawColumn(p, 250, 120, 40, QString::fromUtf8("台南市東區成功路|52|巷|107|號"));
        drawSideways(p, 185, 120, 34, "TEL 06-348-5869");
        drawSideways(p, 125, 120, 34, "FAX 06-320-0290");
    });
    const card::Fields f = recogniseCard(image, nullptr).fields;
    EXPECT_EQ(f.tel.text, "06-348-5869");
    EXPECT_EQ(f.fax.text, "06-320-0290");
}

// Two cards of the second drawing tool kept in the tree (samples/stranger-*, written by
// bench/app_card/stranger_cards.py --seed 1): a company in small bold type that the page
// reading misread (豐旺 as 盎旺, 裕達 as 容達) reads right when its line is read again alone.
TEST(CardRecognition, ACompanysLineIsReadAgainAlone) {
    const QDir samples(KEST_CARD_SAMPLES);
    for (const char* name : {"stranger-left-flat-00", "stranger-two_columns-flat-02"}) {
        const QImage picture(samples.filePath(QString(name) + ".jpg"));
        ASSERT_FALSE(picture.isNull()) << name;
        QFile truth(samples.filePath(QString(name) + ".txt"));
        ASSERT_TRUE(truth.open(QIODevice::ReadOnly)) << name;
        const QString company = QString::fromUtf8(truth.readLine()).trimmed();
        const std::string got = recogniseCard(picture, nullptr).fields.name.text;
        EXPECT_EQ(cardgen::comparable(QString::fromStdString(got)).toStdString(),
                  cardgen::comparable(company).toStdString())
            << name;
    }
}

// A card of the second drawing tool in columns of small type (samples/stranger-vertical-flat-03,
// stranger_cards.py --seed 555): its address column laid across had 生東 turned on their side,
// two narrow characters one under the other taken for digits; laid as they stand, it reads whole.
TEST(CardRecognition, NarrowCharactersOfAnAddressColumnStayUpright) {
    const QDir samples(KEST_CARD_SAMPLES);
    const QImage picture(samples.filePath("stranger-vertical-flat-03.jpg"));
    ASSERT_FALSE(picture.isNull());
    QFile truth(samples.filePath("stranger-vertical-flat-03.txt"));
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(truth.readAll()).split('\n');
    ASSERT_GE(lines.size(), 7);
    const std::string got = recogniseCard(picture, nullptr).fields.address.text;
    EXPECT_EQ(cardgen::comparable(QString::fromStdString(got)).toStdString(),
              cardgen::comparable(lines[6]).toStdString());
}

// Eight cards kept in the tree (samples/, written by card_bench --seed 7 --save; the first four
// flat scans of one layout family, the others a photographed stacked card, a bilingual card
// photographed and scanned, and a two-column scan): the same pictures whatever fonts this
// machine has, with their truth beside them.
TEST(CardRecognition, TheKeptSampleCardsGiveTheirFields) {
    const QDir samples(KEST_CARD_SAMPLES);
    const QStringList cards = samples.entryList({"card-*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(cards.size(), 8);
    int company = 0, tel = 0, fax = 0, address = 0;
    int firstFour[4] = {};  // the same four fields on the first four samples
    for (const QString& name : cards) {
        const QImage picture(samples.filePath(name));
        ASSERT_FALSE(picture.isNull()) << qPrintable(name);
        QFile truthFile(samples.filePath(QString(name).replace(".jpg", ".txt")));
        ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QStringList truth = QString::fromUtf8(truthFile.readAll()).split('\n');
        ASSERT_GE(truth.size(), 7);
        const card::Fields f = recogniseCard(picture, nullptr).fields;
        auto same = [](const QString& want, const std::string& found) {
            return cardgen::comparable(want) == cardgen::comparable(QString::fromStdString(found));
        };
        const bool right[4] = {same(truth[0], f.name.text), same(truth[3], f.tel.text),
                               same(truth[4], f.fax.text), same(truth[6], f.address.text)};
        company += right[0];
        tel += right[1];
        fax += right[2];
        address += right[3];
        for (int k = 0; k < 4; ++k) {
            firstFour[k] += (cards.indexOf(name) < 4 && right[k]) ? 1 : 0;
        }
        std::printf("%s: %s / %s / %s / %s\n", qPrintable(name), f.name.text.c_str(),
                    f.tel.text.c_str(), f.fax.text.c_str(), f.address.text.c_str());
    }
    std::printf("samples right of 8: company %d, tel %d, fax %d, address %d\n", company, tel, fax,
                address);
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(firstFour[k], 3) << "field " << k << " on the first four samples";
    }
    // Measured: 7, 8, 7 and 8 of 8.
    EXPECT_GE(company, 6);
    EXPECT_GE(tel, 7);
    EXPECT_GE(fax, 6);
    EXPECT_GE(address, 7);
}

// Three cards drawn by another tool (ImageMagick, bench/app_card/stranger_cards.py) and
// photographed on a brown desk: turned 4-8 degrees, in perspective, lit from one side, blurred,
// JPEG quality 60, the card about 60 % of a picture 1000-1250 px wide, so its small type is
// 15-20 px high. Evened by tile-based background normalisation, such a card came out grey with a
// halo of paper around each line: the bilingual card gave no fax, mobile, address or e-mail and a
// cut telephone, the other its company with a wrong first character. On the two-column card the
// pale, blurred small type of the address was read "光模路208就3樓" until a doubtful line holding
// digits was read again with its grey darkened.
TEST(CardRecognition, SmallTypePhotographedOnADeskIsRead) {
    struct Case {
        const char* picture;
        std::vector<int> fields;  // lines of the truth file that must come out right
    };
    // Truth lines: 0 company, 3 tel, 4 fax, 5 mobile, 6 address, 7 e-mail.
    const Case cases[] = {{"bilingual-photo-02", {3, 4, 5, 6, 7}},
                          {"left-photo-04", {0, 3, 4, 5, 6, 7}},
                          {"two_columns-photo-03", {0, 3, 4, 5, 6}}};
    const QDir samples(QString(KEST_CARD_SAMPLES) + "/photographed");
    for (const Case& c : cases) {
        const QImage picture(samples.filePath(QString(c.picture) + ".jpg"));
        ASSERT_FALSE(picture.isNull()) << c.picture;
        QFile truthFile(samples.filePath(QString(c.picture) + ".txt"));
        ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly)) << c.picture;
        const QStringList truth = QString::fromUtf8(truthFile.readAll()).split('\n');
        ASSERT_GE(truth.size(), 8) << c.picture;
        const CardReading reading = recogniseCard(picture, nullptr);
        ASSERT_TRUE(reading.error.isEmpty()) << qPrintable(reading.error);
        const card::Fields& f = reading.fields;
        const std::string found[8] = {f.name.text, f.person.text, f.title.text,   f.tel.text,
                                      f.fax.text,  f.mobile.text, f.address.text, f.email.text};
        for (int k : c.fields) {
            EXPECT_EQ(cardgen::comparable(truth[k]).toStdString(),
                      cardgen::comparable(QString::fromStdString(found[k])).toStdString())
                << c.picture << ", truth line " << k;
        }
    }
}

// A name in large serif type beside its small title: the layout of the page left the name's
// first character out and read the other two as "RE"; the line widened over the ink beside it and
// read again gives the whole name.
TEST(CardRecognition, ALargeNameWhoseFirstCharacterTheLayoutLeftOutIsRead) {
    const QDir samples(QString(KEST_CARD_SAMPLES) + "/flat");
    const QImage picture(samples.filePath("left-flat-20.jpg"));
    ASSERT_FALSE(picture.isNull());
    const CardReading reading = recogniseCard(picture, nullptr);
    ASSERT_TRUE(reading.error.isEmpty()) << qPrintable(reading.error);
    EXPECT_EQ(reading.fields.person.text, "曾家豪");
    EXPECT_EQ(cardgen::comparable(QString::fromStdString(reading.fields.name.text)).toStdString(),
              "華新國際股份有限公司");
}

// Generated cards (by series and number) read, each person's reading and truth printed: how
// many give the person exactly as the card's truth has it.
struct SeriesCard {
    unsigned seed;
    int number;
};
int personsRight(std::initializer_list<SeriesCard> cards) {
    int right = 0;
    for (const SeriesCard& c : cards) {
        const cardgen::Card card = cardgen::makeCard(c.seed, c.number);
        const std::string got = recogniseCard(card.image, nullptr).fields.person.text;
        right += card.truth.person == QString::fromStdString(got);
        std::printf("%u/%d (%s): want %s, got %s\n", c.seed, c.number, qPrintable(card.layout),
                    qPrintable(card.truth.person), got.c_str());
    }
    return right;
}

// A name set large beside its title that the layout left out altogether (no line held it, or
// only a few signs read with hardly any confidence): the run of large type no line covers is
// read as a line. These cards of seed 1 (scans and photographs, three families) each lost it.
TEST(CardRecognition, ALargeNameNoLineCoveredIsRead) {
    const int right = personsRight({{1, 2}, {1, 74}, {1, 128}, {1, 187}, {1, 190}});
    // Before: none of the five. Measured: all five.
    EXPECT_GE(right, 4);
}

// A large name read as letters or signs ("RNS", "Ae 文雄", "2) 冠宇") whose reading again gave
// nothing: the layout's box stood over the title under it as well, and the model's usual
// threshold made nothing of the name's plain type. The box is brought to the ink, and the
// name read with Otsu's threshold and as a raw line when the usual ways find no name.
TEST(CardRecognition, ALargeNameIsReadWhereTheUsualReadingFindsNothing) {
    const int right = personsRight({{4242, 12}, {4242, 96}, {4242, 132}});
    // Before: none of the three. Measured: all three.
    EXPECT_GE(right, 2);
}

// A bilingual card's name line, the romanised name first, its Chinese name read as signs or
// half ("Chun-Chieh Wu -% 4% 低", "Hsiu-Ying Lee 李秀 ab", "Tsung-Han Chu 45289"): the last run
// of the line's ink is read again alone.
TEST(CardRecognition, AChineseNameAfterItsRomanisedFormIsReadAgain) {
    const int right = personsRight({{1, 99}, {1, 159}, {4242, 75}});
    // Before: none of the three. Measured: all three.
    EXPECT_GE(right, 2);
}

TEST(CardRecognition, ANameReadAsLettersIsReadAgainAsAName) {
    // A name in large type over its small title read as "REE 董事長": the line is read again
    // alone, and the reading whose front is a name of common characters is kept, with the
    // title read whole.
    const QDir samples(QString(KEST_CARD_SAMPLES) + "/flat");
    const QImage picture(samples.filePath("centre-flat-02.jpg"));
    ASSERT_FALSE(picture.isNull());
    const CardReading reading = recogniseCard(picture, nullptr);
    ASSERT_TRUE(reading.error.isEmpty()) << qPrintable(reading.error);
    EXPECT_EQ(reading.fields.person.text, "蔡建玉");
    EXPECT_EQ(reading.fields.title.text, "董事長");
}

// A card written in columns, right to left, its labels 電話 and 傳真 set across the top of their
// numbers' columns: the vertical model read them as columns of their own ("真" alone, the numbers
// bare), so the numbers lost their labels. Each number comes with its label, and the fields with
// them.
TEST(CardRecognition, AColumnCardWithItsLabelsAcrossIsRead) {
    const QDir samples(QString(KEST_CARD_SAMPLES) + "/flat");
    QImage picture(samples.filePath("vertical-flat-01.jpg"));
    ASSERT_FALSE(picture.isNull());
    picture = picture.convertToFormat(QImage::Format_RGB888);
    card::Recogniser recogniser;
    ASSERT_TRUE(recogniser.ready()) << recogniser.error();
    const std::vector<card::Line> lines =
        recogniser.recognise(card::Image{picture.constBits(), picture.width(), picture.height(), 3,
                                         static_cast<int>(picture.bytesPerLine()), 300});
    std::vector<std::string> read;
    for (const card::Line& l : lines) {
        read.push_back(cardgen::comparable(QString::fromStdString(l.text)).toStdString());
    }
    for (const char* labelled : {"電話 (04)2358-6172", "傳真 (04)2358-6190"}) {
        const std::string wanted = cardgen::comparable(QString::fromUtf8(labelled)).toStdString();
        EXPECT_NE(std::find(read.begin(), read.end(), wanted), read.end()) << labelled;
    }
    const card::Fields f = card::extractFields(lines);
    EXPECT_EQ(cardgen::comparable(QString::fromStdString(f.name.text)).toStdString(),
              "永豐光電有限公司");
    EXPECT_EQ(f.tel.text, "(04)2358-6172");
    EXPECT_EQ(f.fax.text, "(04)2358-6190");
}

}  // namespace
