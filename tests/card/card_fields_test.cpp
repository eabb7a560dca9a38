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
    const char* notesTail = "";  // the last line the notes must end with, if given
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
    const std::string notes = f.notes();
    const std::string tail = c.notesTail;
    EXPECT_TRUE(notes.size() >= tail.size() &&
                notes.compare(notes.size() - tail.size(), tail.size(), tail) == 0)
        << notes;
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
    // Without labels only the first number can be told: the second may be a fax or a second
    // line, so it fills nothing.
    {"UnlabelledNumbersFillOnlyTheTelephone",
     stacked({{"小林工作室", 50},
              {"02-8765-4321", 30},
              {"02-8765-4322", 30},
              {"0922-333-444", 30},
              {"高雄市苓雅區四維三路6號", 30}}),
     "小林工作室", "02-8765-4321", "", "高雄市苓雅區四維三路6號", "", "", "", "0922-333-444", ""},
    {"ALabelledTelephoneLeavesTheUnlabelledAside",
     stacked({{"福隆五金行有限公司", 50},
              {"07-555-1234", 30},
              {"電話: 07-555-9876 傳真: 07-555-9877", 30}}),
     "福隆五金行有限公司", "07-555-9876", "07-555-9877", "", "", "", "", "", ""},
    {"ExtensionsStayWithTheirNumber",
     stacked({{"永盛機械有限公司", 50},
              {"T: (03)594-2104 ext. 349", 30},
              {"傳真 03-594-2105 分機 22", 30},
              {"Mobile 0912-111-222", 30}}),
     "永盛機械有限公司", "(03)594-2104 ext. 349", "03-594-2105 分機 22", "", "", "", "",
     "0912-111-222", ""},
    {"ExtensionsWrittenShort",
     stacked({{"電話：02-2345-6789#22", 30}, {"FAX 02-2345-6790 轉15", 30}}), "", "02-2345-6789#22",
     "02-2345-6790 轉15", "", "", "", "", "", ""},
    // In a narrow block the extension may stand on the line under its number; one number
    // keeps the extension it has.
    {"AnExtensionOnTheLineUnder",
     stacked({{"T: (03)0982-9730", 30},
              {"Ext. 41", 30},
              {"F: (03)0982-7337 ext. 5", 30},
              {"分機 6", 30}}),
     "", "(03)0982-9730 Ext. 41", "(03)0982-7337 ext. 5", "", "", "", "", "", ""},
    // A blurred dash of a photographed card read as a wave, in its three widths.
    {"ADashReadAsAWave",
     stacked({{"T (037)307~2448", 30}, {"F (037)852〜2525", 30}, {"M 0942～999-055", 30}}), "",
     "(037)307-2448", "(037)852-2525", "", "", "", "", "0942-999-055", ""},
    {"AFaxLabelWhoseFWasReadAsP",
     stacked({{"Tel (03)679-8975 ext.463", 30}, {"PAX (03)328-1516", 30}}), "",
     "(03)679-8975 ext.463", "(03)328-1516", "", "", "", "", "", ""},
    {"AnExtensionAfterASpeck", stacked({{"TEL. +886-3-8565-0762: Ext. 588", 30}}), "",
     "+886-3-8565-0762: Ext. 588", "", "", "", "", "", "", ""},
    {"TaxNumberAndTollFreeGoToTheNotes",
     stacked({{"正豐食品股份有限公司", 50},
              {"統一編號: 53012345", 30},
              {"免付費專線 0800-123-456", 30},
              {"0800-222-333", 30},
              {"28123456", 30}}),
     "正豐食品股份有限公司", "", "", "", "", "", "", "", "",
     "統一編號: 53012345\n免付費電話: 0800-123-456"},
    // An area code 08 before a local number starting with 0 or 9 is no toll-free number.
    {"AnAreaCodeBeforeANineIsNoTollFreeNumber",
     stacked({{"T: (08)0941-8944", 30},
              {"電 話: (08)095-5338 傳真: (08)095-6280", 30},
              {"+886 800 123 456", 30}}),
     "", "(08)0941-8944", "(08)095-6280", "", "", "", "", "", "", "免付費電話: +886 800 123 456"},
    // A label set letter-spaced is still a label: it beats an unlabelled number above it.
    {"ALetterSpacedLabel",
     stacked({{"02-1111-2222", 30}, {"電 話 : 05-4645-5935", 30}, {"傳 真 : 05-4645-9570", 30}}),
     "", "05-4645-5935", "05-4645-9570", "", "", "", "", "", ""},
    // The first character of a label alone before the number, its second one lost.
    {"HalfALabelLost", stacked({{"t@ 旨話 (04)080-2837", 30}, {"傳 (04)080-6239", 30}}), "",
     "(04)080-2837", "(04)080-6239", "", "", "", "", "", ""},
    {"HalfALabelReadAsLetters",
     stacked({{"話: 02-8157-3816 轉 885", 30}, {"傳 HL: 02-8157-8532", 30}}), "",
     "02-8157-3816 轉 885", "02-8157-8532", "", "", "", "", "", ""},
    {"TheChineseNameBesideItsRomanisedFormIsThePerson",
     stacked({{"永盛機械有限公司", 40},
              {"陳文雄  Wen-Hsiung Chen", 50},
              {"專案經理。Project Manager", 30},
              {"T: 03-594-2104", 30}}),
     "永盛機械有限公司", "03-594-2104", "", "", "陳文雄", "專案經理", "", "", ""},
    {"TheEnglishNameFirstAndTheChineseOnTheNextLine",
     // 高 starts many surnames: only standing beside the romanised name tells the person.
     stacked({{"高品質", 80},
              {"Yong Feng Trading Co., Ltd.", 60},
              {"永豐貿易有限公司", 40},
              {"Wen-Hsiung Chen", 50},
              {"陳文雄", 45},
              {"副理 Deputy Manager", 30}}),
     "永豐貿易有限公司", "", "", "", "陳文雄", "副理", "", "", ""},
    {"ASpeckAfterTheNameBesideItsRomanisedForm",
     stacked({{"Amy Wang 王靜 $0", 50}, {"襄理 Assistant Manager", 30}}), "", "", "", "", "王靜",
     "襄理", "", "", ""},
    {"ACommonSurnameBeatsATallerSlogan", stacked({{"品質第一", 80}, {"協理 林美玲", 45}}), "", "",
     "", "", "林美玲", "協理", "", "", ""},
    {"MailAndWebOnOneLineAreCutByTheirShapes",
     stacked(
         {{"www.yongfeng.com.tw lin@yongfeng.com.tw", 30}, {"E-mail: zm.lin @ hongda.com", 30}}),
     "", "", "", "", "", "", "lin@yongfeng.com.tw", "", "www.yongfeng.com.tw"},
    {"MailNamesTheRecogniserBrokeAreJoinedAgain",
     stacked({{"chen, nz@gbqx.com, tw", 30}, {"Wen-Hsiung Chen chen@ys.com.tw", 30}}), "", "", "",
     "", "", "", "chen.nz@gbqx.com.tw", "", ""},
    {"AMailNameWhoseUnderscoreWasLost", stacked({{"E-mail: chuang ry@butu.com.tw", 30}}), "", "",
     "", "", "", "", "chuang_ry@butu.com.tw", "", ""},
    {"AMailLabelIsNoPartOfTheName", stacked({{"email lin@b.com.tw", 30}}), "", "", "", "", "", "",
     "lin@b.com.tw", "", ""},
    {"AWordBeforeTheMailInTheLineStaysOut", stacked({{"Chen chen@ys.com.tw", 30}}), "", "", "", "",
     "", "", "chen@ys.com.tw", "", ""},
    {"AMisreadCountryInAMailDomain", stacked({{"E-mail: suku@qpvrn.com.te", 30}}), "", "", "", "",
     "", "", "suku@qpvrn.com.tw", "", ""},
    {"ADoubledDotInAMailDomain", stacked({{"lai.rj@kjhyc.com..tw", 30}}), "", "", "", "", "", "",
     "lai.rj@kjhyc.com.tw", "", ""},
    {"AMailDomainsRealCountryStays", stacked({{"E: ho@k.com.hk", 30}}), "", "", "", "", "", "",
     "ho@k.com.hk", "", ""},
    {"AMobileNumberThatLostItsZero",
     stacked({{"M: 986-383-069", 30}, {"手機 0912-000-111", 30}, {"T: 986-383-06", 30}}), "",
     "986-383-06", "", "", "", "", "", "0986-383-069", ""},
    {"AnAddressInEnglishOnly",
     stacked({{"Add: 10F., No. 5, Sec. 2, Zhongshan N. Rd.,", 30},
              {"Zhongshan Dist., Taipei City 104, Taiwan", 30},
              {"Tel: +886-2-2345-6789", 30}}),
     "", "+886-2-2345-6789", "",
     "10F., No. 5, Sec. 2, Zhongshan N. Rd., Zhongshan Dist., Taipei City 104, Taiwan", "", "", "",
     "", ""},
    {"TheChineseAddressBeatsTheEnglishOneAboveIt",
     stacked(
         {{"10F., No. 5, Sec. 2, Zhongshan N. Rd.", 30}, {"台北市中山區中山北路二段5號10樓", 30}}),
     "", "", "", "台北市中山區中山北路二段5號10樓", "", "", "", "", ""},
    {"AStreetWordWithoutANumberIsNoAddress",
     stacked({{"Wall Street Consulting Co., Ltd.", 30}, {"Sales Dept.", 30}}),
     "Wall Street Consulting Co., Ltd.", "", "", "", "", "", "", "", ""},
    {"AWebAddressWithBlanksFromTheRecogniser",
     stacked({{"網址: www. yongfeng .com. tw", 30}, {"Web: shop.example.com.tw", 30}}), "", "", "",
     "", "", "", "", "", "www.yongfeng.com.tw"},
    {"ALogoBeforeTheCompanyIsLeftOut",
     stacked({{"(A) 永盛設計股份有限公司", 45},
              {"【 協和貿易商行", 30},
              {"回 嘉新實業商行", 30},
              {"gm, B, 台豐設計有限公司", 30}}),
     "永盛設計股份有限公司", "", "", "", "", "", "", "", ""},
    {"ALogoReadAsACharacterApartIsLeftOut",
     stacked({{"回 豐年實業有限公司", 45},
              {"址 新北市中山區民生路62號7樓", 30},
              {"chen@yongfeng.com, tw", 30}}),
     "豐年實業有限公司", "", "", "新北市中山區民生路62號7樓", "", "", "chen@yongfeng.com.tw", "",
     ""},
    {"ACompanysOwnFirstCharacterApartStays", stacked({{"明 德光電有限公司", 45}}),
     "明德光電有限公司", "", "", "", "", "", "", "", ""},
    {"ALatinBrandBeforeTheCompanyStays", stacked({{"Kestrel 永盛設計有限公司", 45}}),
     "Kestrel 永盛設計有限公司", "", "", "", "", "", "", "", ""},
    {"TheRecognisersBlanksLeaveTheCompanyName",
     stacked({{"格 禾 印刷實業 股份有限 公司", 45}, {"Kestrel 永 盛設計有限公司", 30}}),
     "格禾印刷實業股份有限公司", "", "", "", "", "", "", "", ""},
    {"ALogoScrapWithSignsIsLeftOut", stacked({{"gm, B, 台 豐 設計有限公司", 45}}),
     "台豐設計有限公司", "", "", "", "", "", "", "", ""},
    {"AColumnsAddressLabelApart", stacked({{"地 址台中市西屯 區 復興 南路 19 號", 30}}), "", "", "",
     "台中市西屯區復興南路19號", "", "", "", "", ""},
    {"ACompanyRunTogetherWithTheTelephoneBesideIt",
     stacked({{"永盛機械有限公司 T: (03)594-2104 ext. 349", 40},
              {"行動電話 0912-000-111", 30},
              {"地址: 新竹市東區光復路二段101號. 3樓", 30}}),
     "永盛機械有限公司", "(03)594-2104 ext. 349", "", "新竹市東區光復路二段101號3樓", "", "", "",
     "0912-000-111", ""},
    {"ACompanyRunTogetherWithATelephoneWhoseLabelWasMisread",
     stacked({{"(0建興食品股份有限公司 。 工(08)7797-5320", 40}, {"F: (08)7797-5950", 30}}),
     "建興食品股份有限公司", "(08)7797-5320", "(08)7797-5950", "", "", "", "", "", ""},
    {"FullWidthFormsFromTheRecogniser",
     stacked({{"順發商行", 55},
              {"電話：０７－３３４－５６７８", 30},
              {"傳真：０７－３３４－５６７９", 30},
              {"地址：高雄市 前鎮區 中山二路 2號", 30}}),
     "順發商行", "07-334-5678", "07-334-5679", "高雄市前鎮區中山二路2號", "", "", "", "", ""},
    {"TitleBeforeTheName",
     stacked({{"長青實業社", 50}, {"經理 張美玲", 45}, {"(02)2999-0000", 30}}), "長青實業社",
     "(02)2999-0000", "", "", "張美玲", "經理", "", "", ""},
    {"TheTallerCompanyLineWins",
     stacked(
         {{"某某公司 台北分公司", 30}, {"順天堂藥品股份有限公司", 60}, {"電話 02-2111-2222", 30}}),
     "順天堂藥品股份有限公司", "02-2111-2222", "", "", "", "", "", "", ""},
    {"NothingUseful", stacked({{"~~~", 30}, {"12 34", 30}}), "", "", "", "", "", "", "", "", ""},
    // Taiwanese addresses: a county and its town, lane and alley, 之, a postcode in front.
    {"AddressesAsTheyAreWritten",
     stacked({{"地址：彰化縣員林市中山路二段12巷3弄45之1號", 30},
              {"10682 台北市大安區忠孝東路四段100號", 30}}),
     "", "", "", "彰化縣員林市中山路二段12巷3弄45之1號", "", "", "", "", ""},
    {"APostcodeStaysWithTheAddress", stacked({{"Address: 106台北市大安區仁愛街8號3樓", 30}}), "",
     "", "", "106台北市大安區仁愛街8號3樓", "", "", "", "", ""},
    // Over two lines: the place, then the street under it; or the floor alone after the number.
    {"AnAddressOverTwoLines",
     stacked({{"地址: 新北市中山區", 30},
              {"忠孝東路四段200巷11弄161號3樓", 30},
              {"E-mail: a@b.com", 30}}),
     "", "", "", "新北市中山區忠孝東路四段200巷11弄161號3樓", "", "", "a@b.com", "", ""},
    {"TheFloorOnTheNextLine",
     stacked({{"宜蘭縣羅東鎮中華街278號", 30}, {"5樓之2", 30}, {"陳美玲", 45}}), "", "", "",
     "宜蘭縣羅東鎮中華街278號5樓之2", "陳美玲", "", "", "", ""},
    // A place alone with nothing that goes on under it is no address; a number line under a
    // whole address is not part of it.
    {"APlaceAloneIsNoAddress",
     stacked({{"台北市大安區", 30},
              {"TEL: 02-2345-6789", 30},
              {"台中市西區民生路55號", 30},
              {"12345678", 30}}),
     "", "02-2345-6789", "", "台中市西區民生路55號", "", "", "", "", ""},
    // A label misread before its colon is left out; a place read with blanks inside still
    // starts an address over two lines.
    {"AMisreadLabelBeforeTheColon", stacked({{"地 ak: 70101 南投縣草屯鎮中正路三段27號13樓", 30}}),
     "", "", "", "70101 南投縣草屯鎮中正路三段27號13樓", "", "", "", "", ""},
    {"ASpacedPlaceOverTwoLines",
     stacked({{"地 址 : 高 雄 市北屯區", 30}, {"建國路三段87巷23弄194號2樓", 30}}), "", "", "",
     "高雄市北屯區建國路三段87巷23弄194號2樓", "", "", "", "", ""},
    // A logo beside the name read as signs after it, or as a square character glued to it.
    {"SpecksAfterTheCompanyAndASquareLogoGlued",
     stacked({{"嘉新企管有限公司 =", 45}, {"回協和企管商行", 30}}), "嘉新企管有限公司", "", "", "",
     "", "", "", "", ""},
    {"ASquareLogoBeforeATwoCharacterFormIsNoName", stacked({{"回明德 建設商行", 45}}),
     "明德建設商行", "", "", "", "", "", "", "", ""},
    // A logo read as a character and a sign before the name; a sign further on is the name's.
    {"ALogoReadAsACharacterAndASign", stacked({{"ra 點 」 大同 建設股份有限公司", 45}}),
     "大同建設股份有限公司", "", "", "", "", "", "", "", ""},
    {"ALogoReadAsACharacterAndABracket", stacked({{"人 ) 信義印刷 企業社", 45}}), "信義印刷企業社",
     "", "", "", "", "", "", "", ""},
    {"ALogoAndTheNamesFirstCharacterBeforeASign", stacked({{"回立 ) 達實業工作室", 45}}),
     "立 ) 達實業工作室", "", "", "", "", "", "", "", ""},
    {"ASignFurtherOnStays", stacked({{"大同 (台灣) 建設股份有限公司", 45}}),
     "大同 (台灣) 建設股份有限公司", "", "", "", "", "", "", "", ""},
    {"ABracketOpenedApartStays", stacked({{"大同 ( 台灣 ) 建設股份有限公司", 45}}),
     "大同 ( 台灣 ) 建設股份有限公司", "", "", "", "", "", "", "", ""},
    // A letter read from a speck between the characters of a name is no part of it.
    {"AStrayLetterInsideAName", stacked({{"華盛實業商行", 45}, {"專案經理", 30}, {"徐 N 華", 45}}),
     "華盛實業商行", "", "", "", "徐華", "專案經理", "", "", ""},
    // Place names mended by Taiwan's cities, counties and their districts and towns.
    {"AMisreadCountyIsMended",
     stacked({{"Address: 折竹 縣 竹北市 成功路四段 187 號", 30},
              {"花夢縣吉安鄉中山北路三段163之3號", 30}}),
     "", "", "", "新竹縣竹北市成功路四段187號", "", "", "", "", ""},
    {"AMisreadDistrictIsMendedByItsCity", stacked({{"高雄市華雅區成功路76號12樓", 30}}), "", "", "",
     "高雄市苓雅區成功路76號12樓", "", "", "", "", ""},
    // A county or city that lost its first character: the one that holds the town after it.
    {"ACountyThatLostItsFirstCharacter", stacked({{"地址: 蘭縣羅東鎮中山北路三段239之4號5樓", 30}}),
     "", "", "", "宜蘭縣羅東鎮中山北路三段239之4號5樓", "", "", "", "", ""},
    {"ACityThatLostItsFirstCharacterAmongTwoLikeIt", stacked({{"北市信義區松仁路100號", 30}}), "",
     "", "", "台北市信義區松仁路100號", "", "", "", "", ""},
    // An alley's 弄 misread between a lane's number and the house number; a lane's own house
    // number, or one with 之, stays.
    {"AnAlleyMisread", stacked({{"桃園市中壢區中華街168巷5十186號", 30}, {"傳真 03-123-4567", 30}}),
     "", "", "03-123-4567", "桃園市中壢區中華街168巷5弄186號", "", "", "", "", ""},
    {"AnAlleyMisreadBeforeAnOf", stacked({{"彰化縣員林市永和街37巷20三49之4號", 30}}), "", "", "",
     "彰化縣員林市永和街37巷20弄49之4號", "", "", "", "", ""},
    // A number set sideways whose dashes were read as 1: eleven digits from 0 are no telephone.
    // Ten digits, or a 1 elsewhere, stay as read.
    {"DashesReadAsOnes",
     stacked({{"電話 07169915028", 30}, {"傳真 02 647915821", 30}, {"手機 0912-345-678", 30}}), "",
     "07-699-5028", "02 6479-5821", "", "", "", "", "0912-345-678", ""},
    {"BothDashesOfTenDigitsReadAsOnes",
     stacked({{"電話 021573815630", 30}, {"傳真 05 1007015547", 30}}), "", "02-5738-5630",
     "05-0070-5547", "", "", "", "", "", ""},
    {"TwelveDigitsWithOneDashStay", stacked({{"電話 021573855630", 30}}), "", "021573855630", "",
     "", "", "", "", "", ""},
    {"ADashReadAsOneBesideTheDash", stacked({{"電話 031-6134-3141", 30}}), "", "03-6134-3141", "",
     "", "", "", "", "", ""},
    // An area code of three digits no area has: the dash after it read as a digit, or its 0
    // read twice; the three-digit codes stay.
    {"AnAreaCodeNoAreaHas", stacked({{"電話 038-613-4314 轉 12", 30}, {"傳真 005-443-6196", 30}}),
     "", "03-613-4314 轉 12", "05-443-6196", "", "", "", "", "", ""},
    {"AThreeDigitAreaCodeStays", stacked({{"電話 049-2345-678", 30}, {"傳真 037-613-431", 30}}), "",
     "049-2345-678", "037-613-431", "", "", "", "", "", ""},
    // A label's character read as a digit or two before the number; a number that goes on after
    // such a group is one number.
    {"ALabelReadAsDigitsBeforeTheNumber",
     stacked({{"電 2 06-8897-7189", 30}, {"傳真 48 04- 100-9940", 30}}), "", "06-8897-7189",
     "04- 100-9940", "", "", "", "", "", ""},
    {"ALabelReadAsADigitBeforeTheCountryCode", stacked({{"電話 2+886-3-843-6707", 30}}), "",
     "+886-3-843-6707", "", "", "", "", "", "", ""},
    {"AShortGroupOfALocalNumberStays", stacked({{"電話 2 2345 6789", 30}}), "", "2 2345 6789", "",
     "", "", "", "", "", ""},
    {"TenDigitsOrAnotherOneStay", stacked({{"電話 (04)02611573", 30}, {"傳真 02234567890", 30}}),
     "", "(04)02611573", "02234567890", "", "", "", "", "", ""},
    // A house number's 號 misread at the end; a floor or a room at the end stays.
    {"AHouseNumbersMarkMisread", stacked({{"台中市西屯區忠孝東路107巷113就", 30}}), "", "", "",
     "台中市西屯區忠孝東路107巷113號", "", "", "", "", ""},
    // A floor's 樓 lost at the end; a house number alone, or a longer number after it, stays.
    {"AFloorsMarkLostAtTheEnd", stacked({{"台北市中山區博愛街167之3號14", 30}}), "", "", "",
     "台北市中山區博愛街167之3號14樓", "", "", "", "", ""},
    {"ANumberAfterTheHouseNumberStays", stacked({{"台北市中山區博愛街167號123", 30}}), "", "", "",
     "台北市中山區博愛街167號123", "", "", "", "", ""},
    {"ARoomAtTheEndStays", stacked({{"台中市西屯區忠孝東路107號5樓503室", 30}}), "", "", "",
     "台中市西屯區忠孝東路107號5樓503室", "", "", "", "", ""},
    // A speck read as a character between the postcode and the city.
    {"ASpeckBeforeTheCity", stacked({{"300 人台南市東區光復街26號13樓", 30}}), "", "", "",
     "300 台南市東區光復街26號13樓", "", "", "", "", ""},
    // Characters of the column beside it before the postcode go.
    {"ANamesCharactersBeforeThePostcode",
     stacked({{"志明 300 南投縣草屯鎮", 30}, {"自由路33巷205號10樓", 30}}), "", "", "",
     "300 南投縣草屯鎮自由路33巷205號10樓", "", "", "", "", ""},
    // A speck read as a character inside the city's name; before a city read whole, the speck
    // is the character that goes (新北市, not 台北市).
    {"ASpeckInsideTheCity", stacked({{"地址台上北市中山區和平路四段269號5樓", 30}}), "", "", "",
     "台北市中山區和平路四段269號5樓", "", "", "", "", ""},
    {"ASpeckBeforeACityReadWhole", stacked({{"台新北市板橋區中山路1號", 30}}), "", "", "",
     "新北市板橋區中山路1號", "", "", "", "", ""},
    // A city's 市 or 縣 misread: one character before a district, two before the county's own
    // town; the place goes on with the street under it.
    {"ACitysMarkMisread", stacked({{"地址高雄訕板橋區", 30}, {"成功路三段258號10樓", 30}}), "", "",
     "", "高雄市板橋區成功路三段258號10樓", "", "", "", "", ""},
    {"ACountysMarkReadAsTwoCharacters", stacked({{"地址苗栗上除 頭份市忠孝東路 256 號 4 樓", 30}}),
     "", "", "", "苗栗縣頭份市忠孝東路256號4樓", "", "", "", "", ""},
    {"AnAmbiguousCityStays", stacked({{"新竹訕東區光復路二段192號", 30}}), "", "", "",
     "新竹訕東區光復路二段192號", "", "", "", "", ""},
    // ... unless the town after it is one of only one of them.
    {"ACountyItsTownTellsApart", stacked({{"地址新竹懸竹北市仁愛街255號", 30}}), "", "", "",
     "新竹縣竹北市仁愛街255號", "", "", "", "", ""},
    // A city misread as another place's name (林園, a district of 高雄市): the district after it
    // tells which city it is; a district of that name stays where it is one.
    {"ACityMisreadAsADistrict", stacked({{"地址 50065 林園市八德區中正路一段225之3號", 30}}), "",
     "", "", "50065 桃園市八德區中正路一段225之3號", "", "", "", "", ""},
    {"ADistrictOfTheSameNameStays", stacked({{"高雄市林園區中山路1號", 30}}), "", "", "",
     "高雄市林園區中山路1號", "", "", "", "", ""},
    // A district that lost its first character; a city's quarter (中區) stays.
    {"ADistrictsFirstCharacterLost", stacked({{"地址桃園市山區自由路三段4號", 30}}), "", "", "",
     "桃園市龜山區自由路三段4號", "", "", "", "", ""},
    {"ACitysQuarterStays", stacked({{"台中市中區中山路1號", 30}}), "", "", "",
     "台中市中區中山路1號", "", "", "", "", ""},
    // A speck between the city and its district; a district of three characters stays.
    {"ASpeckBeforeTheDistrict", stacked({{"台南市人苓雅區仁愛街193號3樓", 30}}), "", "", "",
     "台南市苓雅區仁愛街193號3樓", "", "", "", "", ""},
    {"ADistrictOfThreeCharactersStays", stacked({{"高雄市那瑪夏區達卡努瓦里12號", 30}}), "", "", "",
     "高雄市那瑪夏區達卡努瓦里12號", "", "", "", "", ""},
    // An address of three Chinese characters and no city (a column's piece).
    {"ThreeCharactersAndNoCity", stacked({{"地址: 62 號師樓", 30}}), "", "", "", "62 號師樓", "",
     "", "", "", ""},
    // A dash after the floor that ends it (the rule under a column read as 一).
    {"ADashAfterTheFloor", stacked({{"地址: 花蓮縣吉安鄉忠孝東路四段42號3樓一", 30}}), "", "", "",
     "花蓮縣吉安鄉忠孝東路四段42號3樓", "", "", "", "", ""},
    // A label misread before the address: its characters kept out, not the address's.
    {"AMisreadLabelBeforeThePostcode", stacked({{"地坦106雲林縣斗六市復興南路三段227號", 30}}), "",
     "", "", "106雲林縣斗六市復興南路三段227號", "", "", "", "", ""},
    {"AMisreadLabelBeforeTheCity", stacked({{"起址新北市北屯區仁愛街184號11樓", 30}}), "", "", "",
     "新北市北屯區仁愛街184號11樓", "", "", "", "", ""},
    {"ALabelBehindMisreadCharacters",
     stacked({{"介各站若全地址新竹縣竹北市成功路三段104號9樓", 30}}), "", "", "",
     "新竹縣竹北市成功路三段104號9樓", "", "", "", "", ""},
    {"AnAddressBeginningWithItsStreet", stacked({{"地利路二段42號3樓", 30}}), "", "", "",
     "地利路二段42號3樓", "", "", "", "", ""},
    // A house number whose 號 was read as digits: the line stays the address's (as read, for the
    // user to mend), not a telephone's.
    {"AHouseNumberReadAsDigitsIsNoTelephone",
     stacked(
         {{"電話 02-2345-6789", 30}, {"地址新北市板橋區", 30}, {"忠孝東路四段 283 38 11 樓", 30}}),
     "", "02-2345-6789", "", "新北市板橋區忠孝東路四段283 38 11樓", "", "", "", "", ""},
    {"ALanesHouseNumberStays", stacked({{"台北市大安區和平路12巷5之1號", 30}}), "", "", "",
     "台北市大安區和平路12巷5之1號", "", "", "", "", ""},
    // 花蓮 is a county and its city: the county read right still mends its town.
    {"ATownOfACountyNamedLikeItsCity", stacked({{"花蓮縣吉女鄉中山路1號", 30}}), "", "", "",
     "花蓮縣吉安鄉中山路1號", "", "", "", "", ""},
    {"ATownReadTheOtherWayRound", stacked({{"80652 雲林縣六斗市忠孝東路二段92號9樓", 30}}), "", "",
     "", "80652 雲林縣斗六市忠孝東路二段92號9樓", "", "", "", "", ""},
    {"ADistrictOfAnotherCityIsTakenAsWritten", stacked({{"台北市苓雅區民權街5號", 30}}), "", "", "",
     "台北市苓雅區民權街5號", "", "", "", "", ""},
    // 中曙 is one character from both 中正 and 中山: left as read.
    {"AnAmbiguousDistrictIsLeftAlone", stacked({{"台北市中曙區文化路一段7號", 30}}), "", "", "",
     "台北市中曙區文化路一段7號", "", "", "", "", ""},
    {"ADistrictLikeNoneOfItsCitysIsMendedByTheOnlyOneAnywhere",
     stacked({{"地址: 臺南市吉女鄉中正路8號", 30}}), "", "", "", "臺南市吉安鄉中正路8號", "", "",
     "", "", ""},
    {"AMisreadSectionOfARoad", stacked({{"70101 台中市板橋區民生路一自 26 號", 30}}), "", "", "",
     "70101 台中市板橋區民生路一段26號", "", "", "", "", ""},
    // A name in large type whose small title beside it was misread: the name still counts; a
    // line that holds a number or a mail address after the name does not.
    {"ANameBesideAMisreadTitle",
     stacked({{"台塑精密工作室", 85}, {"陳家豪 8 理", 85}, {"Tel: (04)991-3954", 30}}),
     "台塑精密工作室", "(04)991-3954", "", "", "陳家豪", "", "", "", ""},
    {"ANameBesideLettersReadForItsTitle",
     stacked({{"長榮企業工作室", 87}, {"郭家豪 mi", 87}, {"T: (037)919-6766", 30}}),
     "長榮企業工作室", "(037)919-6766", "", "", "郭家豪", "", "", "", ""},
    {"NoNameBesideANumberOrAnAddress",
     stacked({{"長榮企業工作室", 87}, {"林口 0912", 40}, {"王小 a@b", 40}}), "長榮企業工作室", "",
     "", "", "", "", "", "", ""},
    // A vertical card's upright 傳真 over its number set on its side: 傳 lost, 真 read alone on
    // the line above the bare number (with a speck of the card's edge on the same row).
    {"ALabelsLastCharacterAloneAboveItsNumber",
     {{"統一企業股份有限公司", 90, 69, 655, 57, 87},
      {"電 (04)444-6227", 67, 355, 264, 36, 92},
      {"真", 77, 393, 30, 36, 79},
      {"世", 1005, 393, 23, 36, 13},
      {"(04)726-2753", 147, 425, 182, 49, 92}},
     "統一企業股份有限公司",
     "(04)444-6227",
     "(04)726-2753",
     "",
     "",
     "",
     "",
     "",
     ""},
    // A number far to the side of a lone character is not its number.
    {"ALoneCharacterFarFromTheNumber",
     {{"電 (04)444-6227", 67, 355, 264, 36, 92},
      {"真", 77, 393, 30, 36, 79},
      {"(04)726-2753", 700, 425, 182, 49, 92}},
     "",
     "(04)444-6227",
     "",
     "",
     "",
     "",
     "",
     "",
     ""},
    // Digits of a column the recogniser read with a bracket or underscore for the dash.
    {"DashesOfAColumnMisread", stacked({{"電話 07[3474_0277", 30}}), "", "07-3474-0277", "", "", "",
     "", "", "", ""},
    // A dash set sideways read as a stroke and a corner bracket.
    {"ADashReadAsACornerBracket", stacked({{"電話 06|3322|「2163", 30}}), "", "06 3322 2163", "",
     "", "", "", "", "", ""},
    // Blanks the recogniser put inside the area code's brackets; one after them stays.
    {"BlanksInsideTheAreaCodesBrackets",
     stacked({{"電話 ( 02)3594-3794", 30}, {"傳真 (02 )3594-5496", 30}}), "", "(02)3594-3794",
     "(02)3594-5496", "", "", "", "", "", ""},
    {"ABlankAfterTheAreaCode", stacked({{"傳真 (02) 3594-5496", 30}}), "", "", "(02) 3594-5496", "",
     "", "", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Layouts, CardRules, ::testing::ValuesIn(kCards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CardFields, TheSurerOfTwoReadingsOfOneName) {
    // The same name read twice, the second time more surely; taller is no reason here.
    const std::vector<Line> lines = {{"李大|", 54, 190, 131, 79, 71},
                                     {"M: 0915-007-797", 606, 191, 226, 24, 91},
                                     {"李大明", 55, 215, 158, 52, 91},
                                     {"工程師", 60, 300, 96, 40, 93}};
    EXPECT_EQ(card::extractFields(lines).person.text, "李大明");
}

TEST(CardFields, ANameSetLetterSpacedIsJoined) {
    // Two columns of a card: the name letter-spaced on the left, the mobile on its right.
    const std::vector<Line> lines = {{"全興建設商行", 60, 40, 400, 45, 90},
                                     {"劉", 60, 200, 52, 50, 92},
                                     {"小華", 190, 202, 120, 48, 93},
                                     {"M: 0929-175-197", 600, 205, 260, 30, 93},
                                     {"副理", 60, 290, 90, 35, 93}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.person.text, "劉小華");
    EXPECT_EQ(f.title.text, "副理");
    EXPECT_EQ(f.mobile.text, "0929-175-197");
    // A surname-like character on another row, or far apart, stays alone.
    const std::vector<Line> apart = {{"高", 60, 200, 52, 50, 92}, {"小華", 400, 202, 120, 48, 93}};
    EXPECT_EQ(card::extractFields(apart).person.text, "小華");
}

// Readings of a name in large type weighed by what names are made of: the recogniser reads the
// line again in other ways and keeps the reading that fits a name better.
struct NameFitCase {
    const char* better;  // a reading of a name
    const char* worse;   // another reading of the same line, as a recogniser misread it
};

TEST(CardFields, AReadingThatFitsANameBetterWins) {
    const NameFitCase cases[] = {
        {"邱建宏", "印建宏"},              // the surname read as another character
        {"黃冠宇 協理", "冠字 協理"},      // the surname lost, a character misread
        {"高淑芬 執行長", "高淑分 執行"},  // a given-name character misread
        {"江欣怡", "江系 AL"},             // a character lost, specks beside it
        {"蔡欣怡 行銷專員", "蔡 欣台 行銷專員"},
        {"羅佩珊 總經理", "羅佩珊總縱理"},           // the title misread: no name in front
        {"廖淑芬", "Buna Shp 下"},                   // read as Latin letters
        {"歐陽美玲 經理", "歐陽美冷 經理"},          // a compound surname
        {"陳家豪", "陳家豪工"},                      // a speck read as a character
        {"郭建國", "郭國建國"},                      // a character read twice
        {"Vivian Chu 朱大明", "Vivian Chu 打大明"},  // after its romanised form
    };
    for (const NameFitCase& c : cases) {
        const card::NameFit better = card::nameFit(c.better);
        const card::NameFit worse = card::nameFit(c.worse);
        EXPECT_GT(better.score, worse.score) << c.better << " / " << c.worse;
        EXPECT_TRUE(better.sure) << c.better;
        EXPECT_FALSE(worse.sure) << c.worse;
    }
}

TEST(CardFields, LinesThatHoldNoNameAreNotReadAgainForOne) {
    for (const char* line :
         {"華新國際股份有限公司", "永豐資訊工作室", "電話 (02)2345-6789",
          "台北市大安區復興南路一段 203 號 7 樓", "lee_bs@qjtep.com.tw", "專案經理", "傳真"}) {
        EXPECT_EQ(card::nameFit(line).score, card::NameFit::kNoName) << line;
    }
    // A name garbled beyond its front may still be there: worth reading again.
    for (const char* line : {"蔡 TE 恩特助", "= am RE", "會 #8 惠工程師", "REE 董事長"}) {
        EXPECT_EQ(card::nameFit(line).score, card::NameFit::kNoNameInFront) << line;
    }
}

TEST(CardFields, AReadingOfAnAddressThatIsSounderWins) {
    // Readings of a column's address: as the column was read first, then laid across.
    const NameFitCase cases[] = {
        {"地址新北市中山區和平路四段269號5樓",
         "地址新北市中山區和平路四自 269 號樓"},  // floor lost
        {"地址台中市北屯區成功路四段272號7樓", "地址台中市北屯區成功路四息 272 號 ~ 樓"},
        {"和平路二段87巷285號3樓", "和平路二段 87 40 285 號 3 樓"},  // 巷 read as digits
        {"文化路55巷211之5號", "文化路 55 4211 之號"},
        {"台北市信義區民生路四段166號4樓", "台北市信義區民生路四段 106 38 + 樓"},
        {"苗栗縣頭份市仁愛街24號11樓", "苗栗縣頭份市仁愛街 24 號 1[ 樓"},
        {"台北市忠孝東路三段126號", "台北市忠孝東路三段ww號7樓"},  // the number read as letters
        // A city or district that is none of Taiwan's, the street read alike; a place alone.
        {"新北市北屯區仁愛街184號11樓", "新北市北下區仁愛街184號11樓"},
        {"桃園市板橋區民生路95巷262號11樓", "檔點市板橋區民生路95巷262號11樓"},
        {"地址新北市三重區", "地址新北市三生區"},
        // The road's mark before the first number lost or misread.
        {"402彰化縣員林市光復街153巷149號", "402 彰化縣員林市 光復 153 巷 149 號"},
        {"106台北市信義區博愛街29號12樓", "106台北市信義區博愛竺29號12樓"},
    };
    for (const NameFitCase& c : cases) {
        const card::AddressFit better = card::addressFit(c.better);
        const card::AddressFit worse = card::addressFit(c.worse);
        EXPECT_GT(better.score, worse.score) << c.better << " / " << c.worse;
        EXPECT_TRUE(better.sound) << c.better;
        EXPECT_FALSE(worse.sound) << c.worse;
    }
    for (const char* line : {"華新國際股份有限公司", "電話 (02)2345-6789", "陳家豪 經理"}) {
        EXPECT_EQ(card::addressFit(line).score, card::AddressFit::kNoAddress) << line;
    }
    // A county's own city, a district of one or of three characters: sound as they stand.
    for (const char* line :
         {"竹北市光明六路一段12號", "台中市東區和平路12號", "高雄市那瑪夏區達卡努瓦里12號",
          "地址彰化縣員林市", "宜蘭縣五結鄉季新村5鄰12號", "台南市東區大學路1號"}) {
        EXPECT_TRUE(card::addressFit(line).sound) << line;
    }
    // The place alone, also with a street's column after it misread past being an address
    // (its 街 and 號 lost): told apart from an address, which the street's column read better
    // makes of the two.
    EXPECT_TRUE(card::addressFit("402 彰化縣員林市").placeOnly);
    EXPECT_TRUE(card::addressFit("402 彰化縣員林市 光復 153 巷 149 38").placeOnly);
    EXPECT_FALSE(card::addressFit("402 彰化縣員林市 光復街153巷149號").placeOnly);
}

TEST(CardFields, TheBetterNameKeepsTheTitleReadBetter) {
    // The name read better at one size, its small title beside it at the other.
    EXPECT_EQ(card::withBetterName("蔡 欣台 行銷專員", "蔡欣怡 行久專員"), "蔡欣怡 行銷專員");
    EXPECT_EQ(card::withBetterName("高淑分 執行", "高淑芬 執行長"), "高淑芬 執行長");
    // Nothing to take from a first reading without a name in front.
    EXPECT_EQ(card::withBetterName("羅佩珊總縱理", "羅佩珊 總經理"), "羅佩珊 總經理");
    EXPECT_EQ(card::withBetterName("冠字", "黃冠宇 協理"), "黃冠宇 協理");
    EXPECT_EQ(card::withBetterName("Jason Wang 區 宗翰", "Jason Wang 王宗翰 經理"),
              "Jason Wang 王宗翰 經理");
    // A title read whole beats one with a stray character in it, name in front or not.
    EXPECT_EQ(card::withBetterName("REE 董事長", "蔡建玉 董事胡"), "蔡建玉 董事長");
    EXPECT_EQ(card::withBetterName("REE 董事胡", "蔡建玉 董事長"), "蔡建玉 董事長");
    // Both readings carry the person through the field rules.
    const std::vector<Line> lines = {
        {"永豐科技工作室", 50, 50, 360, 70, 94},
        {card::withBetterName("蔡 欣台 行銷專員", "蔡欣怡 行久專員"), 53, 191, 379, 66, 55}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.person.text, "蔡欣怡");
    EXPECT_EQ(f.title.text, "行銷專員");
}

TEST(CardFields, ASurnameReadAsALookAlikeIsMended) {
    const struct {
        const char* line;
        const char* person;
    } cases[] = {
        {"會宗偉 經理", "曾宗偉"},  // 曾 read as 會
        {"享明", "郭明"},           // 郭 with its 阝 lost
        {"印建宏 專案經理", "邱建宏"},
        {"趟宗翰", "趙宗翰"},  // 趙 read as 趟, 周 as 週
        {"週俊傑 經理", "周俊傑"},
        {"會雅閉", "會雅閉"},  // a character after it that names are not made of: left as read
        {"印刷廠", "印刷廠"},  // 刷 and 廠 are no name's characters: no surname made up
    };
    for (const auto& c : cases) {
        const std::vector<Line> lines = {{"永豐科技工作室", 50, 50, 360, 70, 94},
                                         {c.line, 53, 191, 300, 66, 85},
                                         {"電話 (02)2345-6789", 50, 300, 300, 30, 92}};
        EXPECT_EQ(card::extractFields(lines).person.text, c.person) << c.line;
    }
}

TEST(CardFields, ARomanisedNameRunTogetherBeforeTheChineseOne) {
    // Two names run together with a hyphen, or an English name and a surname; a first capital
    // read small where both have one shape.
    for (const char* name : {"Ta-MingLo 羅大明", "AmyLo 羅大明", "sa-Ming Lo 羅大明"}) {
        const std::vector<Line> lines = {{"新光設計工作室", 155, 39, 327, 67, 90},
                                         {"Hsin Kuang Design Corp.", 155, 102, 312, 29, 97},
                                         {name, 52, 174, 467, 69, 88},
                                         {"執行長 CEO", 52, 259, 173, 33, 93}};
        const Fields f = card::extractFields(lines);
        EXPECT_EQ(f.person.text, "羅大明") << name;
        EXPECT_EQ(f.title.text, "執行長") << name;
    }
}

TEST(CardFields, AStrokeReadAsADigitInANameLine) {
    const std::vector<Line> lines = {{"嘉裕醫材有限公司", 92, 93, 334, 56, 88},
                                     {"謝雅業務1 代表", 89, 146, 359, 67, 74},
                                     {"電話 :(049)886-3621", 89, 220, 363, 39, 89}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.person.text, "謝雅");
    EXPECT_EQ(f.title.text, "業務代表");
    // Two digits are no stroke: such a line is no name.
    const std::vector<Line> digits = {{"謝雅業務11 代表", 89, 146, 359, 67, 74}};
    EXPECT_EQ(card::extractFields(digits).person.text, "");
}

TEST(CardFields, AnExtensionBesideItsNumber) {
    // Found by a second reading beside the number on the same row; a number further down is
    // not beside it.
    const std::vector<Line> lines = {{"T: (03)0982-9730", 608, 68, 230, 26, 91},
                                     {"Ext. 41", 854, 76, 97, 21, 91},
                                     {"F: (03)0982-7337", 606, 130, 230, 26, 91},
                                     {"分機 9", 900, 300, 80, 26, 91}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.tel.text, "(03)0982-9730 Ext. 41");
    EXPECT_EQ(f.fax.text, "(03)0982-7337");
}

TEST(CardFields, AnAddressGoesOnBesideItOrUnderIt) {
    // The number beside the address on the same row, as a second reading found it.
    const std::vector<Line> beside = {
        {"Add: 50065 台南 市板橋 區 建國路四段 67 巷", 56, 458, 593, 48, 93},
        {"295 號", 658, 474, 73, 28, 86},
        {"E: yang@taifeng.net.tw", 56, 507, 361, 31, 86}};
    EXPECT_EQ(card::extractFields(beside).address.text, "50065 台南市板橋區建國路四段67巷295號");
    // Two columns of a vertical card, turned into lines whose boxes overlap.
    const std::vector<Line> columns = {{"地址彰化縣員林市", 126, 476, 284, 36, 74},
                                       {"忠孝東路一段 152 號 10 樓", 199, 496, 426, 78, 81},
                                       {"yang@hsinyi.com.tw", 983, 339, 23, 238, 92}};
    EXPECT_EQ(card::extractFields(columns).address.text, "彰化縣員林市忠孝東路一段152號10樓");
    // A line above is no continuation, however close.
    const std::vector<Line> above = {{"忠孝東路一段 152 號", 126, 430, 400, 36, 80},
                                     {"台北市大安區", 126, 476, 284, 36, 80}};
    EXPECT_EQ(card::extractFields(above).address.text, "忠孝東路一段152號");
}

TEST(CardFields, ReadingOrderIsTopThenLeftWhateverTheInputOrder) {
    // The recogniser may hand lines over in any order: the first number in reading order is
    // the telephone (and the second, unlabelled, nothing).
    std::vector<Line> lines = {{"02-1111-2222", 400, 100, 200, 30, 80},
                               {"02-3333-4444", 20, 100, 200, 30, 70},
                               {"好運有限公司", 20, 20, 400, 50, 95}};
    const Fields f = card::extractFields(lines);
    EXPECT_EQ(f.tel.text, "02-3333-4444");
    EXPECT_EQ(f.fax.text, "");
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
    f.taxId.text = "12345678";
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(f.notes(),
              "聯絡人: 王大明 業務經理\n手機: 0912-345-678\nE-mail: a@b.tw\n網址: www.b.tw\n"
              "統一編號: 12345678");
    Fields titleOnly;
    titleOnly.title.text = "經理";
    EXPECT_EQ(titleOnly.notes(), "聯絡人: 經理");
}

// Side-by-side blocks: words far apart on one baseline are two lines, words close together
// (a name and its romanised form, a label and its number) one.
struct GapCase {
    const char* name;
    std::vector<Line> words;
    std::vector<std::string> lines;
};

class SplitAtGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(SplitAtGaps, CutsWhereTheGapIsWide) {
    const GapCase& c = GetParam();
    std::vector<std::string> texts;
    for (const Line& l : card::splitAtGaps(c.words)) {
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, c.lines);
}

const GapCase kGaps[] = {
    {"CompanyAndTelephoneSideBySide",
     {{"永盛機械有限公司", 40, 50, 400, 44, 95},
      {"T:", 700, 55, 30, 30, 90},
      {"(03)594-2104", 740, 55, 200, 30, 90},
      {"ext.", 950, 55, 50, 30, 90},
      {"349", 1010, 55, 45, 30, 90}},
     {"永盛機械有限公司", "T: (03)594-2104 ext. 349"}},
    {"NameAndRomanisedFormStayTogether",
     {{"陳文雄", 40, 150, 150, 50, 92},
      {"Wen-Hsiung", 230, 152, 220, 48, 90},
      {"Chen", 470, 152, 100, 48, 90}},
     {"陳文雄 Wen-Hsiung Chen"}},
    {"ChineseWordsCloseTogetherAreJoinedWithoutABlank",
     {{"台北市", 40, 300, 90, 30, 90}, {"大安區", 135, 300, 90, 30, 90}},
     {"台北市大安區"}},
    {"MailBetweenANameAndAnIcon",
     {{"Wen-Hsiung", 40, 400, 200, 30, 90},
      {"Chen", 250, 400, 80, 30, 90},
      {"chen@ys.com.tw", 500, 400, 260, 30, 90},
      {"@", 900, 400, 30, 30, 40}},
     {"Wen-Hsiung Chen", "chen@ys.com.tw", "@"}},
    // A logo before a name, read doubtfully as a character or as signs, stands apart; a
    // character read surely, or a doubtful label before a number, stays.
    {"ALogoReadAsADoubtfulCharacter",
     {{"二", 72, 62, 49, 44, 27},
      {"明德五金", 170, 60, 180, 44, 93},
      {"商行", 357, 57, 75, 45, 97}},
     {"二", "明德五金商行"}},
    {"ALogoReadAsSigns",
     {{"人", 46, 27, 41, 92, 29},
      {"人", 86, 33, 29, 82, 55},
      {"》", 115, 27, 46, 92, 71},
      {"永盛光電有限公司", 161, 47, 360, 46, 90}},
     {"人人 》", "永盛光電有限公司"}},
    {"AFirstCharacterReadSurelyStays",
     {{"明", 72, 62, 44, 44, 92}, {"德光電有限公司", 165, 60, 300, 44, 93}},
     {"明 德光電有限公司"}},
    {"ALetterSpacedNameWhoseFirstCharacterIsInDoubtStays",
     {{"永", 60, 40, 44, 44, 50},
      {"盛", 150, 40, 44, 44, 90},
      {"機", 240, 40, 44, 44, 90},
      {"械", 330, 40, 44, 44, 90},
      {"有限公司", 420, 40, 180, 44, 95}},
     {"永 盛 機 械 有限公司"}},
    {"ADoubtfulLabelBeforeANumberStays",
     {{"電", 60, 300, 30, 30, 50},
      {"話:", 130, 300, 40, 30, 90},
      {"02-1234-5678", 180, 300, 200, 30, 92}},
     {"電 話: 02-1234-5678"}},
    {"Nothing", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, SplitAtGaps, ::testing::ValuesIn(kGaps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplitAtGaps, APieceHoldsItsWordsBoxesAndTheirWeightedConfidence) {
    const std::vector<Line> lines =
        card::splitAtGaps({{"TEL", 100, 20, 60, 30, 60}, {"02-1234-5678", 170, 18, 200, 34, 90}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].x, 100);
    EXPECT_EQ(lines[0].y, 18);
    EXPECT_EQ(lines[0].width, 270);
    EXPECT_EQ(lines[0].height, 34);
    EXPECT_FLOAT_EQ(lines[0].confidence, (3 * 60 + 12 * 90) / 15.0f);
}

// Reading a card again: what the earlier reading added is replaced, the user's own lines stay.
struct NotesCase {
    const char* name;
    const char* existing;
    const char* previouslyAdded;
    const char* added;
    const char* result;
};

class MergeNotes : public ::testing::TestWithParam<NotesCase> {};

TEST_P(MergeNotes, ReplacesWhatTheCardAdded) {
    const NotesCase& c = GetParam();
    EXPECT_EQ(card::mergeNotes(c.existing, c.previouslyAdded, c.added), c.result);
}

const NotesCase kNotes[] = {
    {"IntoEmptyNotes", "", "", "E-mail: a@b.tw", "E-mail: a@b.tw"},
    {"TheSameCardTwiceAddsNothingNew", "E-mail: a@b.tw", "", "E-mail: a@b.tw", "E-mail: a@b.tw"},
    {"TheUsersLinesStay", "老客戶\nE-mail: a@b.tw\n週五送貨", "E-mail: a@b.tw",
     "E-mail: a@b.tw\n網址: www.b.tw", "老客戶\n週五送貨\nE-mail: a@b.tw\n網址: www.b.tw"},
    {"ACorrectedReadingReplacesTheEarlierOne", "備註一\n聯絡人: 王大朋\nE-mail: a@b.tw",
     "聯絡人: 王大朋\nE-mail: a@b.tw", "聯絡人: 王大明", "備註一\n聯絡人: 王大明"},
    {"ALineTheUserWroteTwiceLosesOnlyOneCopyToTheEarlierReading", "E-mail: a@b.tw\nE-mail: a@b.tw",
     "E-mail: a@b.tw", "", "E-mail: a@b.tw"},
    {"NothingAddedLeavesTheNotes", "只有這行", "", "", "只有這行"},
};

INSTANTIATE_TEST_SUITE_P(Notes, MergeNotes, ::testing::ValuesIn(kNotes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
