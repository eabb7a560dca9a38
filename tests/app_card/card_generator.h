// Synthetic business cards with their ground truth, for measuring and testing the card
// recogniser: a company, a person and title, numbers in Taiwanese and international forms, an
// address, mail and web, drawn at 300 dpi in one of several layouts with the Chinese fonts
// Debian ships, then turned slightly, blurred and given noise. Card n of a seed is always the
// same card.
#pragma once

#include <QImage>
#include <QString>

namespace cardgen {

struct Truth {
    QString company, person, title, tel, fax, mobile, address, email, web;
};

struct Card {
    QImage image;  // 90 × 54 mm at 300 dpi, RGB
    Truth truth;
    QString layout;  // which layout drew it
    QString font;    // which font family
};

// Card number `n` of the series `seed`. Needs a QGuiApplication (fonts).
Card makeCard(unsigned seed, int n);

// Texts compared the way the accuracy figures compare them: blanks and punctuation left out,
// full-width forms as ASCII, letters in lower case.
QString comparable(const QString& text);

}  // namespace cardgen
