// The fields of a business card, found in the lines a text recogniser read off it. No Qt and no
// recogniser here: the input is plain lines with their boxes and confidences, so every rule is
// tested on lines written by hand.
//
// Rules, in the order they claim a line (a line claimed by one field is not used by a later
// one, except that one line may hold several telephone numbers):
//   e-mail      a name, '@' and a dotted domain, cut out of the line by that shape before any
//               blank is taken out (blanks the recogniser put beside '@' or a dot are ignored)
//   web         from "www." or "http", or a dotted name with a known ending behind 網址/Web/URL;
//               what is left of the line after the e-mail and web address is read on
//   numbers     runs of 7 digits or more with their extension ("ext. 349", "分機 22", "#22",
//               "轉 15" kept as part of the number; '[', ']' or '_' between digits is a dash
//               misread). Only a labelled number (電話/TEL/T/Phone,
//               傳真/FAX/F, 手機/行動/Mobile/M) fills the telephone, fax or mobile; of the
//               unlabelled ones, a mobile-shaped one (09..) is the mobile, and the first other
//               one is the telephone only when no number is labelled as one; an unlabelled
//               number never is the fax. A label may be letter-spaced ("電 話", "傳 真") or
//               have lost a character ("傳 (04)080-6239"). A number starting with 0800/0809
//               written as one group is the toll-free line ("(08)0941-..." is an area code)
//               and a number behind 統一編號/統編 the tax number: both go to the notes, never
//               to a telephone. An extension alone on the line under a number, or beside it
//               ("Ext. 41"), goes with that number
//   address     a line with at least two of 市 縣 區 鄉 鎮 路 街 段 巷 弄 號 樓, one of them 路, 街
//               or 號; a label (地址, Add., Address) is left out; a postcode in front stays. Set
//               over two lines it is joined: a place (a city or county with its district or
//               town) with the street and number on the line under it, or an address with its
//               number and the floor alone under it ("5樓", "12樓之3"), or the rest of it
//               beside it on the same row. Place names read one character wrong are mended by
//               Taiwan's 22 cities and counties and their districts and towns (花夢縣 → 花蓮縣;
//               高雄市華雅區 → 苓雅區, the city's own district first, else the only one like
//               it anywhere); a road's section read wrong ("民生路一自 26號") becomes 段
//   company     a line ending in a legal form (股份有限公司, 有限公司, 公司, 商行, 企業社, 工作室,
//               實業社, 事務所, Co., Ltd., Inc., Corp.); a Chinese one before an English one,
//               then the tallest; a short Latin mark in front (a logo read as letters), 回 or
//               囗 (a square logo) glued to it and specks after it are left out; without one,
//               none. A company run together with a number beside it ends at its legal form
//   person      2 to 4 Chinese characters once title words (Chinese and English) are taken off
//               a line that holds nothing else but a romanised name: the one beside a romanised
//               name ("陳文雄 Wen-Hsiung Chen", either order, or on the next line) first, then one
//               starting with a common surname, then the tallest. Its title words, or those of
//               the nearest line that holds only title words, are the title. A name set
//               letter-spaced and read in pieces on one row (a surname, then the rest) is
//               joined; a single Latin letter between its characters is a speck. (The
//               recogniser reads a name in large type again when its front does not fit a
//               name of common characters: nameFit)
// Invariant: a field's text is a part of one recognised line (an address over two lines, or a
// number with its extension under it, joins two), blanks at its ends trimmed; its confidence is
// the first line's.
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
    Field taxId;     // 統一編號
    Field tollFree;  // a 0800 number

    bool empty() const;
    // What goes into the customer's notes: one line each for the person and title, mobile,
    // e-mail, web address, tax number and toll-free number that were found ("聯絡人: 王大明
    // 業務經理", "手機: ...", "E-mail: ...", "網址: ...", "統一編號: ...", "免付費電話: ...");
    // empty when none was.
    std::string notes() const;
};

// The notes after a card was read (again): `existing` notes without the lines an earlier reading
// of a card added (`previouslyAdded`, one line each; empty when unknown) and without lines equal
// to one of `added`, then `added` at the end. Lines the user wrote stay as they were.
std::string mergeNotes(const std::string& existing, const std::string& previouslyAdded,
                       const std::string& added);

Fields extractFields(const std::vector<Line>& lines);

// How well the front of a recognised line fits a Chinese personal name ("陳家豪", "歐陽美玲 經理"),
// to choose among several readings of a name in large type: `score` counts a common surname twice,
// each common given-name character once and every other character against it; kNoNameInFront when
// the line starts with no name of two to four Chinese characters before a title word, a blank or
// its end, kNoName when it cannot hold one (a company, a number, an address, a mail address, a
// label, title words first). `sure` when the surname and every character after it are common.
struct NameFit {
    static constexpr int kNoName = -200;
    static constexpr int kNoNameInFront = -100;
    int score = kNoNameInFront;
    bool sure = false;
};
NameFit nameFit(const std::string& line);

// How soundly a recognised line reads as a Taiwanese address written in Chinese, to choose among
// readings of one: the address the field rules take from the line, `score` one up for each number
// with its mark (號, 巷, 弄, 樓, 之, 室, 鄰) and down for a sign or a letter inside it, a mark
// without its number, digits that belong to no mark or too many for one, no 號, a first number
// after no road, street, village or place, and a city or a district that is none of Taiwan's; a
// line with the place alone (a column of its own) weighed by its names only (`placeOnly`);
// kNoAddress when the line holds no address. `sound` when nothing counted against it.
struct AddressFit {
    static constexpr int kNoAddress = -1000;
    int score = kNoAddress;
    bool sound = false;
    bool placeOnly = false;
};
AddressFit addressFit(const std::string& line);

// A line read again because its front fits a name better (`again`) than as first read (`first`):
// the name of `again`, then the better title of the two readings (the large name read better one
// way, its small title beside it the other): title words from the start, best with no other
// character among them; `again`'s when neither is better. The title as first read is what follows
// its name, or without a name in front its last part.
std::string withBetterName(const std::string& first, const std::string& again);

// The words of one line as the recogniser found it (text, box and confidence each, left to
// right), cut into lines where a gap between two words is wider than 1.6 times the words' median
// height: two blocks side by side (a company and a telephone beside it) are two lines. A logo
// before a name, read as single characters in doubt (confidence under 65) or as signs, is a line
// of its own when a gap of three quarters of a character or a sign parts it from the Chinese
// words after it, and no digit follows (a doubtful label before a number stays with it). Words of
// one piece are joined with a blank, except two Chinese words close together; a piece's box holds
// its words and its confidence is their mean, weighted by their length.
std::vector<Line> splitAtGaps(const std::vector<Line>& words);

// Words anywhere on the card made into lines: words whose middles lie within each other's
// height stand on one baseline; each baseline, left to right, is cut by splitAtGaps. The lines
// come top to bottom. (A recogniser may cut one line of large type in two, or run two blocks
// into one line; this puts both right.)
std::vector<Line> linesOfWords(std::vector<Line> words);

}  // namespace card
