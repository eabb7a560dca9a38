// Business-card field rules. See card_fields.h for the rules and their order.
#include "card_fields.h"

#include <algorithm>
#include <array>
#include <optional>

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

enum class NumberKind { None, Tel, Fax, Mobile };

struct Label {
    std::u32string_view word;
    NumberKind kind;
};
// Longer words first where one holds another (行動電話 before 電話).
constexpr std::array<Label, 17> kNumberLabels = {{
    {U"行動電話", NumberKind::Mobile},
    {U"手機", NumberKind::Mobile},
    {U"行動", NumberKind::Mobile},
    {U"mobile", NumberKind::Mobile},
    {U"cell", NumberKind::Mobile},
    {U"m", NumberKind::Mobile},
    {U"傳真", NumberKind::Fax},
    {U"fax", NumberKind::Fax},
    {U"f", NumberKind::Fax},
    {U"電話", NumberKind::Tel},
    {U"總機", NumberKind::Tel},
    {U"tel", NumberKind::Tel},
    {U"phone", NumberKind::Tel},
    {U"t", NumberKind::Tel},
    {U"電", NumberKind::Tel},
    {U"真", NumberKind::Fax},
    {U"機", NumberKind::Mobile},
}};

// The label written last between `from` and `to`, if any.
NumberKind labelBetween(const std::u32string& s, size_t from, size_t to) {
    NumberKind kind = NumberKind::None;
    size_t best = 0;
    bool any = false;
    for (const Label& l : kNumberLabels) {
        // The one-character Chinese forms only count right before the number (a cut label).
        if (l.word.size() == 1 && l.word[0] >= 0x80) {
            size_t end = to;
            while (end > from && (s[end - 1] == U' ' || s[end - 1] == U':')) {
                --end;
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
            if (!any || *pos > best) {
                kind = l.kind;
                best = *pos;
                any = true;
            }
            at = *pos + 1;
        }
    }
    return kind;
}

struct NumberHit {
    size_t start, end;
    std::u32string text;
    std::string digits;
    NumberKind label;
};

// Telephone-shaped runs: digits with + ( ) - . / blanks and an extension "#n", 7 digits or more.
std::vector<NumberHit> findNumbers(const std::u32string& s) {
    std::vector<NumberHit> hits;
    size_t previousEnd = 0;
    size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (!(isDigit(c) || c == U'+' || c == U'(')) {
            ++i;
            continue;
        }
        if (i > 0 &&
            (isLatin(s[i - 1]) && s[i - 1] != U'T' && s[i - 1] != U'F' && s[i - 1] != U'M' &&
             s[i - 1] != U't' && s[i - 1] != U'f' && s[i - 1] != U'm')) {
            ++i;  // part of a word (a model number, an e-mail name)
            continue;
        }
        size_t j = i;
        int digits = 0;
        while (j < s.size() && (isDigit(s[j]) || std::u32string_view(U"+()-./# ").find(s[j]) !=
                                                     std::u32string_view::npos)) {
            if (isDigit(s[j])) {
                ++digits;
            }
            // Two numbers side by side are apart once a run holds a whole number and a blank
            // follows.
            if (s[j] == U' ' && digits >= 12) {
                break;
            }
            ++j;
        }
        if (digits >= 7) {
            NumberHit hit;
            hit.start = i;
            hit.end = j;
            // Separators at the ends are not part of the number; an opening bracket in front
            // is ("(02)2345-6789").
            hit.text = s.substr(i, j - i);
            while (!hit.text.empty() && std::u32string_view(U" -./#(").find(hit.text.back()) !=
                                            std::u32string_view::npos) {
                hit.text.pop_back();
            }
            for (char32_t d : hit.text) {
                if (isDigit(d)) {
                    hit.digits.push_back(static_cast<char>(d));
                }
            }
            hit.label = labelBetween(s, previousEnd, i);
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

// An e-mail address in the line; blanks the recogniser put in are ignored.
std::optional<std::u32string> findEmail(const std::u32string& s) {
    const std::u32string compact = withoutBlanks(s);
    const size_t at = compact.find(U'@');
    if (at == std::u32string::npos || at == 0) {
        return std::nullopt;
    }
    auto local = [](char32_t c) {
        return isLatin(c) || isDigit(c) ||
               std::u32string_view(U"._%+-").find(c) != std::u32string_view::npos;
    };
    auto domain = [](char32_t c) { return isLatin(c) || isDigit(c) || c == U'.' || c == U'-'; };
    size_t first = at;
    while (first > 0 && local(compact[first - 1])) {
        --first;
    }
    size_t last = at + 1;
    while (last < compact.size() && domain(compact[last])) {
        ++last;
    }
    std::u32string address = trimmed(compact.substr(first, last - first), U".-");
    const size_t sign = address.find(U'@');
    if (sign == 0 || sign == std::u32string::npos ||
        address.find(U'.', sign) == std::u32string::npos) {
        return std::nullopt;
    }
    return address;
}

std::optional<std::u32string> findWeb(const std::u32string& s) {
    std::u32string low;
    for (char32_t c : s) {
        low.push_back(lower(c));
    }
    size_t start = low.find(U"http");
    if (start == std::u32string::npos) {
        start = low.find(U"www.");
    }
    if (start == std::u32string::npos) {
        return std::nullopt;
    }
    size_t end = start;
    while (end < s.size() && s[end] != U' ' && s[end] < 0x80) {
        ++end;
    }
    std::u32string web = trimmed(s.substr(start, end - start), U".,");
    if (web.size() < 5) {
        return std::nullopt;
    }
    return web;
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

std::u32string withoutAddressLabel(std::u32string s) {
    for (std::u32string_view label : {std::u32string_view(U"地址"), std::u32string_view(U"住址"),
                                      std::u32string_view(U"address"), std::u32string_view(U"addr"),
                                      std::u32string_view(U"add")}) {
        if (auto pos = findLabel(s, label, 0, std::min(s.size(), label.size() + 2));
            pos && *pos <= 1) {
            s = s.substr(*pos + label.size());
            break;
        }
    }
    return trimmed(s, U".");
}

constexpr std::array<std::u32string_view, 8> kCompanyForms = {
    U"股份有限公司", U"有限公司", U"公司", U"商行", U"企業社", U"工作室", U"實業社", U"事務所"};

bool companyShaped(const std::u32string& s) {
    std::u32string compact = trimmed(withoutBlanks(s), U".");
    for (std::u32string_view form : kCompanyForms) {
        if (compact.size() > form.size() &&
            compact.compare(compact.size() - form.size(), form.size(), form) == 0) {
            return true;
        }
    }
    std::u32string low;
    for (char32_t c : s) {
        low.push_back(lower(c));
    }
    for (std::u32string_view form : {std::u32string_view(U"co., ltd"),
                                     std::u32string_view(U"co.,ltd"), std::u32string_view(U" ltd"),
                                     std::u32string_view(U" inc"), std::u32string_view(U" corp")}) {
        if (contains(low, form)) {
            return true;
        }
    }
    return false;
}

constexpr std::array<std::u32string_view, 34> kTitleWords = {
    U"董事長", U"副總經理", U"總經理", U"執行長", U"副理",   U"協理", U"襄理", U"經理", U"課長",
    U"主任",   U"專員",     U"業務",   U"工程師", U"設計師", U"會計", U"助理", U"處長", U"廠長",
    U"店長",   U"總監",     U"顧問",   U"律師",   U"負責人", U"特助", U"秘書", U"主管", U"組長",
    U"部長",   U"代表",     U"總裁",   U"副總",   U"老闆",   U"技師", U"行銷"};

// Where the first title word starts, or npos.
size_t firstTitleWord(const std::u32string& s) {
    size_t first = std::u32string::npos;
    for (std::u32string_view w : kTitleWords) {
        first = std::min(first, s.find(w));
    }
    return first;
}

bool allCjk(const std::u32string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isCjk);
}

struct Work {
    std::u32string text;
    const Line* line;
    bool claimed = false;
};

Field field(const std::u32string& text, const Line& line) {
    return Field{encodeUtf8(trimmed(text)), line.confidence};
}

}  // namespace

bool Fields::empty() const {
    for (const Field* f : {&name, &tel, &fax, &address, &person, &title, &email, &mobile, &web}) {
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
        const int rowA = a.line->y + a.line->height / 2;
        const int rowB = b.line->y + b.line->height / 2;
        if (std::abs(rowA - rowB) > std::max(4, std::min(a.line->height, b.line->height) / 2)) {
            return rowA < rowB;
        }
        return a.line->x < b.line->x;
    });

    Fields f;
    for (Work& w : work) {
        if (auto mail = findEmail(w.text)) {
            if (!f.email.found()) {
                f.email = field(*mail, *w.line);
            }
            w.claimed = true;
        }
        if (auto web = findWeb(w.text)) {
            if (!f.web.found()) {
                f.web = field(*web, *w.line);
            }
            w.claimed = true;
        }
    }

    // Numbers: labelled ones first, then the unlabelled by shape and position.
    std::vector<std::pair<NumberHit, const Line*>> unlabelled;
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        const std::vector<NumberHit> hits = findNumbers(w.text);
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
        w.claimed = true;
        for (const NumberHit& h : hits) {
            Field* target = nullptr;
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
                    unlabelled.emplace_back(h, w.line);
                    break;
            }
            if (target != nullptr && !target->found()) {
                *target = field(h.text, *w.line);
            }
        }
    }
    for (const auto& [h, line] : unlabelled) {
        Field* target = nullptr;
        if (mobileShaped(h.digits)) {
            target = &f.mobile;
        } else if (!f.tel.found()) {
            target = &f.tel;
        } else if (!f.fax.found()) {
            target = &f.fax;
        }
        if (target != nullptr && !target->found()) {
            *target = field(h.text, *line);
        }
    }

    for (Work& w : work) {
        if (!w.claimed && addressShaped(w.text)) {
            w.claimed = true;
            if (!f.address.found()) {
                f.address = field(withoutAddressLabel(w.text), *w.line);
            }
        }
    }

    Work* company = nullptr;
    for (Work& w : work) {
        if (!w.claimed && companyShaped(w.text) &&
            (company == nullptr || w.line->height > company->line->height)) {
            company = &w;
        }
    }
    if (company != nullptr) {
        company->claimed = true;
        f.name = field(company->text, *company->line);
    }

    // The person: the tallest line of 2 to 4 Chinese characters once its title is off.
    Work* person = nullptr;
    std::u32string personName, personTitle;
    for (Work& w : work) {
        if (w.claimed) {
            continue;
        }
        std::u32string name, title;
        const std::u32string compact = withoutBlanks(w.text);
        const size_t t = firstTitleWord(compact);
        if (t == std::u32string::npos) {
            name = compact;
        } else if (t == 0) {
            // "經理 王大明": the title first, the name in the last blank-separated part.
            const size_t blank = w.text.rfind(U' ');
            if (blank == std::u32string::npos) {
                continue;
            }
            name = w.text.substr(blank + 1);
            title = trimmed(w.text.substr(0, blank));
        } else {
            name = compact.substr(0, t);
            title = compact.substr(t);
        }
        if (name.size() < 2 || name.size() > 4 || !allCjk(name)) {
            continue;
        }
        if (person == nullptr || w.line->height > person->line->height) {
            person = &w;
            personName = name;
            personTitle = title;
        }
    }
    if (person != nullptr) {
        person->claimed = true;
        f.person = field(personName, *person->line);
        if (!personTitle.empty()) {
            f.title = field(personTitle, *person->line);
        } else {
            // A line of title words alone, the nearest to the name.
            const Work* nearest = nullptr;
            for (const Work& w : work) {
                const std::u32string compact = withoutBlanks(w.text);
                if (w.claimed || firstTitleWord(compact) == std::u32string::npos ||
                    !allCjk(compact) || compact.size() > 8) {
                    continue;
                }
                if (nearest == nullptr || std::abs(w.line->y - person->line->y) <
                                              std::abs(nearest->line->y - person->line->y)) {
                    nearest = &w;
                }
            }
            if (nearest != nullptr) {
                f.title = field(nearest->text, *nearest->line);
            }
        }
    }
    return f;
}

}  // namespace card
