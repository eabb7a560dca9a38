// The duplicate keys: one telephone number in its many spellings gives one key, and company
// names that differ only in their legal form, blanks, punctuation or letter case give one key.
#include <gtest/gtest.h>

#include "link/customer_keys.h"
#include "link/utf8_text.h"

namespace {

struct KeyCase {
    const char* text;
    const char* key;
};

TEST(PhoneDigits, OneNumberWhateverItsSpelling) {
    const KeyCase cases[] = {
        {"02-2345-6789", "0223456789"},
        {"(02)23456789", "0223456789"},
        {"+886 2 2345 6789", "0223456789"},
        {"+886-(0)2-2345-6789", "0223456789"},
        {"00886 2 23456789", "0223456789"},
        {"886-2-2345-6789", "0223456789"},
        {"０２－２３４５－６７８９", "0223456789"},  // full-width
        {"TEL: 02 2345 6789 #123", "0223456789"},
        {"02-2345-6789 ext. 12", "0223456789"},
        {"02-2345-6789 分機 5", "0223456789"},
        {"02-2345-6789x5", "0223456789"},
        {"0912-345-678", "0912345678"},
        {"+886 912 345 678", "0912345678"},
        {"+1 (415) 555-0100", "0014155550100"},
        {"001-415-555-0100", "0014155550100"},
        {"2345-6789", "23456789"},  // no area code: the digits as written
        {"123-45", ""},             // too short to be a number
        {"", ""},
        {"電話", ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string key = wire::phoneDigits(c.text);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(wire::phoneDigits(key), key);  // a key is its own key
    }
}

TEST(NameKey, OneCompanyWhateverItsLegalFormBlanksAndCase) {
    const KeyCase cases[] = {
        {"永盛貿易股份有限公司", "永盛貿易"},
        {"永盛貿易有限公司", "永盛貿易"},
        {"永盛 貿易 有限公司", "永盛貿易"},
        {"永盛貿易", "永盛貿易"},
        {"永盛貿易公司", "永盛貿易"},
        {"永盛貿易商行", "永盛貿易"},
        {"小林工作室", "小林"},
        {"大同企業社", "大同"},
        {"臺北電子", "台北電子"},
        {"（永盛）貿易", "永盛貿易"},
        {"Acme Co., Ltd.", "acme"},
        {"ACME Inc.", "acme"},
        {"ＡＣＭＥ　ＩＮＣ", "acme"},
        {"Zinc Works", "zincworks"},  // a word that merely ends in "inc" keeps it
        {"公司", "公司"},             // nothing but a legal form keeps it
        {"Inc", "inc"},
        {"", ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wire::nameKey(c.text), c.key);
    }
}

TEST(Utf8Text, BrokenBytesBecomeReplacementCharactersAndDecodingGoesOn) {
    EXPECT_EQ(wire::text::decodeUtf8("a\xC3("), std::u32string(U"a\uFFFD("));
    EXPECT_EQ(wire::text::decodeUtf8("\xE6\xB0"), std::u32string(U"\uFFFD\uFFFD"));
    EXPECT_EQ(wire::text::decodeUtf8("\xC0\xAF"), std::u32string(U"\uFFFD\uFFFD"));  // overlong
    EXPECT_EQ(wire::text::decodeUtf8("\xED\xA0\x80").size(), 3u);                    // a surrogate
    EXPECT_EQ(wire::text::encodeUtf8(wire::text::decodeUtf8("永盛 A😀")), "永盛 A😀");
}

}  // namespace
