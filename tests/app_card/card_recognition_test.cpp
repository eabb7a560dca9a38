// The card recogniser end to end on generated cards: the fields the customer editor relies on
// most (company, telephone, fax, address) come out right on at least as many cards as
// card_bench measured, minus a small margin, so a regression in the recogniser set-up or the
// field rules fails here.
#include <gtest/gtest.h>

#include <cstdio>

#include "card_generator.h"
#include "card_proposal_form.h"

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

}  // namespace
