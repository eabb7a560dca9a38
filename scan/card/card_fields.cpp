// Business-card field rules. See card_fields.h for the rules and their order.
#include "card_fields.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

#include "link/utf8_text.h"

namespace card {

namespace {

using wire::text::decodeUtf8;
using wire::text::encodeUtf8;

bool isCjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}
bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool isLatin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
char32_t lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

// Full-width forms read as ASCII, every blank as one space, no blanks at the ends.
std::u32string normalise(const std::string& utf8) {
    std::u32string out;
    for (char32_t c : decodeUtf8(utf8)) {
        c = wire::text::narrowWidth(c);
        if (c == U'\t' || c == 0xA0 || c == U'“' || c == U'”' || c == U'"' || c == U'‘' ||
            c == U'’' || c == U'|' || c == U'•' || c == U'·' || c == U'、') {
            // Blanks, and what a recogniser makes of a wide gap or a dot between words.
            c = U' ';
        } else if (c == U'︰' || c == U'∶') {
            c = U':';
        } else if (c == U'︱' || c == U'︲' || c == U'－' || c == U'—' || c == U'–' || c == U'~' ||
                   c == U'〜') {
            // Dashes, the dash of a column written top to bottom, and a blurred dash of a
            // photograph read as a wave.
            c = U'-';
        }
        if (c == U' ' && (out.empty() || out.back() == U' ')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == U' ') {
        out.pop_back();
    }
    return out;
}

std::u32string withoutBlanks(const std::u32string& s) {
    std::u32string out;
    for (char32_t c : s) {
        if (c != U' ') {
            out.push_back(c);
        }
    }
    return out;
}

std::u32string trimmed(std::u32string s, std::u32string_view also = U"") {
    auto drop = [&also](char32_t c) {
        return c == U' ' || c == U':' || also.find(c) != std::u32string_view::npos;
    };
    while (!s.empty() && drop(s.back())) {
        s.pop_back();
    }
    size_t first = 0;
    while (first < s.size() && drop(s[first])) {
        ++first;
    }
    return s.substr(first);
}

bool contains(const std::u32string& s, std::u32string_view part) {
    return s.find(part) != std::u32string::npos;
}

// Case-insensitive search for an ASCII word; a one- or two-letter word must stand alone
// (no letter before it, and a ':' '.' or blank or digit after it).
std::optional<size_t> findLabel(const std::u32string& s, std::u32string_view label, size_t from,
                                size_t to) {
    const bool ascii = label[0] < 0x80;
    for (size_t i = from; i + label.size() <= to; ++i) {
        bool same = true;
        for (size_t k = 0; k < label.size() && same; ++k) {
            same = lower(s[i + k]) == label[k];
        }
        if (!same) {
            continue;
        }
        if (ascii) {
            if (i > 0 && isLatin(s[i - 1])) {
                continue;
            }
            const size_t after = i + label.size();
            if (label.size() <= 2 && after < s.size() && isLatin(s[after])) {
                continue;
            }
        }
        return i;
    }
    return std::nullopt;
}

enum class NumberKind { None, Tel, Fax, Mobile, TaxId };

struct Label {
    std::u32string_view word;
    NumberKind kind;
};
// Longer words first where one holds another (行動電話 before 電話).
constexpr Label kNumberLabels[] = {
    {U"統一編號", NumberKind::TaxId},  {U"統編", NumberKind::TaxId},
    {U"tax id", NumberKind::TaxId},    {U"vat", NumberKind::TaxId},
    {U"行動電話", NumberKind::Mobile}, {U"手機", NumberKind::Mobile},
    {U"行動", NumberKind::Mobile},     {U"mobile", NumberKind::Mobile},
    {U"cell", NumberKind::Mobile},     {U"m", NumberKind::Mobile},
    {U"傳真", NumberKind::Fax},        {U"fax", NumberKind::Fax},
    {U"pax", NumberKind::Fax},  // FAX blurred on a photograph, its F read as P
    {U"f", NumberKind::Fax},           {U"電話", NumberKind::Tel},
    {U"總機", NumberKind::Tel},        {U"tel", NumberKind::Tel},
    {U"phone", NumberKind::Tel},       {U"office", NumberKind::Tel},
    {U"direct", NumberKind::Tel},      {U"專線", NumberKind::Tel},
    {U"t", NumberKind::Tel},           {U"p", NumberKind::Tel},
    {U"電", NumberKind::Tel},          {U"話", NumberKind::Tel},
    {U"真", NumberKind::Fax},          {U"機", NumberKind::Mobile},
    {U"傳", NumberKind::Fax},
};

// The label written last between `from` and `to`, if any, and where it starts (`to` when none).
// A label inside a longer one found before it (電話 in 行動電話) does not count.
NumberKind labelBetween(const std::u32string& s, size_t from, size_t to, size_t* where = nullptr) {
    NumberKind kind = NumberKind::None;
    size_t best = to;
    bool any = false;
    std::vector<std::pair<size_t, size_t>> found;  // spans of the labels taken so far
    for (const Label& l : kNumberLabels) {
        // The one-character Chinese forms only count right before the number (a cut label).
        if (l.word.size() == 1 && l.word[0] >= 0x80) {
            auto blanksBefore = [&](size_t end) {
                while (end > from && (s[end - 1] == U' ' || s[end - 1] == U':')) {
                    --end;
                }
                return end;
            };
            size_t end = blanksBefore(to);
            // The label's other character read as a letter or two ("傳 HL: 02-8157-8532").
            size_t scrap = end;
            while (scrap > from && end - scrap < 3 && isLatin(s[scrap - 1])) {
                --scrap;
            }
            if (scrap < end && scrap > from && s[scrap - 1] == U' ' && blanksBefore(scrap) > from &&
                s[blanksBefore(scrap) - 1] == l.word[0]) {
                end = blanksBefore(scrap);
            }
            if (end > from && s[end - 1] == l.word[0] && !any) {
                kind = l.kind;
                best = end - 1;
                any = true;
            }
            continue;
        }
        size_t at = from;
        while (auto pos = findLabel(s, l.word, at, to)) {
            at = *pos + 1;
            const size_t end = *pos + l.word.size();
            if (std::any_of(found.begin(), found.end(), [&](const auto& span) {
                    return *pos >= span.first && end <= span.second;
                })) {
                continue;
            }
            found.emplace_back(*pos, end);
            if (!any || *pos > best) {
                kind = l.kind;
                best = *pos;
                any = true;
            }
        }
    }
    if (where != nullptr) {
        *where = best;
    }
    return kind;
}

struct NumberHit {
    size_t start, end;
    std::u32string text;  // as written, an extension included
    std::string digits;   // the dialling digits, the extension left out
    NumberKind label;
    size_t labelStart;  // where its label starts; `start` when it has none
};

// How an extension is written after a number: "ext. 349", "分機 22", "#22", "轉15", "x 7".
constexpr std::u32string_view kExtensionMarks[] = {U"extension", U"ext.", U"ext", U"分機",
                                                   U"內線",      U"轉",   U"#",   U"x"};

// The end of an extension written at `from` (blanks first allowed), or `from` when there is none.
size_t extensionEnd(const std::u32string& s, size_t from) {
    size_t i = from;
    while (i < s.size() && (s[i] == U' ' || s[i] == U':' || s[i] == U',')) {
        ++i;  // blanks, and specks the recogniser read between number and mark
    }
    for (std::u32string_view mark : kExtensionMarks) {
        if (i + mark.size() > s.size()) {
            continue;
        }
        bool same = true;
        for (size_t k = 0; k < mark.size() && same; ++k) {
            same = lower(s[i + k]) == mark[k];
        }
        if (!same) {
            continue;
        }
        size_t j = i + mark.size();
        while (j < s.size() && (s[j] == U' ' || s[j] == U'.' || s[j] == U':')) {
            ++j;
        }
        size_t digits = 0;
        while (j + digits < s.size() && isDigit(s[j + digits])) {
            ++digits;
        }
        // An extension is 1 to 6 digits standing alone.
        if (digits >= 1 && digits <= 6 && (j + digits == s.size() || !isLatin(s[j + digits]))) {
            return j + digits;
        }
    }
    return from;
}

// A number of eleven or twelve digits from 0 is no Taiwanese telephone (nine or ten digits with
// the area code; a mobile or 0800 number ten): a dash read as 1 (a number set sideways,
// "07169915028" for 07-699-5028, "021573815630" for 02-5738-5630). A 1 after a two-digit area
// code, or before the last four digits, is such a dash when the number left has nine or ten
// digits.
void mendDashesReadAsOnes(NumberHit& hit) {
    const std::string& d = hit.digits;
    if ((d.size() != 11 && d.size() != 12) || d[0] != '0' || d[1] == '9' ||
        d.rfind("080", 0) == 0) {
        return;
    }
    const size_t afterArea = 2, beforeLastFour = d.size() - 5;
    std::vector<size_t> dashes;  // digit indices, in order
    for (size_t k : {afterArea, beforeLastFour}) {
        if (d[k] == '1') {
            dashes.push_back(k);
        }
    }
    if (dashes.empty() || d.size() - dashes.size() > 10) {
        return;
    }
    size_t digit = 0;
    size_t next = 0;
    std::u32string text;
    for (char32_t c : hit.text) {
        const bool wasDigit = isDigit(c);
        if (wasDigit && next < dashes.size() && digit == dashes[next]) {
            while (!text.empty() && text.back() == U' ') {
                text.pop_back();  // "05 1007015547": the blank stood before the dash
            }
            c = U'-';
            ++next;
        }
        digit += wasDigit ? 1 : 0;
        text.push_back(c);
    }
    // A dash read as 1 beside the dash itself ("031-6134-3141"): one dash.
    for (size_t k = 1; k < text.size();) {
        if (text[k] == U'-' && text[k - 1] == U'-') {
            text.erase(k, 1);
        } else {
            ++k;
        }
    }
    hit.text = std::move(text);
    for (auto k = dashes.rbegin(); k != dashes.rend(); ++k) {
        hit.digits.erase(*k, 1);
    }
}

// An area code of three digits that no Taiwanese area has, its local number whole after it:
// the dash after a two-digit code read as a digit ("038-613-4314" for 03-613-4314), or a 0 read
// twice ("005-443-6196"). The three-digit codes (037, 049, 082, 089) stay.
void mendAreaCode(NumberHit& hit) {
    const std::u32string& t = hit.text;
    size_t first = 0;
    while (first < t.size() && isDigit(t[first])) {
        ++first;
    }
    if (first != 3 || t[0] != U'0' || first == t.size() ||
        std::u32string_view(U"- ").find(t[first]) == std::u32string_view::npos) {
        return;
    }
    const std::u32string code = t.substr(0, 3);
    for (std::u32string_view real : {U"037", U"049", U"082", U"089"}) {
        if (code == real) {
            return;
        }
    }
    // The local number: two groups of three or four digits and four, nothing after them but an
    // extension.
    size_t local = 0, groups = 0, k = first;
    while (k < t.size() && (t[k] == U'-' || t[k] == U' ')) {
        size_t g = ++k;
        while (g < t.size() && isDigit(t[g])) {
            ++g;
        }
        if (g == k) {
            break;
        }
        local += g - k;
        ++groups;
        k = g;
    }
    if (groups != 2 || (local != 7 && local != 8) || hit.digits.size() != 3 + local) {
        return;
    }
    const bool twice = t[1] == U'0' && t[2] >= U'2' && t[2] <= U'8';
    const bool dash = t[1] >= U'2' && t[1] <= U'8' && (t[2] == U'1' || t[2] == U'8');
    if (!twice && !dash) {
        return;
    }
    hit.text.erase(twice ? 0 : 2, 1);
    hit.digits.erase(twice ? 0 : 2, 1);
}

// Telephone-shaped runs: digits with + ( ) - . / and blanks, 7 digits or more, and an extension
// written after them.
std::vector<NumberHit> findNumbers(const std::u32string& s) {
    std::vector<NumberHit> hits;
    size_t previousEnd = 0;
    size_t i = 0;
    auto labelLetter = [](char32_t c) {
        return std::u32string_view(U"TFMPtfmp").find(c) != std::u32string_view::npos;
    };
    while (i < s.size()) {
        const char32_t c = s[i];
        if (!(isDigit(c) || c == U'+' || c == U'(')) {
            ++i;
            continue;
        }
        if (i > 0 && isLatin(s[i - 1]) && !labelLetter(s[i - 1])) {
            ++i;  // part of a word (a model number, an e-mail name)
            continue;
        }
        size_t j = i;
        int digits = 0;
        // '[', ']' and '_' are dashes of a column the recogniser misread; a corner bracket
        // beside a stroke read for one ("06|3322|「2163") is a speck.
        while (j < s.size() &&
               (isDigit(s[j]) ||
                std::u32string_view(U"+()-./ []_「」").find(s[j]) != std::u32string_view::npos)) {
            if (isDigit(s[j])) {
                ++digits;
            }
            // Two numbers side by side are apart once a run holds a whole number and a blank
            // follows, or the next starts anew ("+", "(" or a leading 0).
            if (s[j] == U' ') {
                size_t next = j;
                while (next < s.size() && s[next] == U' ') {
                    ++next;
                }
                const bool anew = next < s.size() && (s[next] == U'+' || s[next] == U'(' ||
                                                      (s[next] == U'0' && digits >= 9));
                if (digits >= 12 || anew) {
                    break;
                }
            }
            ++j;
        }
        // A label's character read as a digit or two before a number from its area code ("2
        // 06-8897-7189", 話 taken for 2): a short group not from 0, a blank, then a whole number;
        // or right before its country code ("2+886-3-843-6707").
        {
            size_t k = i;
            while (k < j && isDigit(s[k])) {
                ++k;
            }
            size_t next = k;
            while (next < j && s[next] == U' ') {
                ++next;
            }
            const int group = static_cast<int>(k - i);
            const bool anew =
                next < j && ((next > k && (s[next] == U'0' || s[next] == U'(')) || s[next] == U'+');
            if (group >= 1 && group <= 2 && s[i] != U'0' && anew && digits - group >= 9) {
                digits -= group;
                i = next;
            }
        }
        if (digits >= 7) {
            NumberHit hit;
            hit.start = i;
            // Separators at the ends are not part of the number; an opening bracket in front
            // is ("(02)2345-6789").
            size_t last = j;
            while (last > i &&
                   std::u32string_view(U" -./(").find(s[last - 1]) != std::u32string_view::npos) {
                --last;
            }
            for (size_t k = i; k < last; ++k) {
                if (isDigit(s[k])) {
                    hit.digits.push_back(static_cast<char>(s[k]));
                }
            }
            const size_t extension = extensionEnd(s, last);
            if (extension != last) {
                last = extension;
                j = std::max(j, extension);
            }
            hit.text = s.substr(i, last - i);
            for (char32_t& c : hit.text) {
                c = (c == U'[' || c == U']' || c == U'_') ? U'-' : c;
            }
            std::erase_if(hit.text, [](char32_t c) { return c == U'「' || c == U'」'; });
            // A blank the recogniser put inside the area code's brackets: "(02 )3594-5496".
            for (size_t k = 1; k < hit.text.size();) {
                const bool inside = (hit.text[k] == U' ' && hit.text[k - 1] == U'(') ||
                                    (hit.text[k] == U')' && hit.text[k - 1] == U' ');
                if (inside) {
                    hit.text.erase(hit.text[k] == U' ' ? k : k - 1, 1);
                } else {
                    ++k;
                }
            }
            mendDashesReadAsOnes(hit);
            mendAreaCode(hit);
            hit.end = last;
            hit.label = labelBetween(s, previousEnd, i, &hit.labelStart);
            hits.push_back(std::move(hit));
            previousEnd = j;
        }
        i = std::max(j, i + 1);
    }
    return hits;
}

bool mobileShaped(const std::string& digits) {
    return digits.rfind("09", 0) == 0 || digits.rfind("8869", 0) == 0;
}

// A toll-free number (0800 ..., 0809 ...), which is not the customer's telephone. Its 0800 is
// written as one group: "(08)0941-8944" is an area code and a local number.
bool tollFreeShaped(const std::u32string& text, const std::string& digits) {
    if (digits.rfind("886800", 0) == 0 || digits.rfind("886809", 0) == 0) {
        return true;
    }
    if (digits.rfind("0800", 0) != 0 && digits.rfind("0809", 0) != 0) {
        return false;
    }
    const auto first = std::find_if(text.begin(), text.end(), isDigit);
    return text.end() - first >= 4 && std::all_of(first, first + 4, isDigit);
}

// Eight digits written without separators are a company's tax number, not a telephone.
bool taxIdShaped(const std::u32string& text, const std::string& digits) {
    return digits.size() == 8 && text.size() == 8 && digits[0] != '0';
}

// A part of a line: where it starts and ends, and its text with the blanks inside it left out.
struct Span {
    size_t start = 0, end = 0;
    std::u32string text;
};

// From `at`, the run of characters `allowed` stretches to the left (step -1) or right (+1); a
// blank is passed over only beside a dot or `sign` (where a recogniser puts blanks into an
// address), never between two words.
size_t stretch(const std::u32string& s, size_t at, int step, bool (*allowed)(char32_t),
               char32_t sign) {
    size_t i = at;  // the run is [i, at) to the left, [at, i) to the right
    while (true) {
        if (step < 0) {
            if (i == 0) {
                return i;
            }
            if (allowed(s[i - 1])) {
                --i;
                continue;
            }
            if (s[i - 1] == U' ' && i >= 2 && (s[i] == U'.' || s[i] == sign || s[i - 2] == U'.') &&
                allowed(s[i - 2])) {
                --i;
                continue;
            }
            return i;
        }
        if (i >= s.size()) {
            return i;
        }
        if (allowed(s[i])) {
            ++i;
            continue;
        }
        // After a comma (a misread dot) only a last part of two or three letters ("com, tw").
        size_t tail = 0;
        while (i + 1 + tail < s.size() && isLatin(s[i + 1 + tail])) {
            ++tail;
        }
        const bool lastPart =
            tail >= 2 && tail <= 3 && (i + 1 + tail == s.size() || s[i + 1 + tail] == U' ');
        if (s[i] == U' ' && i > 0 && i + 1 < s.size() &&
            (s[i - 1] == U'.' || s[i - 1] == sign || s[i + 1] == U'.' ||
             (s[i - 1] == U',' && lastPart)) &&
            allowed(s[i + 1])) {
            ++i;
            continue;
        }
        return i;
    }
}

bool mailLocal(char32_t c) {
    return isLatin(c) || isDigit(c) ||
           std::u32string_view(U"._%+-").find(c) != std::u32string_view::npos;
}
bool domainPart(char32_t c) {
    // A comma in a domain is a dot the recogniser misread.
    return isLatin(c) || isDigit(c) || c == U'.' || c == U'-' || c == U',';
}
bool webPart(char32_t c) {
    return isLatin(c) || isDigit(c) ||
           std::u32string_view(U".-/:_~%?=&#").find(c) != std::u32string_view::npos;
}

// The word of lower-case letters and digits that ends at `end` (exclusive) and stands first in
// the line or behind a colon ("E-mail: chuang ry@..."), where the name of an address begins; no
// label word. Its start, or npos.
size_t mailNameWordBefore(const std::u32string& s, size_t end) {
    size_t start = end;
    while (start > 0 && (isDigit(s[start - 1]) || (s[start - 1] >= U'a' && s[start - 1] <= U'z'))) {
        --start;
    }
    if (end - start < 2) {
        return std::u32string::npos;
    }
    const std::u32string word = s.substr(start, end - start);
    if (word == U"mail" || word == U"email" || word == U"mailto") {
        return std::u32string::npos;
    }
    size_t before = start;
    while (before > 0 && s[before - 1] == U' ') {
        --before;
    }
    if (before == 0 || s[before - 1] == U':' || s[before - 1] == U'：') {
        return start;
    }
    return std::u32string::npos;
}

// The country at the end of a mail domain: two letters behind com, org, net, edu or gov. One the
// recogniser misread by a letter ("com.te") is Taiwan's, which such cards carry far most often.
void mendCountry(std::u32string& domain) {
    static constexpr std::u32string_view kCountries[] = {
        U"tw", U"cn", U"hk", U"mo", U"jp", U"kr", U"sg", U"my", U"th", U"vn", U"ph", U"id",
        U"in", U"au", U"nz", U"uk", U"us", U"ca", U"de", U"fr", U"br", U"mx", U"ar", U"tr"};
    const size_t dot = domain.rfind(U'.');
    if (dot == std::u32string::npos || dot < 4 || domain.size() - dot != 3) {
        return;
    }
    const std::u32string_view second = std::u32string_view(domain).substr(0, dot);
    const bool generic = second.ends_with(U".com") || second.ends_with(U".org") ||
                         second.ends_with(U".net") || second.ends_with(U".edu") ||
                         second.ends_with(U".gov");
    const std::u32string country = domain.substr(dot + 1);
    if (!generic ||
        std::find(std::begin(kCountries), std::end(kCountries), country) != std::end(kCountries)) {
        return;
    }
    if ((country[0] == U't') != (country[1] == U'w')) {
        domain.replace(dot + 1, 2, U"tw");
    }
}

// An e-mail address in the line, cut out by its own shape: a name, '@', a dotted domain; blanks
// the recogniser put beside the '@' or a dot are left out. A name it broke at its dot ("chen,
// nz@") or whose underscore it lost to a blank ("chuang ry@") is joined again when the first
// part stands where an address begins.
std::optional<Span> findEmail(const std::u32string& s) {
    size_t at = s.find(U'@');
    while (at != std::u32string::npos) {
        size_t nameEnd = at;
        while (nameEnd > 0 && s[nameEnd - 1] == U' ') {
            --nameEnd;
        }
        size_t domainStart = at + 1;
        while (domainStart < s.size() && s[domainStart] == U' ') {
            ++domainStart;
        }
        const size_t first = stretch(s, nameEnd, -1, mailLocal, U'@');
        const size_t last = stretch(s, domainStart, +1, domainPart, U'@');
        Span span{first, last, {}};
        std::u32string name = withoutBlanks(s.substr(first, nameEnd - first));
        std::u32string domain =
            trimmed(withoutBlanks(s.substr(domainStart, last - domainStart)), U".-");
        while (!name.empty() && (name.front() == U'.' || name.front() == U'-')) {
            name.erase(0, 1);
        }
        if (!name.empty() && first >= 3 && s[first - 1] == U' ') {
            const bool brokenDot = s[first - 2] == U',' || s[first - 2] == U'.';
            const size_t end = brokenDot ? first - 2 : first - 1;
            const size_t start = mailNameWordBefore(s, end);
            if (start != std::u32string::npos) {
                name = s.substr(start, end - start) + (brokenDot ? U"." : U"_") + name;
                span.start = start;
            }
        }
        std::replace(domain.begin(), domain.end(), U',', U'.');
        for (size_t twice = domain.find(U".."); twice != std::u32string::npos;
             twice = domain.find(U"..")) {
            domain.erase(twice, 1);
        }
        domain = trimmed(domain, U".-");
        mendCountry(domain);
        if (!name.empty() && domain.find(U'.') != std::u32string::npos) {
            span.text = name + U"@" + domain;
            return span;
        }
        at = s.find(U'@', at + 1);
    }
    return std::nullopt;
}

constexpr std::u32string_view kWebEndings[] = {U".com",  U".tw",  U".net", U".org", U".biz",
                                               U".info", U".edu", U".gov", U".co",  U".io"};

// A web address in the line: from "www." or "http", or a dotted name ending in a known domain
// behind a label (網址, Web, Website, URL).
std::optional<Span> findWeb(const std::u32string& s) {
    std::u32string low;
    for (char32_t c : s) {
        low.push_back(lower(c));
    }
    size_t start = low.find(U"http");
    if (start == std::u32string::npos) {
        start = low.find(U"www");
    }
    if (start == std::u32string::npos) {
        for (std::u32string_view label :
             {std::u32string_view(U"網址"), std::u32string_view(U"website"),
              std::u32string_view(U"web"), std::u32string_view(U"url")}) {
            if (auto pos = findLabel(low, label, 0, low.size())) {
                start = *pos + label.size();
                while (start < s.size() && (s[start] == U' ' || s[start] == U':')) {
                    ++start;
                }
                break;
            }
        }
    }
    if (start == std::u32string::npos || start >= s.size() ||
        s.find(U'@') != std::u32string::npos) {
        return std::nullopt;
    }
    const size_t end = stretch(s, start, +1, webPart, U'/');
    std::u32string web = trimmed(withoutBlanks(s.substr(start, end - start)), U".,");
    if (web.size() < 5 || web.find(U'.') == std::u32string::npos) {
        return std::nullopt;
    }
    // "www" read without its dot.
    if (web.compare(0, 3, U"www") == 0 && web.size() > 3 && web[3] != U'.') {
        web.insert(3, U".");
    }
    bool known =
        low.find(U"http") != std::u32string::npos || low.find(U"www") != std::u32string::npos;
    for (std::u32string_view ending : kWebEndings) {
        std::u32string w;
        for (char32_t c : web) {
            w.push_back(lower(c));
        }
        known = known || w.find(ending) != std::u32string::npos;
    }
    if (!known) {
        return std::nullopt;
    }
    return Span{start, end, web};
}

// The line with a part cut out (a blank in its place).
std::u32string without(const std::u32string& s, const Span& part) {
    return trimmed(s.substr(0, part.start) + U" " + s.substr(part.end));
}

constexpr std::array<char32_t, 12> kAddressMarks = {U'市', U'縣', U'區', U'鄉', U'鎮', U'路',
                                                    U'街', U'段', U'巷', U'弄', U'號', U'樓'};

bool addressShaped(const std::u32string& s) {
    int marks = 0;
    for (char32_t m : kAddressMarks) {
        if (s.find(m) != std::u32string::npos) {
            ++marks;
        }
    }
    return marks >= 2 && (contains(s, U"路") || contains(s, U"街") || contains(s, U"號"));
}

// The first line of an address set over two: a city or county with its district or town
// (台北市大安區, 彰化縣員林市), no road or number yet.
bool placeShaped(const std::u32string& text) {
    const std::u32string s = withoutBlanks(text);
    const size_t city = s.find_first_of(U"市縣");
    return city != std::u32string::npos && city > 0 && isCjk(s[city - 1]) &&
           s.find_first_of(U"區鄉鎮市", city + 1) != std::u32string::npos &&
           s.find(U'@') == std::u32string::npos;
}

// Whether `next` goes on with the address `first`: the street and number after a place, or the
// floor alone after a number ("5樓", "12樓之3").
bool continuesAddress(const std::u32string& first, const std::u32string& next) {
    if (next.find_first_of(U"@:") != std::u32string::npos || placeShaped(next)) {
        return false;
    }
    const bool digits = std::any_of(next.begin(), next.end(), isDigit);
    if (first.find(U'號') == std::u32string::npos) {
        return (digits || contains(next, U"號")) &&
               next.find_first_of(U"路街段巷弄號樓") != std::u32string::npos;
    }
    if (contains(first, U"樓")) {
        return false;
    }
    const std::u32string compact = withoutBlanks(next);
    size_t i = 0;
    while (i < compact.size() && isDigit(compact[i])) {
        ++i;
    }
    if (i == 0 || i + 1 > compact.size() || compact[i] != U'樓') {
        return false;
    }
    ++i;
    if (i < compact.size() && compact[i] == U'之') {
        ++i;
        while (i < compact.size() && isDigit(compact[i])) {
            ++i;
        }
    }
    return i == compact.size();
}

std::u32string withoutAddressLabel(std::u32string s) {
    if (s.compare(0, 3, U"地 址") == 0 || s.compare(0, 3, U"住 址") == 0) {
        s = s.substr(3);  // a label read from a column, its characters apart
    } else if (s.size() > 1 && s[0] == U'址') {
        s = s.substr(1);  // the end of a label whose start was cut off
    }
    for (std::u32string_view label : {std::u32string_view(U"地址"), std::u32string_view(U"住址"),
                                      std::u32string_view(U"address"), std::u32string_view(U"addr"),
                                      std::u32string_view(U"add")}) {
        if (auto pos = findLabel(s, label, 0, std::min(s.size(), label.size() + 2));
            pos && *pos <= 1) {
            s = s.substr(*pos + label.size());
            break;
        }
    }
    // A label the recogniser misread ("地 ak:"): a few characters before a colon, without a
    // digit or a part of an address.
    const size_t colon = s.find(U':');
    if (colon != std::u32string::npos && colon <= 6) {
        const std::u32string before = s.substr(0, colon);
        const bool part = std::any_of(before.begin(), before.end(), [](char32_t c) {
            return isDigit(c) ||
                   std::find(kAddressMarks.begin(), kAddressMarks.end(), c) != kAddressMarks.end();
        });
        if (!part) {
            s = s.substr(colon + 1);
        }
    }
    // An address holds no dots or commas between its parts: what looks like one is a speck.
    std::u32string out;
    for (char32_t c : trimmed(s, U".")) {
        if (c != U'.' && c != U',') {
            out.push_back(c);
        }
    }
    return out;
}

// The words of a line written in English, lower case, without the commas and the dots that end
// abbreviations ("Sec.", "Rd.,").
std::vector<std::u32string> englishWords(const std::u32string& s) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : s + U" ") {
        if (c == U' ' || c == U',') {
            while (!word.empty() && word.back() == U'.') {
                word.pop_back();
            }
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word.push_back(lower(c));
        }
    }
    return words;
}

bool anyWordOf(const std::vector<std::u32string>& words,
               std::initializer_list<std::u32string_view> wanted) {
    return std::any_of(words.begin(), words.end(), [&](const std::u32string& w) {
        return std::find(wanted.begin(), wanted.end(), w) != wanted.end();
    });
}

// A street written in English ("10F., No. 5, Sec. 2, Zhongshan N. Rd."): a road word and a number,
// no Chinese, no mail or web address.
bool englishStreetShaped(const std::u32string& s) {
    if (std::any_of(s.begin(), s.end(), isCjk) || s.find_first_of(U"@") != std::u32string::npos ||
        !std::any_of(s.begin(), s.end(), isDigit)) {
        return false;
    }
    const auto words = englishWords(s);
    return anyWordOf(words,
                     {U"rd", U"road", U"st", U"street", U"ave", U"avenue", U"blvd", U"boulevard",
                      U"ln", U"lane", U"aly", U"alley", U"sec", U"section", U"hwy", U"highway"}) &&
           anyWordOf(words, {U"no", U"sec", U"section"});
}

// The place of an English address, on a line of its own under the street ("Zhongshan Dist.,
// Taipei City 104, Taiwan").
bool englishPlaceShaped(const std::u32string& s) {
    if (std::any_of(s.begin(), s.end(), isCjk) || s.find_first_of(U"@:") != std::u32string::npos) {
        return false;
    }
    return anyWordOf(englishWords(s), {U"dist", U"district", U"city", U"county", U"township",
                                       U"taiwan", U"r.o.c", U"roc"});
}

// An English address's label ("Add:", "Address:") left out.
std::u32string withoutEnglishAddressLabel(const std::u32string& s) {
    for (std::u32string_view label : {std::u32string_view(U"address"), std::u32string_view(U"addr"),
                                      std::u32string_view(U"add")}) {
        if (auto pos = findLabel(s, label, 0, std::min(s.size(), label.size() + 2));
            pos && *pos <= 1) {
            return trimmed(s.substr(*pos + label.size()), U":.");
        }
    }
    return trimmed(s);
}

// Taiwan's cities and counties with their districts, townships and county cities (two characters
// each; the few of three, and those of one before 區, are left out: they are not mended).
struct Place {
    std::u32string_view name;       // 台北市, 新竹縣
    std::u32string_view districts;  // two characters each
};
constexpr Place kPlaces[] = {
    {U"台北市", U"中正大同中山松山大安萬華信義士林北投內湖南港文山"},
    {U"新北市",
     U"板橋三重中和永和新莊新店樹林鶯歌三峽淡水汐止瑞芳土城蘆洲五股泰山林口深坑石碇坪林三芝石門"
     U"八里平溪雙溪貢寮金山萬里烏來"},
    {U"桃園市", U"桃園中壢大溪楊梅蘆竹大園龜山八德龍潭平鎮新屋觀音復興"},
    {U"台中市",
     U"北屯西屯南屯太平大里霧峰烏日豐原后里石岡東勢和平新社潭子大雅神岡大肚沙鹿龍井梧棲清水大甲"
     U"外埔大安"},
    {U"台南市",
     U"中西安平安南永康歸仁新化左鎮玉井楠西南化仁德關廟龍崎官田麻豆佳里西港七股將軍學甲北門新營"
     U"後壁白河東山六甲下營柳營鹽水善化大內山上新市安定"},
    {U"高雄市",
     U"楠梓左營鼓山三民鹽埕前金新興苓雅前鎮旗津小港鳳山大寮鳥松林園仁武大樹大社岡山路竹橋頭梓官"
     U"彌陀永安燕巢田寮阿蓮茄萣湖內旗山美濃內門杉林甲仙六龜茂林桃源"},
    {U"基隆市", U"仁愛信義中正中山安樂暖暖七堵"},
    {U"新竹市", U"香山"},
    {U"嘉義市", U""},
    {U"新竹縣", U"竹北竹東新埔關西湖口新豐芎林橫山北埔寶山峨眉尖石五峰"},
    {U"苗栗縣", U"苗栗頭份竹南後龍通霄苑裡卓蘭造橋西湖頭屋公館銅鑼三義大湖獅潭三灣南庄泰安"},
    {U"彰化縣",
     U"彰化員林和美鹿港溪湖二林田中北斗花壇芬園大村永靖伸港線西福興秀水埔心埔鹽大城芳苑竹塘溪州"
     U"社頭二水田尾埤頭"},
    {U"南投縣", U"南投埔里草屯竹山集集名間鹿谷中寮魚池國姓水里信義仁愛"},
    {U"雲林縣",
     U"斗六斗南虎尾西螺土庫北港古坑大埤莿桐林內二崙崙背麥寮東勢褒忠臺西元長四湖口湖水林"},
    {U"嘉義縣", U"太保朴子布袋大林民雄溪口新港六腳東石義竹鹿草水上中埔竹崎梅山番路大埔"},
    {U"屏東縣",
     U"屏東潮州東港恆春萬丹長治麟洛九如里港鹽埔高樹萬巒內埔竹田新埤枋寮新園崁頂林邊南州佳冬琉球"
     U"車城滿州枋山霧台瑪家泰武來義春日獅子牡丹"},
    {U"宜蘭縣", U"宜蘭羅東蘇澳頭城礁溪壯圍員山冬山五結三星大同南澳"},
    {U"花蓮縣", U"花蓮鳳林玉里新城吉安壽豐光復豐濱瑞穗富里秀林萬榮卓溪"},
    {U"台東縣", U"台東成功關山卑南大武東河長濱鹿野池上綠島延平海端達仁金峰蘭嶼"},
    {U"澎湖縣", U"馬公湖西白沙西嶼望安七美"},
    {U"金門縣", U"金城金湖金沙金寧烈嶼烏坵"},
    {U"連江縣", U"南竿北竿莒光東引"},
};

// 臺 is written as often as 台.
char32_t plainTai(char32_t c) {
    return c == U'臺' ? U'台' : c;
}

// How many of the characters differ (the same length assumed).
int differences(std::u32string_view a, std::u32string_view b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += plainTai(a[i]) == plainTai(b[i]) ? 0 : 1;
    }
    return n;
}

bool knownDistrict(std::u32string_view name, const Place* in) {
    for (const Place& p : kPlaces) {
        if (in != nullptr && &p != in) {
            continue;
        }
        for (size_t i = 0; i + 2 <= p.districts.size(); i += 2) {
            if (differences(p.districts.substr(i, 2), name) == 0) {
                return true;
            }
        }
    }
    return false;
}

// The one district of `in` (or, with none there, of anywhere) that `name` differs from in one
// character; empty when there is none or more than one.
std::u32string_view districtLike(std::u32string_view name, const Place* in) {
    std::u32string_view found;
    int count = 0;
    for (const Place& p : kPlaces) {
        if (in != nullptr && &p != in) {
            continue;
        }
        for (size_t i = 0; i + 2 <= p.districts.size(); i += 2) {
            const std::u32string_view d = p.districts.substr(i, 2);
            if (differences(d, name) == 1 && d != found) {
                found = d;
                ++count;
            }
        }
    }
    return count == 1 ? found : std::u32string_view();
}

// Where the Chinese characters of `s` stand.
std::vector<size_t> cjkPositions(const std::u32string& s) {
    std::vector<size_t> at;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isCjk(s[i])) {
            at.push_back(i);
        }
    }
    return at;
}

// Whether a known city or county starts `s` at `at` (臺 for 台 too).
bool placeAt(const std::u32string& s, size_t at) {
    return at + 3 <= s.size() &&
           std::any_of(std::begin(kPlaces), std::end(kPlaces), [&](const Place& p) {
               return differences(p.name, std::u32string_view(s).substr(at, 3)) == 0;
           });
}

// An address without a label the recogniser misread before it: "地址" behind a few misread
// characters of no address ("介各站若全地址新竹縣…"), or two characters of which one is the
// label's (地坦, 地垃, 起址) right before the postcode or a city or county that begins the address.
std::u32string withoutMisreadLabel(const std::u32string& s) {
    const std::u32string compact = withoutBlanks(s);
    for (std::u32string_view label : {std::u32string_view(U"地址"), std::u32string_view(U"住址")}) {
        const size_t pos = compact.find(label);
        if (pos == std::u32string::npos || pos == 0 || pos > 6) {
            continue;
        }
        const bool partBefore =
            std::any_of(compact.begin(), compact.begin() + static_cast<long>(pos), [](char32_t c) {
                return !isCjk(c) || std::find(kAddressMarks.begin(), kAddressMarks.end(), c) !=
                                        kAddressMarks.end();
            });
        if (!partBefore) {
            return trimmed(s.substr(s.find(label[1]) + 1));
        }
    }
    size_t start = 0;
    while (start < s.size() && s[start] == U' ') {
        ++start;
    }
    if (start + 2 < s.size() && isCjk(s[start]) && isCjk(s[start + 1]) &&
        (s[start] == U'地' || s[start] == U'住' || s[start + 1] == U'址')) {
        size_t rest = start + 2;
        while (rest < s.size() && s[rest] == U' ') {
            ++rest;
        }
        size_t digits = rest;
        while (digits < s.size() && isDigit(s[digits])) {
            ++digits;
        }
        const size_t count = digits - rest;
        while (digits < s.size() && s[digits] == U' ') {
            ++digits;
        }
        if (((count == 3 || count == 5) && digits < s.size() && isCjk(s[digits])) ||
            (count == 0 && placeAt(s, rest))) {
            return s.substr(rest);
        }
    }
    return s;
}

// How many of the names at an address's front are none of Taiwan's (after mendAddress): the city
// or county (the first 市 or 縣 after two Chinese characters; a county's own city such as 竹北市
// is one too), and the district or town of two characters after it. A district of one or three
// characters, and an address without a city, are not weighed.
int placeDoubts(const std::u32string& a) {
    size_t k = 2;
    while (k < a.size() &&
           !((a[k] == U'市' || a[k] == U'縣') && isCjk(a[k - 1]) && isCjk(a[k - 2]))) {
        ++k;
    }
    if (k >= a.size()) {
        return 0;
    }
    int doubts = 0;
    if (!placeAt(a, k - 2) && !knownDistrict(std::u32string_view(a).substr(k - 2, 2), nullptr)) {
        ++doubts;
    }
    if (k + 3 < a.size() && isCjk(a[k + 1]) && isCjk(a[k + 2]) &&
        std::u32string_view(U"區鄉鎮市").find(a[k + 3]) != std::u32string_view::npos &&
        !knownDistrict(std::u32string_view(a).substr(k + 1, 2), nullptr)) {
        ++doubts;
    }
    return doubts;
}

// An address's city or county whose 市 or 縣 was misread, set right where a district follows: one
// character for it ("高雄訕板橋區") before a district of Taiwan, or two ("苗栗上除頭份市") before
// one of that county's own. Only a city or county its first two characters name alone, or (新竹,
// 嘉義) the one of the two whose own town follows ("新竹懸竹北市"). A label and a postcode before
// it stay; anything else is left as it is.
std::u32string withCityMended(std::u32string s) {
    const std::vector<size_t> at = cjkPositions(s);
    size_t from = 0;  // the label's characters left out
    if (at.size() >= 2 && (s[at[0]] == U'地' || s[at[0]] == U'住') && s[at[1]] == U'址') {
        from = 2;
    }
    if (at.size() < from + 6) {
        return s;
    }
    auto townAt = [&](size_t k, const Place* in) {
        return k + 2 < at.size() &&
               std::u32string_view(U"區鄉鎮市").find(s[at[k + 2]]) != std::u32string_view::npos &&
               knownDistrict(std::u32string{s[at[k]], s[at[k + 1]]}, in);
    };
    const Place* city = nullptr;
    int named = 0;
    for (const Place& p : kPlaces) {
        if (differences(p.name.substr(0, 2), std::u32string{s[at[from]], s[at[from + 1]]}) == 0) {
            ++named;
            city = city == nullptr || townAt(from + 3, &p) ? &p : city;
        }
    }
    if (named > 1 && !townAt(from + 3, city)) {
        return s;  // 新竹市 or 新竹縣, no town of either to tell
    }
    const char32_t third = s[at[from + 2]];
    if (city == nullptr || third == U'市' || third == U'縣') {
        return s;
    }
    if (townAt(from + 3, nullptr) &&
        !knownDistrict(std::u32string{s[at[from + 1]], third}, nullptr)) {
        s[at[from + 2]] = city->name[2];
    } else if (townAt(from + 4, city)) {
        s[at[from + 2]] = city->name[2];
        s.erase(at[from + 3], 1);
    }
    return s;
}

// A Chinese company name without the blanks the recogniser puts between its characters ("台 豐
// 設計有限公司"); the blank between a Latin brand and the Chinese name stays.
std::u32string withoutBlanksBetweenCjk(const std::u32string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == U' ' && !out.empty() && isCjk(out.back())) {
            size_t next = i;
            while (next < s.size() && s[next] == U' ') {
                ++next;
            }
            if (next < s.size() && isCjk(s[next])) {
                i = next - 1;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// An address as Taiwanese cards write it, without the blanks the recogniser puts between its
// characters and numbers ("新竹市 東區光復路二 段 192 號 15 樓" → "新竹市東區光復路二段192號15樓").
// Blanks between Latin words stay ("No. 5, Sec. 2"), and so does the one after a postcode that
// starts the address.
std::u32string withoutBlanksInside(const std::u32string& s) {
    std::u32string out;
    size_t postcodeEnd = 0;
    while (postcodeEnd < s.size() && isDigit(s[postcodeEnd])) {
        ++postcodeEnd;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == U' ' && i > postcodeEnd && !out.empty()) {
            size_t next = i;
            while (next < s.size() && s[next] == U' ') {
                ++next;
            }
            const char32_t before = out.back();
            const char32_t after = next < s.size() ? s[next] : U' ';
            const bool cjkBeside = isCjk(before) || isCjk(after);
            const bool joinable =
                (isCjk(before) || isDigit(before)) && (isCjk(after) || isDigit(after));
            if (cjkBeside && joinable) {
                i = next - 1;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool knownCity(std::u32string_view name) {
    return std::any_of(std::begin(kPlaces), std::end(kPlaces),
                       [&](const Place& p) { return differences(p.name, name) == 0; });
}

// An address with its place names mended where the recogniser misread one character: a city or
// county that differs from one of the 22 in one character of its name (花夢縣 → 花蓮縣), and
// the two-character district or town after it that differs in one character from one of that
// city's (高雄市華雅區 → 苓雅區) or is one of them the other way round (雲林縣六斗市 → 斗六),
// or, when the city has none like it, differs in one from the one such place anywhere in Taiwan. A
// section of a road whose 段 was misread ("民生路一自 26號") is mended too. Blanks stay where they
// are.
std::u32string mendAddress(std::u32string s) {
    s = withoutMisreadLabel(s);
    const std::vector<size_t> at = cjkPositions(s);  // blanks and digits left out
    // The city or county: the first 市 or 縣 after two Chinese characters.
    const Place* city = nullptr;
    size_t k = 2;
    for (; k < at.size(); ++k) {
        if ((s[at[k]] == U'市' || s[at[k]] == U'縣') && at[k - 2] + 4 > at[k]) {
            break;
        }
    }
    // A city or county that lost its first character at the start (蘭縣羅東鎮): the one whose
    // name ends so and that holds the district or town after it.
    if (k == at.size() && at.size() >= 5 && (s[at[1]] == U'市' || s[at[1]] == U'縣') &&
        at[1] == at[0] + 1 &&
        std::u32string_view(U"區鄉鎮市").find(s[at[4]]) != std::u32string_view::npos) {
        const std::u32string district{s[at[2]], s[at[3]]};
        const Place* owner = nullptr;
        int count = 0;
        for (const Place& p : kPlaces) {
            if (plainTai(p.name[1]) == plainTai(s[at[0]]) && p.name[2] == s[at[1]] &&
                knownDistrict(district, &p)) {
                owner = &p;
                ++count;
            }
        }
        if (count == 1) {
            s.insert(at[0], 1, owner->name[0]);
            return mendAddress(s);
        }
    }
    // A speck read as a character before a city or county that starts the address (after its
    // postcode): "300 人台南市".
    if (k == 3 && k < at.size() &&
        std::all_of(s.begin(), s.begin() + static_cast<long>(at[0]),
                    [](char32_t c) { return isDigit(c) || c == U' '; })) {
        if (knownCity(std::u32string{s[at[1]], s[at[2]], s[at[3]]})) {
            s.erase(at[0], 1);
            return mendAddress(s);
        }
    }
    // Characters of another line before the postcode ("志明300南投縣", a name's column beside
    // the address's): a postcode of three or five digits between them and a city go with them.
    if (at.size() >= 4 && at[0] == 0) {
        size_t digits = at[0];
        while (digits < s.size() && !isDigit(s[digits])) {
            ++digits;
        }
        size_t end = digits;
        while (end < s.size() && isDigit(s[end])) {
            ++end;
        }
        size_t city = end;
        while (city < s.size() && s[city] == U' ') {
            ++city;
        }
        const bool before = std::all_of(s.begin(), s.begin() + static_cast<long>(digits),
                                        [](char32_t c) { return isCjk(c) || c == U' '; });
        if (digits > 0 && digits <= 4 && before && (end - digits == 3 || end - digits == 5) &&
            city + 3 <= s.size() && knownCity(s.substr(city, 3))) {
            s.erase(0, digits);
            return mendAddress(s);
        }
    }
    // A speck read as a character inside the city's name ("台上北市").
    if (k >= 3 && k < at.size() && at[k] == at[k - 3] + 3 &&
        knownCity(std::u32string{s[at[k - 3]], s[at[k - 1]], s[at[k]]}) &&
        !knownCity(std::u32string{s[at[k - 2]], s[at[k - 1]], s[at[k]]})) {
        s.erase(at[k - 2], 1);
        return mendAddress(s);
    }
    if (k < at.size()) {
        const std::u32string name{s[at[k - 2]], s[at[k - 1]], s[at[k]]};
        const Place* like = nullptr;
        int count = 0;
        for (const Place& p : kPlaces) {
            const int d = differences(p.name, name);
            if (d == 0) {
                city = &p;
                break;
            }
            if (d == 1 && p.name[2] == name[2]) {
                like = &p;
                ++count;
            }
        }
        // A county's own city (竹北市) is no misread city, unless a district of the city it is
        // like follows (林園市八德區: 桃園市).
        const bool districtOfLike =
            count == 1 && k + 3 < at.size() && at[k + 3] == at[k + 1] + 2 &&
            std::u32string_view(U"區鄉鎮市").find(s[at[k + 3]]) != std::u32string_view::npos &&
            knownDistrict(std::u32string{s[at[k + 1]], s[at[k + 2]]}, like);
        if (city == nullptr && count == 1 &&
            (!knownDistrict(name.substr(0, 2), nullptr) || districtOfLike)) {
            city = like;
            s[at[k - 2]] = s[at[k - 2]] == U'臺' ? U'臺' : city->name[0];
            s[at[k - 1]] = city->name[1];
        }
        // The district or town: two characters and 區, 鄉, 鎮 or 市.
        const size_t d = k + 1;
        // A speck read as a character between the city and its district ("台南市人苓雅區").
        if (city != nullptr && d + 3 < at.size() && at[d + 3] == at[d] + 3 &&
            std::u32string_view(U"區鄉鎮市").find(s[at[d + 3]]) != std::u32string_view::npos &&
            knownDistrict(std::u32string{s[at[d + 1]], s[at[d + 2]]}, nullptr) &&
            !knownDistrict(std::u32string{s[at[d]], s[at[d + 1]]}, nullptr)) {
            s.erase(at[d], 1);
            return mendAddress(s);
        }
        // A district that lost its first character ("桃園市山區"): the one of the city's that
        // ends so (no district of one character is named so but for its quarter, 東區).
        if (city != nullptr && d + 1 < at.size() && at[d + 1] == at[d] + 1 &&
            s[at[d + 1]] == U'區' &&
            std::u32string_view(U"東西南北中").find(s[at[d]]) == std::u32string_view::npos) {
            char32_t first = 0;
            int count = 0;
            for (size_t i = 0; i + 2 <= city->districts.size(); i += 2) {
                if (city->districts[i + 1] == s[at[d]]) {
                    first = city->districts[i];
                    ++count;
                }
            }
            if (count == 1) {
                s.insert(at[d], 1, first);
                return mendAddress(s);
            }
        }
        if (city != nullptr && d + 2 < at.size() &&
            std::u32string_view(U"區鄉鎮市").find(s[at[d + 2]]) != std::u32string_view::npos) {
            const std::u32string district{s[at[d]], s[at[d + 1]]};
            if (!knownDistrict(district, nullptr)) {
                bool likeInCity = false;
                std::u32string_view swapped;  // its two characters the other way round (六斗)
                for (size_t i = 0; i + 2 <= city->districts.size(); i += 2) {
                    const std::u32string_view d2 = city->districts.substr(i, 2);
                    likeInCity = likeInCity || differences(d2, district) == 1;
                    if (d2[0] == district[1] && d2[1] == district[0]) {
                        swapped = d2;
                    }
                }
                const std::u32string_view mended =
                    likeInCity || swapped.empty()
                        ? districtLike(district, likeInCity ? city : nullptr)
                        : swapped;
                if (!mended.empty()) {
                    s[at[d]] = mended[0];
                    s[at[d + 1]] = mended[1];
                }
            }
        }
    }
    // A road's section: 路 or 街, a numeral, then a character that is no part of an address
    // before the house number or lane.
    constexpr std::u32string_view kNumerals = U"一二三四五六七八九十";
    for (size_t i = 0; i + 2 < at.size(); ++i) {
        const char32_t road = s[at[i]];
        const size_t x = at[i + 2];
        if ((road != U'路' && road != U'街' && road != U'道') ||
            kNumerals.find(s[at[i + 1]]) == std::u32string_view::npos ||
            std::u32string_view(U"段巷弄號樓之路街").find(s[x]) != std::u32string_view::npos ||
            kNumerals.find(s[x]) != std::u32string_view::npos) {
            continue;
        }
        size_t after = x + 1;
        while (after < s.size() && s[after] == U' ') {
            ++after;
        }
        if (after < s.size() && (isDigit(s[after]) || s[after] == U'巷' || s[after] == U'號')) {
            s[x] = U'段';
        }
    }
    // A house number's 號 misread ("107巷113就"): an address without 號 that ends in a number and
    // a character that is no unit of one.
    if (s.find(U'號') == std::u32string::npos && at.size() >= 4) {
        size_t end = s.size();
        while (end > 0 && s[end - 1] == U' ') {
            --end;
        }
        if (end >= 2 && isCjk(s[end - 1]) && isDigit(s[end - 2]) &&
            std::u32string_view(U"樓室之弄巷段區鄉鎮市縣路街道").find(s[end - 1]) ==
                std::u32string_view::npos) {
            s[end - 1] = U'號';
        }
    }
    // A floor's 樓 lost at the end ("167之3號14"): a number of one or two digits after the house
    // number and nothing after it.
    {
        size_t end = s.size();
        while (end > 0 && s[end - 1] == U' ') {
            --end;
        }
        size_t digits = end;
        while (digits > 0 && isDigit(s[digits - 1])) {
            --digits;
        }
        size_t mark = digits;
        while (mark > 0 && s[mark - 1] == U' ') {
            --mark;
        }
        if (end - digits >= 1 && end - digits <= 2 && s[digits] != U'0' && mark > 0 &&
            s[mark - 1] == U'號') {
            s.insert(end, 1, U'樓');
        }
    }
    // An alley's 弄 misread ("168巷5十186號", "37巷20三49之4號"): between a lane's number and a
    // house number nothing but 弄 stands.
    auto skipBlanks = [&s](size_t i) {
        while (i < s.size() && s[i] == U' ') {
            ++i;
        }
        return i;
    };
    auto skipDigits = [&s](size_t i) {
        const size_t from = i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        return i > from ? i : std::u32string::npos;
    };
    for (size_t lane = s.find(U'巷'); lane != std::u32string::npos;
         lane = s.find(U'巷', lane + 1)) {
        const size_t first = skipDigits(skipBlanks(lane + 1));
        if (first == std::u32string::npos) {
            continue;
        }
        const size_t x = skipBlanks(first);
        if (x >= s.size() || !isCjk(s[x]) ||
            std::u32string_view(U"弄號樓之巷段").find(s[x]) != std::u32string_view::npos) {
            continue;
        }
        const size_t second = skipDigits(skipBlanks(x + 1));
        if (second == std::u32string::npos) {
            continue;
        }
        const size_t unit = skipBlanks(second);
        if (unit < s.size() && (s[unit] == U'號' || s[unit] == U'之')) {
            s[x] = U'弄';
        }
    }
    // A dash after the floor or the house number that ends the address ("42號3樓一": the rule
    // under a column, or a speck, read as 一): no address ends in one.
    while (s.size() >= 2 && (s.back() == U'一' || s.back() == U'-' || s.back() == U' ') &&
           std::u32string_view(U"號樓 一-").find(s[s.size() - 2]) != std::u32string_view::npos &&
           s.find_last_of(U"號樓") != std::u32string::npos) {
        s.pop_back();
    }
    return s;
}

constexpr std::array<std::u32string_view, 8> kCompanyForms = {
    U"股份有限公司", U"有限公司", U"公司", U"商行", U"企業社", U"工作室", U"實業社", U"事務所"};

// Specks after the last word ("永盛有限公司 =", "... 」"): signs, no letter, digit or character.
std::u32string withoutTrailingSpecks(std::u32string s) {
    while (!s.empty() && (s.back() == U' ' || (!isCjk(s.back()) && !isLatin(s.back()) &&
                                               !isDigit(s.back()) && s.back() != U')'))) {
        s.pop_back();
    }
    return s;
}

bool chineseCompany(const std::u32string& s) {
    std::u32string compact = withoutTrailingSpecks(withoutBlanks(s));
    for (std::u32string_view form : kCompanyForms) {
        if (compact.size() > form.size() &&
            compact.compare(compact.size() - form.size(), form.size(), form) == 0) {
            return true;
        }
    }
    return false;
}

bool latinCompany(const std::u32string& s) {
    std::u32string low;
    for (char32_t c : s) {
        low.push_back(lower(c));
    }
    for (std::u32string_view form :
         {std::u32string_view(U"co., ltd"), std::u32string_view(U"co.,ltd"),
          std::u32string_view(U"co. ltd"), std::u32string_view(U" ltd"),
          std::u32string_view(U" inc"), std::u32string_view(U" corp"),
          std::u32string_view(U" limited"), std::u32string_view(U" company")}) {
        if (contains(low, form)) {
            return true;
        }
    }
    return false;
}

// A Chinese company line without what a logo in front of it was read as: up to four characters
// before the first Chinese one, or one boxy Chinese character standing apart.
std::u32string withoutMark(std::u32string s) {
    const auto first = std::find_if(s.begin(), s.end(), isCjk);
    const size_t at = static_cast<size_t>(first - s.begin());
    // A short mark, or a longer scrap with signs in it ("gm, B,"): no brand is written so.
    const std::u32string mark = withoutBlanks(s.substr(0, at));
    const bool signs = std::any_of(mark.begin(), mark.end(),
                                   [](char32_t c) { return !isLatin(c) && !isDigit(c); });
    if (at > 0 && (mark.size() <= 4 || (signs && mark.size() <= 10))) {
        s = s.substr(at);
    }
    // A logo read as a character and a sign ("人 ) 信義印刷企業社", "點 」 大同建設"): no
    // company's name has a sign after its first character. (Two characters before the sign may
    // be a logo and the name's first character: "回立 ) 達實業".)
    {
        size_t i = 0;
        while (i < s.size() && i < 2 && isCjk(s[i])) {
            ++i;
        }
        const size_t chinese = i;
        while (i < s.size() && s[i] == U' ') {
            ++i;
        }
        const size_t signsFrom = i;
        constexpr std::u32string_view kOpening = U"(（「『【〔《〈<[{";
        bool opens = false;
        while (i < s.size() && s[i] != U' ' && !isCjk(s[i]) && !isLatin(s[i]) && !isDigit(s[i])) {
            opens = opens || kOpening.find(s[i]) != std::u32string_view::npos;
            ++i;
        }
        // The signs stand alone, and open nothing the name goes on in ("大同 (台灣) 建設").
        const bool alone = i == s.size() || s[i] == U' ';
        const std::u32string rest = trimmed(s.substr(i));
        if (chinese == 1 && i > signsFrom && alone && !opens && !rest.empty() &&
            isCjk(rest.front()) && chineseCompany(rest)) {
            s = rest;
        }
    }
    // A square or round logo read as a boxy character, standing apart.
    constexpr std::u32string_view kBoxy = U"回口囗圖目日田国國一〇同思回門";
    if (s.size() > 2 && kBoxy.find(s[0]) != std::u32string_view::npos && s[1] == U' ') {
        s = trimmed(s.substr(2));
    }
    // A square logo read as 回 or 囗 even without a gap: neither starts a company's name.
    if (s.size() > 2 && (s[0] == U'回' || s[0] == U'囗') && chineseCompany(s.substr(1))) {
        s = trimmed(s.substr(1));
    }
    return withoutTrailingSpecks(s);
}

// Title words, the longer before the shorter they hold.
constexpr std::u32string_view kTitleWords[] = {
    U"副董事長", U"董事長", U"副總經理", U"總經理", U"執行長", U"副總裁", U"總裁",  U"特別助理",
    U"特助",     U"董事",   U"監事",     U"副總",   U"協理",   U"襄理",   U"副理",  U"經理",
    U"課長",     U"科長",   U"股長",     U"主任",   U"專員",   U"專案",   U"業務",  U"工程師",
    U"設計師",   U"會計師", U"建築師",   U"會計",   U"助理",   U"處長",   U"廠長",  U"店長",
    U"總監",     U"顧問",   U"律師",     U"負責人", U"秘書",   U"主管",   U"組長",  U"部長",
    U"代表",     U"老闆",   U"技師",     U"行銷",   U"研發",   U"企劃",   U"採購",  U"客服",
    U"資深",     U"高級",   U"財務",     U"行政",   U"技術",   U"營業",   U"醫師",  U"教授",
    U"講師",     U"社長",   U"所長",     U"院長",   U"理事長", U"總幹事", U"督導",  U"研究員",
    U"主編",     U"編輯",   U"創辦人",   U"合夥人", U"執行",   U"副",     U"業務員"};

// English words that make a line a title (compared in lower case, as whole words).
constexpr std::u32string_view kEnglishTitleWords[] = {
    U"manager",     U"director",   U"engineer",
    U"sales",       U"president",  U"ceo",
    U"cfo",         U"cto",        U"coo",
    U"chairman",    U"chairwoman", U"assistant",
    U"specialist",  U"designer",   U"consultant",
    U"accountant",  U"supervisor", U"representative",
    U"vice",        U"general",    U"project",
    U"marketing",   U"senior",     U"officer",
    U"executive",   U"deputy",     U"chief",
    U"head",        U"owner",      U"founder",
    U"partner",     U"secretary",  U"administrator",
    U"coordinator", U"architect",  U"analyst",
    U"developer",   U"researcher", U"technician",
    U"lawyer",      U"attorney",   U"associate",
    U"special",     U"team",       U"leader",
    U"product",     U"business",   U"account",
    U"r&d",         U"purchasing", U"principal",
    U"agent",       U"adviser",    U"advisor"};

// Where the first title word starts, or npos.
size_t firstTitleWord(const std::u32string& s) {
    size_t first = std::u32string::npos;
    for (std::u32string_view w : kTitleWords) {
        if (w.size() == 1) {
            continue;  // 副 only counts inside a longer title
        }
        first = std::min(first, s.find(w));
    }
    return first;
}

bool allCjk(const std::u32string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isCjk);
}

// The Latin words of a text, in lower case.
std::vector<std::u32string> latinWords(const std::u32string& s) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : s) {
        if (isLatin(c) || c == U'-' || c == U'\'' || c == U'&' || c == U'.') {
            word.push_back(lower(c));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

bool englishTitleWord(const std::u32string& word) {
    std::u32string w = trimmed(word, U".-");
    for (std::u32string_view t : kEnglishTitleWords) {
        if (w == t) {
            return true;
        }
    }
    return false;
}

// A romanised or English personal name: two or three Latin words of letters (and hyphens), each
// starting with a capital, none of them a title word ("Wen-Hsiung Chen", "David Lin", "CHEN
// Wen-Hsiung"), or two of them run together ("Ta-MingLo").
bool romanisedName(const std::u32string& s) {
    std::vector<std::u32string> words;
    std::u32string word;
    for (char32_t c : s) {
        if (c == U' ') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    // One word of two names run together by the recogniser: a hyphen and two capitals or more
    // ("Ta-MingLo"), or two words of a capital and small letters ("AmyWang").
    const auto capital = [](char32_t c) { return c >= U'A' && c <= U'Z'; };
    const auto small = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    const auto twoWords = [&](const std::u32string& w) {
        const auto second = std::find_if(w.begin() + 1, w.end(), capital);
        return w.size() >= 4 && capital(w[0]) && second != w.end() && second - w.begin() >= 2 &&
               w.end() - second >= 2 && std::all_of(w.begin() + 1, second, small) &&
               std::all_of(second + 1, w.end(), small);
    };
    const bool runTogether =
        words.size() == 1 && ((words[0].find(U'-') != std::u32string::npos &&
                               std::count_if(words[0].begin(), words[0].end(), capital) >= 2) ||
                              twoWords(words[0]));
    if ((words.size() < 2 && !runTogether) || words.size() > 3) {
        return false;
    }
    for (const std::u32string& w : words) {
        // A capital the recogniser read small where both have one shape ("shu-Fen Liu").
        const bool capitalShape =
            std::u32string_view(U"cosuvwxz").find(w[0]) != std::u32string_view::npos;
        if (w.size() < 2 || !(capital(w[0]) || capitalShape) ||
            englishTitleWord(latinWords(w)[0])) {
            return false;
        }
        for (char32_t c : w) {
            if (!isLatin(c) && c != U'-') {
                return false;
            }
        }
    }
    return true;
}

// Common surnames in Taiwan (the two-character ones first).
constexpr std::u32string_view kCompoundSurnames[] = {U"歐陽", U"司馬", U"諸葛", U"上官",
                                                     U"張簡", U"范姜", U"東方", U"皇甫"};
constexpr std::u32string_view kSurnames =
    U"陳林黃張李王吳劉蔡楊許鄭謝郭洪曾邱廖賴周徐蘇葉莊呂江何蕭羅高潘簡朱鍾游彭詹施胡沈余盧梁"
    U"趙顏柯翁魏孫戴范方宋鄧杜傅侯曹溫薛丁馬蔣唐卓藍馮姚石董紀歐程連古汪湯姜田康鄒白涂尤巫韓"
    U"龔嚴袁鐘黎金阮陸倪夏童邵柳錢伍秦易俞殷甘毛賀";

bool knownSurname(const std::u32string& name) {
    for (std::u32string_view compound : kCompoundSurnames) {
        if (name.compare(0, compound.size(), compound) == 0) {
            return true;
        }
    }
    return !name.empty() && kSurnames.find(name[0]) != std::u32string_view::npos;
}

// Characters common in Taiwanese given names (a surname's character may stand there too).
constexpr std::u32string_view kGivenNameCharacters =
    U"淑美惠玲芳雅婷怡君佩珊欣慧娟秀麗芬敏琪萍華如宜靜貞真瑩潔蓉珍玉鳳英蘭梅霞燕琳瑜萱涵妤庭筠瑄"
    U"穎彤晴柔琦璇嘉佳馨文心思詩儀茹菁薇純蕙櫻嫻姿韻彩雯盈錦月秋春蓮素碧翠鈺綺郁亭姍媛婉婕妍娜琬"
    U"瑋瑤瑾璟琇珮琴瑟菱芸芷若蘋薰苓茵姵妮婗嫣媚娥姣婧志明偉豪家宏建俊傑國正忠信義榮昌輝德賢民勝"
    U"仁智永龍成誠強祥安平和中政順興達雄凱翔宇軒廷睿哲彥恩承冠宗翰柏博毅竣鈞銘鴻振崇煌耀光亮彬斌"
    U"峰聖世育錫源泰欽銓維仲伯昇新清進發福財金坤元天啟修峻晉書彰浩洋海澤群倫瑞傳寬士慶應璋奕宥辰"
    U"皓子品立弘威武雲漢俞益鵬裕豐富貴勳勛鎮鋒錚鑫駿騰麟逸遠道雨霖霆耿聰穆秉程紹經緯翊耕聲胤致舜"
    U"良茂萬蔚銳璿佑佐俐倩健勇南厚友培基堅壽奇好妙孟學宸定宣容寧寶尚崑川帆年廣恆慈揚敬旭昀昊昕昭"
    U"晨景暉曉朝木本杰松林桂楷樂權水治泓津洲淳渝湘溫潤澄瀚炎煒照熙燦然玄珠理琛瑛瑢生男盛直相石碩"
    U"祐祖禎章端竹筱精紀紋綸羽航芝苑茗莉菊蓁藝虹衡言詠誼謙超鐘長青靖韋韓頌飛香鳴大小";

// Words that are labels or places, never a name.
bool notAName(const std::u32string& s) {
    for (std::u32string_view w :
         {std::u32string_view(U"電話"), std::u32string_view(U"傳真"), std::u32string_view(U"地址"),
          std::u32string_view(U"手機"), std::u32string_view(U"網址"), std::u32string_view(U"編號"),
          std::u32string_view(U"公司"), std::u32string_view(U"專線"), std::u32string_view(U"服務"),
          std::u32string_view(U"總機"), std::u32string_view(U"信箱"),
          std::u32string_view(U"行動")}) {
        if (contains(s, w)) {
            return true;
        }
    }
    return false;
}

struct Work {
    std::u32string text;
    const Line* line;
    bool claimed = false;
};

Field field(const std::u32string& text, const Line& line) {
    return Field{encodeUtf8(trimmed(text)), line.confidence};
}

// A line read as a person: the Chinese name, the title words around it, and whether a
// romanised name stands in the same line.
struct PersonReading {
    std::u32string name, title;
    bool romanised = false;
};

// A line without the single Latin letters standing alone between its Chinese characters ("徐 N
// 華") or a lone 1 against one of them, and without a last word of one or two characters with a
// sign in it after them ("王靜 $0"): specks the recogniser read as letters, never part of a name.
std::u32string withoutStrayLetters(std::u32string s) {
    const size_t blank = s.rfind(U' ');
    if (blank != std::u32string::npos && s.size() - blank - 1 <= 2 && blank > 0 &&
        isCjk(s[blank - 1])) {
        const std::u32string last = s.substr(blank + 1);
        if (std::any_of(last.begin(), last.end(), [](char32_t c) {
                return !isCjk(c) && !isLatin(c) && !isDigit(c) && c != U'-' && c != U'.';
            })) {
            s = trimmed(s.substr(0, blank));
        }
    }
    std::u32string out;
    const auto digits = std::count_if(s.begin(), s.end(), isDigit);
    for (size_t i = 0; i < s.size(); ++i) {
        const bool alone = isLatin(s[i]) && (i == 0 || s[i - 1] == U' ') &&
                           (i + 1 == s.size() || s[i + 1] == U' ');
        // A stroke read as the line's only digit, against a Chinese character ("謝雅業務1 代表").
        const bool stroke = s[i] == U'1' && digits == 1 &&
                            ((i > 0 && isCjk(s[i - 1])) || (i + 1 < s.size() && isCjk(s[i + 1])));
        const bool between = std::any_of(s.begin(), s.begin() + static_cast<long>(i), isCjk) &&
                             std::any_of(s.begin() + static_cast<long>(i), s.end(), isCjk);
        if (!((alone || stroke) && between)) {
            out.push_back(s[i]);
        }
    }
    return out;
}

// A name in large type with its small title beside it misread ("陳家豪 8 理", "高家豪 HIER"):
// a first word of two or three Chinese characters starting with a common surname, and after it a
// scrap of at most four characters that is no number, mail address or label.
std::optional<PersonReading> nameBesideAScrap(const std::u32string& line) {
    const std::u32string text = trimmed(line);
    const size_t blank = text.find(U' ');
    if (blank == std::u32string::npos) {
        return std::nullopt;
    }
    const std::u32string name = text.substr(0, blank);
    const std::u32string rest = trimmed(text.substr(blank + 1));
    size_t visible = 0, digits = 0;
    for (char32_t c : rest) {
        visible += c != U' ' ? 1 : 0;
        digits += isDigit(c) ? 1 : 0;
        if (c == U'@' || c == U':' || c == U'：') {
            return std::nullopt;
        }
    }
    if (name.size() < 2 || name.size() > 3 || !allCjk(name) || !knownSurname(name) ||
        notAName(name) || firstTitleWord(name) != std::u32string::npos || visible == 0 ||
        visible > 4 || digits > 2) {
        return std::nullopt;
    }
    PersonReading p;
    p.name = name;
    return p;
}

std::optional<PersonReading> readPersonAsRead(const std::u32string& line) {
    const std::u32string text = withoutStrayLetters(line);
    if (notAName(text)) {
        return std::nullopt;
    }
    for (char32_t c : text) {
        if (isDigit(c) || c == U'@' || c == U':') {
            return std::nullopt;
        }
    }
    // The Chinese and the Latin parts apart.
    std::u32string chinese, latin;
    for (char32_t c : text) {
        if (isCjk(c)) {
            chinese.push_back(c);
        } else if (isLatin(c) || c == U'-' || c == U' ' || c == U'.' || c == U'&' || c == U'\'') {
            latin.push_back(c);
        }
    }
    latin = trimmed(latin, U".-");
    PersonReading p;
    if (!latin.empty()) {
        if (romanisedName(latin)) {
            p.romanised = true;
        } else {
            // Latin text that is not a name: a title in English, or something else.
            bool title = false;
            for (const std::u32string& w : latinWords(latin)) {
                title = title || englishTitleWord(w);
            }
            if (!title) {
                return std::nullopt;
            }
            p.title = latin;
        }
    }
    // Title words before or after the name ("經理 張美玲", "王大明業務經理").
    const size_t t = firstTitleWord(chinese);
    if (t == std::u32string::npos) {
        p.name = chinese;
    } else if (t == 0) {
        // The title first: the name is the last part of the line standing apart by a blank.
        std::u32string lastPart;
        for (char32_t c : text) {
            if (c == U' ') {
                lastPart.clear();
            } else if (isCjk(c)) {
                lastPart.push_back(c);
            }
        }
        if (lastPart.size() == chinese.size() || firstTitleWord(lastPart) != std::u32string::npos) {
            return std::nullopt;
        }
        p.name = lastPart;
        p.title = chinese.substr(0, chinese.size() - lastPart.size()) +
                  (p.title.empty() ? U"" : U" " + p.title);
    } else {
        p.name = chinese.substr(0, t);
        p.title = chinese.substr(t) + (p.title.empty() ? U"" : U" " + p.title);
    }
    if (p.name.size() < 2 || p.name.size() > 4 || !allCjk(p.name)) {
        return std::nullopt;
    }
    return p;
}

// A line read as a person: as it stands, else a name beside a scrap of its title.
// Characters the recogniser reads for a common surname, by shape: 曾 as 會, a surname whose 阝
// was lost or taken for a stroke (郭 as 享 or 部, 邱 as 丘, 印 or 乞, 鄧 as 登), 趙 as 趟, 周 with
// a stroke beside it as 週. None of them is a common surname itself.
constexpr std::pair<char32_t, char32_t> kSurnamesMisread[] = {
    {U'會', U'曾'}, {U'享', U'郭'}, {U'部', U'郭'}, {U'丘', U'邱'}, {U'印', U'邱'},
    {U'乞', U'邱'}, {U'登', U'鄧'}, {U'趟', U'趙'}, {U'週', U'周'}};

// A name whose first character is one the recogniser reads for a common surname, and whose
// other characters are common in names: that surname.
void mendSurname(std::u32string& name) {
    if (name.size() < 2 || name.size() > 3 || knownSurname(name)) {
        return;
    }
    for (size_t i = 1; i < name.size(); ++i) {
        if (kGivenNameCharacters.find(name[i]) == std::u32string_view::npos &&
            kSurnames.find(name[i]) == std::u32string_view::npos) {
            return;
        }
    }
    for (const auto& [read, surname] : kSurnamesMisread) {
        if (name[0] == read) {
            name[0] = surname;
            return;
        }
    }
}

std::optional<PersonReading> readPerson(const std::u32string& line) {
    std::optional<PersonReading> p = readPersonAsRead(line);
    if (!p) {
        p = nameBesideAScrap(line);
    }
    if (p) {
        mendSurname(p->name);
    }
    return p;
}

// The title of a line that holds title words only (Chinese, English or both): its Chinese part
// when it has one.
std::optional<std::u32string> titleOnly(const std::u32string& text) {
    std::u32string chinese;
    bool english = false;
    for (char32_t c : text) {
        if (isCjk(c)) {
            chinese.push_back(c);
        } else if (isDigit(c) || c == U'@' || c == U':') {
            return std::nullopt;
        }
    }
    for (const std::u32string& w : latinWords(text)) {
        if (!englishTitleWord(w) && w != U"of" && w != U"and" && w != U"&") {
            return std::nullopt;
        }
        english = true;
    }
    if (!chinese.empty()) {
        // Made of title words, with a few characters between them (業務部經理).
        std::u32string rest = chinese;
        for (std::u32string_view w : kTitleWords) {
            size_t at;
            while ((at = rest.find(w)) != std::u32string::npos) {
                rest.erase(at, w.size());
            }
        }
        if (firstTitleWord(chinese) == std::u32string::npos || rest.size() > 2 ||
            chinese.size() > 10) {
            return std::nullopt;
        }
        return chinese;
    }
    if (english) {
        return trimmed(text);
    }
    return std::nullopt;
}

int middle(const Line& l) {
    return l.y + l.height / 2;
}

// Whether line b stands beside line a: on the same row, or right above or below it.
bool beside(const Line& a, const Line& b) {
    const int h = std::max(a.height, b.height);
    if (std::abs(middle(a) - middle(b)) <= h / 2) {
        return true;
    }
    const bool overlapX = a.x < b.x + b.width && b.x < a.x + a.width;
    const int gap = std::max(b.y - (a.y + a.height), a.y - (b.y + b.height));
    return overlapX && gap <= h;
}

}  // namespace

namespace {

// The fit of the name in front of `text` (after a romanised name, if one stands first); `name`,
// `rest` (what follows the name) and `lead` (the romanised name) when there is one.
NameFit fitName(const std::u32string& text, std::u32string* name = nullptr,
                std::u32string* rest = nullptr, std::u32string* lead = nullptr) {
    NameFit fit;
    // A number, a mail address or a label's colon; a digit or two may be a misread character.
    if (std::count_if(text.begin(), text.end(), isDigit) >= 3 ||
        std::any_of(text.begin(), text.end(),
                    [](char32_t c) { return c == U'@' || c == U':' || c == U'：'; })) {
        fit.score = NameFit::kNoName;
        return fit;
    }
    const std::u32string all = withoutBlanks(text);
    for (std::u32string_view w : {std::u32string_view(U"公司"), std::u32string_view(U"企業"),
                                  std::u32string_view(U"工作室"), std::u32string_view(U"商行"),
                                  std::u32string_view(U"事務所"), std::u32string_view(U"實業")}) {
        if (contains(all, w)) {
            fit.score = NameFit::kNoName;
            return fit;
        }
    }
    if (notAName(all)) {
        fit.score = NameFit::kNoName;
        return fit;
    }
    // The first run of Chinese, blanks inside it kept: a blank may end the name.
    const std::u32string plain = withoutStrayLetters(trimmed(text));
    // A romanised name may stand first ("Vivian Chu 朱大明"): the Chinese after it.
    size_t start = 0, letters = 0;
    while (start < plain.size() && (isLatin(plain[start]) || plain[start] == U'-' ||
                                    plain[start] == U'.' || plain[start] == U' ')) {
        letters += isLatin(plain[start]) ? 1 : 0;
        ++start;
    }
    if (letters < 2) {
        start = 0;
    }
    size_t end = start;
    while (end < plain.size() && (isCjk(plain[end]) || plain[end] == U' ')) {
        ++end;
    }
    std::u32string chinese;
    std::vector<size_t> blanksAfter;  // count of characters before each blank
    for (size_t i = start; i < end; ++i) {
        if (plain[i] == U' ') {
            blanksAfter.push_back(chinese.size());
        } else {
            chinese.push_back(plain[i]);
        }
    }
    size_t length = firstTitleWord(chinese);
    if (length == 0) {
        // Title words first: a title alone, or one before a name; after letters, those may be
        // the name misread ("REE 董事長").
        fit.score = start == 0 ? NameFit::kNoName : NameFit::kNoNameInFront;
        return fit;
    }
    length = std::min(length, chinese.size());
    // A name beside something misread after a blank ("高淑分 執行", "蔡欣怡 行久專員"): the
    // part before it.
    if (length > 4 || (length == 4 && !knownSurname(chinese.substr(0, 2)))) {
        for (size_t b : blanksAfter) {
            if (b >= 2 && b <= 3) {
                length = b;
                break;
            }
        }
    }
    if (length < 2 || length > 4 || (length == 4 && !knownSurname(chinese.substr(0, 2)))) {
        fit.score = NameFit::kNoNameInFront;
        return fit;
    }
    const std::u32string front = chinese.substr(0, length);
    if (name != nullptr && rest != nullptr) {
        *name = front;
        size_t after = start;
        for (size_t seen = 0; after < plain.size() && seen < length; ++after) {
            seen += isCjk(plain[after]) ? 1 : 0;
        }
        *rest = trimmed(plain.substr(after));
        if (lead != nullptr) {
            *lead = trimmed(plain.substr(0, start));
        }
    }
    size_t given = 1;
    fit.score = 0;
    fit.sure = true;
    for (std::u32string_view compound : kCompoundSurnames) {
        if (front.compare(0, compound.size(), compound) == 0) {
            given = compound.size();
        }
    }
    if (given == 2 || kSurnames.find(front[0]) != std::u32string_view::npos) {
        fit.score += 2;
    } else {
        fit.score -= 1;
        fit.sure = false;
    }
    for (size_t i = given; i < front.size(); ++i) {
        if (kGivenNameCharacters.find(front[i]) != std::u32string_view::npos ||
            kSurnames.find(front[i]) != std::u32string_view::npos) {
            fit.score += 1;
        } else {
            fit.score -= 1;
            fit.sure = false;
        }
    }
    // A given name of three characters is rare: more likely a character read twice ("郭國建國")
    // or one glued on; no surer than a name of three characters.
    if (front.size() - given > 2) {
        fit.score -= 2;
        fit.sure = false;
    }
    return fit;
}

}  // namespace

NameFit nameFit(const std::string& line) {
    return fitName(decodeUtf8(line));
}

AddressFit addressFit(const std::string& line) {
    AddressFit fit;
    const Fields f = extractFields({Line{line, 0, 0, 100, 20, 90}});
    // The place alone (a column of its own before the street's): only its names are weighed.
    const std::u32string place = withoutAddressLabel(normalise(line));
    if (!f.address.found() && placeShaped(place) && !addressShaped(place)) {
        const int doubts = placeDoubts(withoutBlanks(mendAddress(place)));
        fit.score = -2 * doubts;
        fit.sound = doubts == 0;
        fit.placeOnly = true;
        return fit;
    }
    if (!f.address.found()) {
        return fit;
    }
    const std::u32string a = withoutBlanks(normalise(f.address.text));
    if (std::any_of(a.begin(), a.end(), isLatin) &&
        std::none_of(a.begin(), a.end(), [](char32_t c) { return isCjk(c); })) {
        fit.score = 0;  // an English address: nothing here to weigh
        return fit;
    }
    int score = 0;
    bool lost = false;
    auto against = [&score, &lost](int by) {
        score -= by;
        lost = true;
    };
    for (int doubts = placeDoubts(a); doubts > 0; --doubts) {
        against(2);
    }
    size_t i = 0;
    while (i < a.size() && isDigit(a[i])) {
        ++i;
    }
    const size_t postcode = (i == 3 || i == 5 || i == 6) ? i : 0;
    if (i > 0 && postcode == 0) {
        against(2);
    }
    for (i = postcode; i < a.size();) {
        if (!isDigit(a[i])) {
            const char32_t c = a[i];
            if (!isCjk(c)) {
                against(3);  // a sign or a letter inside an address: a misread character
            } else if ((c == U'號' || c == U'巷' || c == U'弄' || c == U'樓') &&
                       (i == 0 || !isDigit(a[i - 1]))) {
                against(2);  // a mark without its number
            }
            ++i;
            continue;
        }
        size_t end = i;
        while (end < a.size() && isDigit(a[end])) {
            ++end;
        }
        const char32_t after = end < a.size() ? a[end] : U'\0';
        const bool marked = after == U'號' || after == U'巷' || after == U'弄' || after == U'樓' ||
                            after == U'之' || after == U'室' || after == U'鄰' ||
                            (end == a.size() && i > 0 && a[i - 1] == U'之');
        if (!marked || end - i > 4) {
            against(2);  // digits that belong to no mark, or too many for one
        } else {
            score += 1;
        }
        i = end;
    }
    if (a.find(U'號') == std::u32string::npos) {
        against(1);
    }
    // The first number stands after its road or street (路, 街, 段, 大道), a village (里, 村,
    // 鄰) or its place; after any other character the road's mark was misread or lost ("光復
    // 153巷", "博愛竺29號").
    const size_t number =
        std::find_if(a.begin() + static_cast<std::ptrdiff_t>(postcode), a.end(), isDigit) -
        a.begin();
    constexpr std::u32string_view kBeforeANumber = U"路街段道里村鄰區市鎮鄉巷弄號樓之";
    if (number > postcode && number < a.size() && isCjk(a[number - 1]) &&
        kBeforeANumber.find(a[number - 1]) == std::u32string_view::npos) {
        against(1);
    }
    fit.score = score;
    fit.sound = !lost;
    return fit;
}

std::string withBetterName(const std::string& first, const std::string& again) {
    std::u32string name, rest, lead, firstName, firstRest;
    if (fitName(decodeUtf8(again), &name, &rest, &lead).score == NameFit::kNoNameInFront) {
        return again;
    }
    // Title words from the start ("行銷專員", not "行久專員"); better with nothing else in them
    // ("董事長", not "董事胡").
    const auto quality = [](const std::u32string& r) {
        std::u32string chinese;
        std::copy_if(r.begin(), r.end(), std::back_inserter(chinese), isCjk);
        if (!titleOnly(r) || (!chinese.empty() && firstTitleWord(chinese) != 0)) {
            return 0;
        }
        for (std::u32string_view w : kTitleWords) {
            size_t at;
            while ((at = chinese.find(w)) != std::u32string::npos) {
                chinese.erase(at, w.size());
            }
        }
        return chinese.empty() ? 2 : 1;
    };
    // The title as first read: after the name, or without a name in front ("REE 董事長") the
    // last part of the line.
    const std::u32string firstText = trimmed(decodeUtf8(first));
    if (fitName(firstText, &firstName, &firstRest).score <= NameFit::kNoNameInFront) {
        const size_t blank = firstText.rfind(U' ');
        firstRest = blank == std::u32string::npos ? U"" : firstText.substr(blank + 1);
    }
    if (quality(firstRest) > quality(rest)) {
        rest = firstRest;
    }
    return encodeUtf8((lead.empty() ? U"" : lead + U" ") + name +
                      (rest.empty() ? U"" : U" " + rest));
}

bool Fields::empty() const {
    for (const Field* f :
         {&name, &tel, &fax, &address, &person, &title, &email, &mobile, &web, &taxId, &tollFree}) {
        if (f->found()) {
            return false;
        }
    }
    return true;
}

std::string Fields::notes() const {
    std::string out;
    auto add = [&out](const std::string& line) {
        if (!out.empty()) {
            out += "\n";
        }
        out += line;
    };
    if (person.found() || title.found()) {
        std::string who = person.text;
        if (title.found()) {
            who += (who.empty() ? "" : " ") + title.text;
        }
        add("聯絡人: " + who);
    }
    if (mobile.found()) {
        add("手機: " + mobile.text);
    }
    if (email.found()) {
        add("E-mail: " + email.text);
    }
    if (web.found()) {
        add("網址: " + web.text);
    }
    if (taxId.found()) {
        add("統一編號: " + taxId.text);
    }
    if (tollFree.found()) {
        add("免付費電話: " + tollFree.text);
    }
    return out;
}

std::string mergeNotes(const std::string& existing, const std::string& previouslyAdded,
                       const std::string& added) {
    auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    };
    std::vector<std::string> earlier =
        previouslyAdded.empty() ? std::vector<std::string>{} : split(previouslyAdded);
    const std::vector<std::string> now = added.empty() ? std::vector<std::string>{} : split(added);
    std::string out;
    auto add = [&out](const std::string& line) {
        if (!out.empty()) {
            out += "\n";
        }
        out += line;
    };
    if (!existing.empty()) {
        for (const std::string& line : split(existing)) {
            auto same = std::find(earlier.begin(), earlier.end(), line);
            if (same != earlier.end()) {
                earlier.erase(same);  // each earlier line takes one line out, once
                continue;
            }
            if (!line.empty() && std::find(now.begin(), now.end(), line) != now.end()) {
                continue;
            }
            add(line);
        }
    }
    // Blank lines the removal left at the end go too.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    for (const std::string& line : now) {
        add(line);
    }
    return out;
}

Fields extractFields(const std::vector<Line>& lines) {
    std::vector<Work> work;
    for (const Line& l : lines) {
        std::u32string text = normalise(l.text);
        if (!text.empty()) {
            work.push_back(Work{std::move(text), &l});
        }
    }
    // Reading order: top to bottom, then left to right.
    std::stable_sort(work.begin(), work.end(), [](const Work& a, const Work& b) {
        const int rowA = middle(*a.line);
        const int rowB = middle(*b.line);
        if (std::abs(rowA - rowB) > std::max(4, std::min(a.line->height, b.line->height) / 2)) {
            return rowA < rowB;
        }
        return a.line->x < b.line->x;
    });

    // A label's last character left alone on its line (a vertical card's upright 傳真 over its
    // number set on its side, read as "真" and then the bare number): it labels the number that
    // starts right under it.
    for (size_t i = 0; i < work.size(); ++i) {
        const std::u32string alone = trimmed(work[i].text, U":：");
        if (alone.size() != 1 ||
            std::u32string_view(U"傳真電話機").find(alone[0]) == std::u32string_view::npos) {
            continue;
        }
        const Line& label = *work[i].line;
        for (size_t j = i + 1; j < work.size(); ++j) {
            const Line& below = *work[j].line;
            if (below.y - label.y > 2 * label.height) {
                break;
            }
            const std::u32string text = trimmed(work[j].text);
            const bool bareNumber = !text.empty() && (isDigit(text[0]) || text[0] == U'(') &&
                                    below.y > label.y &&
                                    std::abs(below.x - label.x) <= 3 * label.height;
            if (bareNumber) {
                const std::vector<NumberHit> hits = findNumbers(text);
                if (!hits.empty() && hits.front().label == NumberKind::None) {
                    work[j].text = alone + U" " + text;
                    work[i].claimed = true;
                }
                break;
            }
        }
    }

    Fields f;
    // E-mail and web address, each cut out by its own shape; the rest of the line reads on.
    for (Work& w : work) {
        bool any = false;
        if (auto mail = findEmail(w.text)) {
            if (!f.email.found()) {
                f.email = field(mail->text, *w.line);
            }
            w.text = without(w.text, *mail);
            any = true;
        }
        if (auto web = findWeb(w.text)) {
            if (!f.web.found()) {
                f.web = field(web->text, *w.line);
            }
            w.text = without(w.text, *web);
            any = true;
        }
        if (any) {
            // What is left is a label at most, unless it still holds a number.
            w.claimed = findNumbers(w.text).empty();
        }
    }

    // Numbers: labelled ones fill their field; the unlabelled wait.
    std::vector<std::pair<NumberHit, const Line*>> unlabelled;
    std::vector<std::pair<Field*, const Line*>> numberLines;  // where each number was read
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        std::vector<NumberHit> hits = findNumbers(w.text);
        // Digits a house number, floor, lane or alley mark follows are an address's, however
        // many the recogniser made of them ("忠孝東路四段 283 38 11 樓": 號 read as 38).
        std::erase_if(hits, [&](const NumberHit& h) {
            size_t after = h.end;
            while (after < w.text.size() && w.text[after] == U' ') {
                ++after;
            }
            return after < w.text.size() && std::u32string_view(U"號樓巷弄").find(w.text[after]) !=
                                                std::u32string_view::npos;
        });
        if (hits.empty()) {
            continue;
        }
        // A line that is mostly a number (not an address with a house number) is a number line.
        size_t numberChars = 0;
        for (const NumberHit& h : hits) {
            numberChars += h.text.size();
        }
        if (addressShaped(w.text) && numberChars * 2 < w.text.size()) {
            continue;
        }
        // A company standing before the first number on the same line (two blocks the
        // recogniser ran together) stays for the company rule.
        std::u32string before = trimmed(w.text.substr(0, hits.front().labelStart));
        // Its label may be misread ("... 有限公司 。 工(08)7797-5320", T read as 工): a
        // company ends with its legal form, so two characters at most are left after it.
        size_t formEnd = 0;
        for (std::u32string_view form : kCompanyForms) {
            const size_t at = before.rfind(form);
            if (at != std::u32string::npos) {
                formEnd = std::max(formEnd, at + form.size());
            }
        }
        if (formEnd > 0 && withoutBlanks(before.substr(formEnd)).size() <= 2) {
            before = before.substr(0, formEnd);
        }
        w.claimed = true;
        if (chineseCompany(before)) {
            w.text = before;
            w.claimed = false;
        }
        for (const NumberHit& h : hits) {
            Field* target = nullptr;
            if (h.label == NumberKind::TaxId ||
                (h.label == NumberKind::None && taxIdShaped(h.text, h.digits))) {
                target = h.label == NumberKind::TaxId ? &f.taxId : nullptr;
            } else if (tollFreeShaped(h.text, h.digits)) {
                target = &f.tollFree;
            } else {
                switch (h.label) {
                    case NumberKind::Tel:
                        target = &f.tel;
                        break;
                    case NumberKind::Fax:
                        target = &f.fax;
                        break;
                    case NumberKind::Mobile:
                        target = &f.mobile;
                        break;
                    case NumberKind::None:
                    case NumberKind::TaxId:
                        unlabelled.emplace_back(h, w.line);
                        break;
                }
            }
            if (target != nullptr && !target->found()) {
                *target = field(h.text, *w.line);
                // A mobile number is ten digits from 09; nine from 9 lost its 0 to the label
                // beside it ("M: 986-383-069").
                if (target == &f.mobile && h.digits.size() == 9 && h.digits[0] == '9' &&
                    h.text.front() == U'9') {
                    target->text = "0" + target->text;
                }
                numberLines.emplace_back(target, w.line);
            }
        }
    }
    // Unlabelled: a mobile by its shape; the first other one is the telephone when no number is
    // labelled as one. Never the fax: a second number may be anything.
    const bool labelledTel = f.tel.found();
    for (const auto& [h, line] : unlabelled) {
        Field* target = nullptr;
        if (mobileShaped(h.digits)) {
            target = &f.mobile;
        } else if (!labelledTel) {
            target = &f.tel;
        }
        if (target != nullptr && !target->found()) {
            *target = field(h.text, *line);
            numberLines.emplace_back(target, line);
        }
    }
    // An extension alone on a line ("Ext. 41" under "T: (03)0982-9730" in a narrow block, or
    // beside it where a second reading found it) goes with that number.
    for (Work& w : work) {
        if (w.claimed || extensionEnd(w.text, 0) != w.text.size()) {
            continue;
        }
        for (auto& [target, line] : numberLines) {
            const Line& a = *line;
            const Line& b = *w.line;
            const int gap = b.y - (a.y + a.height);
            // Joined, the extension must read as the number's own (it has none yet).
            const std::u32string joined = decodeUtf8(target->text) + U" " + w.text;
            const std::vector<NumberHit> hits = findNumbers(joined);
            const int h = std::max(a.height, b.height);
            const bool under =
                gap >= -b.height / 2 && gap <= h && b.x < a.x + a.width && a.x < b.x + b.width;
            const int after = b.x - (a.x + a.width);
            const bool right =
                std::abs(middle(a) - middle(b)) * 2 <= h && after >= -h / 2 && after <= 2 * h;
            if ((under || right) && hits.size() == 1 && hits.front().end == joined.size()) {
                target->text = encodeUtf8(joined);
                w.claimed = true;
                break;
            }
        }
    }

    // The address, and its second line: one that goes on with the street where the first ended
    // with the place, or only the floor after the number.
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        const std::u32string mended = withCityMended(w.text);
        const bool whole = addressShaped(mended);
        if (!whole && !placeShaped(mended)) {
            continue;
        }
        std::u32string text = withoutAddressLabel(mended);
        Work* next = nullptr;
        int nextGap = 0;
        for (Work& o : work) {
            const Line& a = *w.line;
            const Line& b = *o.line;
            // Under it: boxes of columns read as lines may overlap by up to half a line.
            const int gap = b.y - (a.y + a.height);
            const bool under = gap >= -std::min(a.height, b.height) / 2 && middle(b) > middle(a) &&
                               gap <= 3 * std::max(a.height, b.height) / 2 && b.x < a.x + a.width &&
                               a.x < b.x + b.width;
            if (&o != &w && !o.claimed && under && (next == nullptr || gap < nextGap)) {
                next = &o;
                nextGap = gap;
            }
        }
        // A piece right beside it on the same row (a line cut at a wide blank) goes first.
        for (Work& o : work) {
            const Line& a = *w.line;
            const Line& b = *o.line;
            const int h = std::max(a.height, b.height);
            const int gap = b.x - (a.x + a.width);
            if (&o != &w && !o.claimed && std::abs(middle(a) - middle(b)) * 2 <= h &&
                gap >= -h / 2 && gap <= 2 * h && continuesAddress(text, o.text)) {
                next = &o;
                break;
            }
        }
        const bool goesOn = next != nullptr && continuesAddress(text, next->text);
        if (!whole && !goesOn) {
            continue;
        }
        w.claimed = true;
        if (goesOn) {
            next->claimed = true;
            text += withoutAddressLabel(next->text);
        }
        if (!f.address.found()) {
            f.address = field(withoutBlanksInside(mendAddress(text)), *w.line);
        }
    }

    // An address written in English only, when the card has none in Chinese: the street, and the
    // place on the line under it.
    for (Work& w : work) {
        if (f.address.found()) {
            break;
        }
        if (w.claimed || !englishStreetShaped(w.text)) {
            continue;
        }
        std::u32string text = withoutEnglishAddressLabel(w.text);
        for (Work& o : work) {
            const Line& a = *w.line;
            const Line& b = *o.line;
            const int gap = b.y - (a.y + a.height);
            if (&o != &w && !o.claimed && gap >= -std::min(a.height, b.height) / 2 &&
                gap <= std::max(a.height, b.height) && b.x < a.x + a.width && a.x < b.x + b.width &&
                englishPlaceShaped(o.text)) {
                o.claimed = true;
                text = trimmed(text, U",") + U", " + trimmed(o.text, U",");
                break;
            }
        }
        w.claimed = true;
        f.address = field(text, *w.line);
    }

    // The company: Chinese before English, then the tallest.
    Work* company = nullptr;
    bool companyChinese = false;
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        const bool chinese = chineseCompany(w.text);
        if (!chinese && !latinCompany(w.text)) {
            continue;
        }
        if (company == nullptr || (chinese && !companyChinese) ||
            (chinese == companyChinese && w.line->height > company->line->height)) {
            company = &w;
            companyChinese = chinese;
        }
    }
    if (company != nullptr) {
        company->claimed = true;
        f.name = field(
            companyChinese ? withoutBlanksBetweenCjk(withoutMark(company->text)) : company->text,
            *company->line);
    }

    // A name set letter-spaced ("王   大   明") may come as pieces side by side on one row: a
    // surname and the characters after it, of one height, are one name.
    for (Work& w : work) {
        std::u32string name = withoutBlanks(w.text);
        if (w.claimed || !allCjk(name) || name.size() > 2 || !knownSurname(name) ||
            firstTitleWord(name) != std::u32string::npos) {
            continue;
        }
        const Line& a = *w.line;
        int right = a.x + a.width;
        while (name.size() < 3) {
            Work* piece = nullptr;
            for (Work& o : work) {
                const Line& b = *o.line;
                const std::u32string more = withoutBlanks(o.text);
                const bool row = std::abs(middle(a) - middle(b)) * 3 <= a.height &&
                                 b.height * 10 >= a.height * 7 && b.height * 7 <= a.height * 10;
                const int gap = b.x - right;
                if (&o == &w || o.claimed || !row || gap < -a.height / 4 || gap > 3 * a.height ||
                    !allCjk(more) || name.size() + more.size() > 3 ||
                    firstTitleWord(more) != std::u32string::npos || notAName(more)) {
                    continue;
                }
                if (piece == nullptr || b.x < piece->line->x) {
                    piece = &o;
                }
            }
            if (piece == nullptr) {
                break;
            }
            name += withoutBlanks(piece->text);
            right = piece->line->x + piece->line->width;
            piece->claimed = true;
            w.text = name;
        }
    }

    // The person: beside a romanised name, else with a common surname, else the tallest.
    Work* person = nullptr;
    PersonReading chosen;
    auto rank = [&work](const Work& w, const PersonReading& p) {
        bool romanised = p.romanised;
        for (const Work& other : work) {
            if (!romanised && &other != &w && !other.claimed && beside(*w.line, *other.line) &&
                romanisedName(other.text)) {
                romanised = true;
            }
        }
        return std::make_tuple(romanised, knownSurname(p.name), w.line->height);
    };
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        const std::optional<PersonReading> p = readPerson(w.text);
        if (!p) {
            continue;
        }
        // Two readings of one place (a second reading found the name again): the surer.
        bool same = false;
        if (person != nullptr) {
            const Line& a = *person->line;
            const Line& b = *w.line;
            const int across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            const int down = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            same =
                across * 2 > std::min(a.width, b.width) && down * 2 > std::min(a.height, b.height);
        }
        if (person == nullptr || (same ? w.line->confidence > person->line->confidence
                                       : rank(w, *p) > rank(*person, chosen))) {
            person = &w;
            chosen = *p;
        }
    }
    if (person != nullptr) {
        person->claimed = true;
        f.person = field(chosen.name, *person->line);
        if (!chosen.title.empty()) {
            f.title = field(chosen.title, *person->line);
        } else {
            // A line of title words alone, the nearest to the name.
            const Work* nearest = nullptr;
            std::u32string title;
            for (const Work& w : work) {
                if (w.claimed) {
                    continue;
                }
                const std::optional<std::u32string> t = titleOnly(w.text);
                if (!t) {
                    continue;
                }
                const int distance = std::abs(middle(*w.line) - middle(*person->line)) +
                                     std::abs(w.line->x - person->line->x) / 4;
                if (nearest == nullptr ||
                    distance < std::abs(middle(*nearest->line) - middle(*person->line)) +
                                   std::abs(nearest->line->x - person->line->x) / 4) {
                    nearest = &w;
                    title = *t;
                }
            }
            if (nearest != nullptr) {
                f.title = field(title, *nearest->line);
            }
        }
    }
    return f;
}

std::vector<Line> splitAtGaps(const std::vector<Line>& words) {
    std::vector<Line> lines;
    if (words.empty()) {
        return lines;
    }
    std::vector<int> heights;
    for (const Line& w : words) {
        heights.push_back(w.height);
    }
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const int median = std::max(1, heights[heights.size() / 2]);
    const int wide = median * 8 / 5;

    // A logo before a name is read as a scrap: one or two characters read doubtfully, or signs
    // ("人 人 》", "二", "Bak ="). Such a run at the start, followed by a gap wider than those
    // between the words after it, or ending in a sign, stands apart from the Chinese words after
    // it.
    auto visible = [](const std::u32string& t) {
        return std::count_if(t.begin(), t.end(), [](char32_t c) { return c != U' '; });
    };
    auto sign = [](const std::u32string& t) {
        return !t.empty() && std::none_of(t.begin(), t.end(), [](char32_t c) {
            return isCjk(c) || isLatin(c) || isDigit(c);
        });
    };
    size_t logo = 0;  // the words [0, logo) are a logo
    {
        size_t run = 0;
        while (run < words.size()) {
            const std::u32string t = decodeUtf8(words[run].text);
            // One glyph: a single character, or a few letters or signs.
            const auto chinese = std::count_if(t.begin(), t.end(), isCjk);
            const bool doubtful = words[run].confidence < 65 && visible(t) <= 3 &&
                                  (chinese == 0 || visible(t) == 1) &&
                                  std::none_of(t.begin(), t.end(), isDigit);
            if (!doubtful && !sign(t)) {
                break;
            }
            ++run;
        }
        if (run > 0 && run < words.size()) {
            const std::u32string next = decodeUtf8(words[run].text);
            const int gap = words[run].x - (words[run - 1].x + words[run - 1].width);
            const int size = std::min(median, std::max(1, words[run].height));
            // Wider than the gaps between the words after it: a name set letter-spaced whose
            // first character was read doubtfully has the same gap after each character.
            int spacing = 0;
            for (size_t k = run + 1; k < words.size() && k <= run + 3; ++k) {
                spacing = std::max(spacing, words[k].x - (words[k - 1].x + words[k - 1].width));
            }
            const bool apart = sign(decodeUtf8(words[run - 1].text)) ||
                               (gap * 4 >= size * 3 && gap * 2 >= spacing * 3);
            // Only before a name: a line with a number in it keeps its label however read.
            const bool number =
                std::any_of(words.begin() + static_cast<long>(run), words.end(), [](const Line& w) {
                    return std::any_of(w.text.begin(), w.text.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
                });
            if (apart && !number && !next.empty() && isCjk(next.front())) {
                logo = run;
            }
        }
    }

    float weighted = 0;
    size_t weight = 0;
    auto finish = [&]() {
        if (!lines.empty() && weight > 0) {
            lines.back().confidence = weighted / static_cast<float>(weight);
        }
        weighted = 0;
        weight = 0;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const Line& w = words[i];
        const std::u32string text = decodeUtf8(w.text);
        if (text.empty()) {
            continue;
        }
        const bool open = !lines.empty();
        const int gap = open ? w.x - (lines.back().x + lines.back().width) : 0;
        if (!open || gap > wide || (logo > 0 && i == logo)) {
            finish();
            lines.push_back(Line{w.text, w.x, w.y, w.width, w.height, w.confidence});
        } else {
            Line& l = lines.back();
            const std::u32string before = decodeUtf8(l.text);
            const bool tight =
                !before.empty() && isCjk(before.back()) && isCjk(text.front()) && gap < median / 2;
            l.text += (tight ? "" : " ") + w.text;
            const int right = std::max(l.x + l.width, w.x + w.width);
            const int bottom = std::max(l.y + l.height, w.y + w.height);
            l.x = std::min(l.x, w.x);
            l.y = std::min(l.y, w.y);
            l.width = right - l.x;
            l.height = bottom - l.y;
        }
        weighted += w.confidence * static_cast<float>(text.size());
        weight += text.size();
    }
    finish();
    return lines;
}

std::vector<Line> linesOfWords(std::vector<Line> words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const Line& a, const Line& b) { return middle(a) < middle(b); });
    struct Row {
        int top, bottom;
        std::vector<Line> words;
    };
    std::vector<Row> rows;
    for (Line& w : words) {
        Row* row = nullptr;
        for (Row& r : rows) {
            const int overlap = std::min(r.bottom, w.y + w.height) - std::max(r.top, w.y);
            if (overlap * 2 >= std::min(r.bottom - r.top, w.height)) {
                row = &r;
            }
        }
        if (row == nullptr) {
            rows.push_back(Row{w.y, w.y + w.height, {}});
            row = &rows.back();
        }
        row->words.push_back(std::move(w));
    }
    std::vector<Line> lines;
    for (Row& r : rows) {
        std::stable_sort(r.words.begin(), r.words.end(),
                         [](const Line& a, const Line& b) { return a.x < b.x; });
        for (Line& l : splitAtGaps(r.words)) {
            lines.push_back(std::move(l));
        }
    }
    return lines;
}

}  // namespace card
