// The card recogniser end to end on generated cards: the fields the customer editor relies on
// most (company, telephone, fax, address) come out right on at least as many cards as
// card_bench measured, minus a small margin, so a regression in the recogniser set-up or the
// field rules fails here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>

#include "card_generator.h"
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
    // Measured on this series: 8, 8, 8 and 7 of 8 (docs/PERFORMANCE.md has 200 cards).
    EXPECT_GE(company, 7);
    EXPECT_GE(tel, 7);
    EXPECT_GE(fax, 7);
    EXPECT_GE(address, 6);
}

// Four cards kept in the tree (samples/, written by card_bench --seed 7 --save): the same
// pictures whatever fonts this machine has, with their truth beside them.
TEST(CardRecognition, TheKeptSampleCardsGiveTheirFields) {
    const QDir samples(KEST_CARD_SAMPLES);
    const QStringList cards = samples.entryList({"card-*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(cards.size(), 4);
    int company = 0, tel = 0, fax = 0, address = 0;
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
        company += same(truth[0], f.name.text);
        tel += same(truth[3], f.tel.text);
        fax += same(truth[4], f.fax.text);
        address += same(truth[6], f.address.text);
    }
    std::printf("samples right of 4: company %d, tel %d, fax %d, address %d\n", company, tel, fax,
                address);
    EXPECT_GE(company, 3);
    EXPECT_GE(tel, 3);
    EXPECT_GE(fax, 3);
    EXPECT_GE(address, 3);
}

}  // namespace
