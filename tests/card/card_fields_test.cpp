// The business-card field rules on lines written by hand, one card layout or number form per
// case: what a recogniser may hand over (full-width forms, blanks inside an address, labels in
// Chinese or English, two numbers on one line) and what the customer editor must be offered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/card/card_fields.h"

namespace {

using card::Fields;
using card::Line;

// Lines stacked from the top, each 40 pixels high unless given; confidence 90.
std::vector<Line> stacked(std::initializer_list<std::pair<const char*, int>> lines) {
    std::vector<Line> out;
    int y = 20;
    for (const auto& [text, height] : lines) {
        out.push_back(Line{text, 30, y, 600, height, 90});
        y += height + 12;
    }
    return out;
}

struct CardCase {
    const char* name;
    std::vector<Line> lines;
    const char* company;
    const char* tel;
    const char* fax;
    const char* address;
    const char* person;
    const char* title;
    const char* email;
    const char* mobile;
    const char* web;
};

class CardRules : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardRules, FindTheFields) {
    const CardCase& c = GetParam();
    const Fields f = card::extractFields(c.lines);
    EXPECT_EQ(f.name.text, c.company);
    EXPECT_EQ(f.tel.text, c.tel);
    EXPECT_EQ(f.fax.text, c.fax);
    EXPECT_EQ(f.address.text, c.address);
    EXPECT_EQ(f.person.text, c.person);
    EXPECT_EQ(f.title.text, c.title);
    EXPECT_EQ(f.email.text, c.email);
    EXPECT_EQ(f.mobile.text, c.mobile);
    EXPECT_EQ(f.web.text, c.web);
}

const CardCase kCards[] = {
    {"ClassicChineseCard",
     stacked({{"永盛貿易股份有限公司", 60},
              {"王大明", 50},
              {"業務經理", 30},
              {"電話: 02-2345-6789", 30},
              {"傳真: 02-2345-6790", 30},
              {"地址: 台北市大安區忠孝東路四段100號5樓", 30},
              {"E-mail: daming@yongsheng.com.tw", 30}}),
     "永盛貿易股份有限公司", "02-2345-6789", "02-2345-6790", "台北市大安區忠孝東路四段100號5樓",
     "王大明", "業務經理", "daming@yongsheng.com.tw", "", ""},
    {"EnglishLabelsOnOneLine",
     stacked({{"大同企業社", 50},
              {"陳小華 總經理", 45},
              {"TEL:(04)2222-3333 FAX:(04)2222-4444", 30},
              {"Mobile: 0912-345-678", 30},
              {"Add: 台中市西區民生路55號", 30},
              {"www.datong.com.tw", 30}}),
     "大同企業社", "(04)2222-3333", "(04)2222-4444", "台中市西區民生路55號", "陳小華", "總經理", "",
     "0912-345-678", "www.datong.com.tw"},
    {"InternationalForms",
     stacked({{"宏達科技有限公司", 55},
              {"林志明", 45},
              {"T +886 2 2700 1234", 30},
              {"F +886 2 2700 5678", 30},
              {"M +886 935 111 222", 30},
              {"新北市板橋區文化路一段188巷3號", 30},
              {"zm.lin @ hongda.com", 30}}),
     "宏達科技有限公司", "+886 2 2700 1234", "+886 2 2700 5678", "新北市板橋區文化路一段188巷3號",
     "林志明", "", "zm.lin@hongda.com", "+886 935 111 222", ""},
    {"UnlabelledNumbersByPosition",
     stacked({{"小林工作室", 50},
              {"02-8765-4321", 30},
              {"02-8765-4322", 30},
              {"0922-333-444", 30},
              {"高雄市苓雅區四維三路6號", 30}}),
     "小林工作室", "02-8765-4321", "02-8765-4322", "高雄市苓雅區四維三路6號", "", "", "",
     "0922-333-444", ""},
    {"FullWidthFormsFromTheRecogniser",
     stacked({{"順發商行", 55},
              {"電話：０７－３３４－５６７８", 30},
              {"傳真：０７－３３４－５６７９", 30},
              {"地址：高雄市 前鎮區 中山二路 2號", 30}}),
     "順發商行", "07-334-5678", "07-334-5679", "高雄市 前鎮區 中山二路 2號", "", "", "", "", ""},
    {"TitleBeforeTheName",
     stacked({{"長青實業社", 50}, {"經理 張美玲", 45}, {"(02)2999-0000", 30}}), "長青實業社",
     "(02)2999-0000", "", "", "張美玲", "經理", "", "", ""},
    {"TheTallerCompanyLineWins",
     stacked(
         {{"某某公司 台北分公司", 30}, {"順天堂藥品股份有限公司", 60}, {"電話 02-2111-2222", 30}}),
     "順天堂藥品股份有限公司", "02-2111-2222", "", "", "", "", "", "", ""},
    {"NothingUseful", stacked({{"~~~", 30}, {"12 34", 30}}), "", "", "", "", "", "", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Layouts, CardRules, ::testing::ValuesIn(kCards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardFields, ReadingOrderIsTopThenLeftWhateverTheInputOrder) {
    // The recogniser may hand lines over in any order: the first number in reading order is
    // the telephone.
    std::vector<Line> lines = {{"02-1111-2222", 400, 100, 200, 30, 80},
                               {"02-3333-4444", 20, 100, 200, 30, 70},
                               {"好運有限公司", 20, 20, 400, 50, 95}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.tel.text, "02-3333-4444");
    EXPECT_EQ(f.fax.text, "02-1111-2222");
    EXPECT_FLOAT_EQ(f.tel.confidence, 70);
    EXPECT_FLOAT_EQ(f.name.confidence, 95);
}

TEST(CardFields, NotesHoldThePersonMobileMailAndWeb) {
    Fields f;
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.notes(), "");
    f.person.text = "王大明";
    f.title.text = "業務經理";
    f.mobile.text = "0912-345-678";
    f.email.text = "a@b.tw";
    f.web.text = "www.b.tw";
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(f.notes(),
              "聯絡人: 王大明 業務經理\n手機: 0912-345-678\nE-mail: a@b.tw\n網址: www.b.tw");
    Fields titleOnly;
    titleOnly.title.text = "經理";
    EXPECT_EQ(titleOnly.notes(), "聯絡人: 經理");
}

}  // namespace
