// Synthetic business cards with their ground truth, for measuring and testing the card
// recogniser: a company, a person and title, numbers in Taiwanese and international forms (some
// with an extension), an address, mail and web, drawn in one of several layout families with the
// Chinese fonts Debian ships, on white or lightly coloured paper. A card is either a flat scan
// (300 dpi, turned slightly, a little blur and noise) or a photograph (200 dpi, on a textured
// desk, in perspective, unevenly lit, blurred, stored as a JPEG of low quality). Card n of a seed
// is always the same card.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace cardgen {

struct Truth {
    QString company, person, title, tel, fax, mobile, address, email, web;
};

// The layout families: stacked on the left, centred, numbers without labels, bilingual with the
// English name first, two columns side by side (a logo beside the company), vertical (columns
// right to left).
enum class Family { Left, Centre, Plain, Bilingual, TwoColumns, Vertical };
constexpr int kFamilies = 6;
QString familyName(Family family);

struct Card {
    QImage image;  // RGB
    int dpi = 300;
    Truth truth;
    Family family = Family::Left;
    bool photo = false;
    QString layout;  // familyName(family)
    QString font;    // which font family
};

// Card number `n` of the series `seed`: the family is n modulo kFamilies, and every other round
// of families is photographed. Needs a QGuiApplication (fonts).
Card makeCard(unsigned seed, int n);
// The same with the family and the kind of picture chosen.
Card makeCard(unsigned seed, int n, Family family, bool photo);

// Texts compared the way the accuracy figures compare them: blanks and punctuation left out,
// full-width forms as ASCII, letters in lower case.
QString comparable(const QString& text);

}  // namespace cardgen
