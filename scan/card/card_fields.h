// The fields of a business card, found in the lines a text recogniser read off it. No Qt and no
// recogniser here: the input is plain lines with their boxes and confidences, so every rule is
// tested on lines written by hand.
//
// Rules, in the order they claim a line (a line claimed by one field is not used by a later
// one, except that one line may hold several telephone numbers):
//   e-mail      a token with '@' and a dotted domain (blanks the recogniser put in are ignored)
//   web         a token starting "www." or "http"
//   numbers     telephone, fax and mobile, by their label (電話/TEL/T, 傳真/FAX/F, 手機/行動/
//               Mobile/M) or, unlabelled, by their shape (09.. is a mobile) and then by position
//               (the first is the telephone, the next the fax)
//   address     a line with at least two of 市 縣 區 鄉 鎮 路 街 段 巷 弄 號 樓, one of them 路, 街
//               or 號; a label (地址, Add., Address) is left out
//   company     a line ending in a legal form (股份有限公司, 有限公司, 公司, 商行, 企業社, 工作室,
//               實業社, 事務所, Co., Ltd., Inc., Corp.), the tallest if several; without one, none
//   person      the tallest remaining line of 2 to 4 Chinese characters once title words are
//               taken off it; its title words, or those of a line that holds nothing else,
//               are the title
// Invariant: a field's text is a part of one recognised line, blanks at its ends trimmed; its
// confidence is that line's.
#pragma once

#include <string>
#include <vector>

namespace card {

// One line as the recogniser read it: UTF-8 text, its box in pixels, confidence 0..100.
struct Line {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    float confidence = 0;
};

struct Field {
    std::string text;  // empty: not found
    float confidence = 0;
    bool found() const { return !text.empty(); }
};

struct Fields {
    Field name;  // the company
    Field tel;
    Field fax;
    Field address;
    Field person;  // the person's name
    Field title;   // the person's title
    Field email;
    Field mobile;
    Field web;

    bool empty() const;
    // What goes into the customer's notes: one line each for the person and title, mobile,
    // e-mail and web address that were found ("聯絡人: 王大明 業務經理", "手機: ...",
    // "E-mail: ...", "網址: ..."); empty when none was.
    std::string notes() const;
};

Fields extractFields(const std::vector<Line>& lines);

}  // namespace card
