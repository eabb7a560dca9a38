// Telephone digits and company-name keys. See customer_keys.h.
#include "customer_keys.h"

#include <array>
#include <vector>

#include "utf8_text.h"

namespace wire {

namespace {

bool isAsciiDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool isAsciiAlpha(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
char32_t lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

// Letters, digits and ideographs; blanks and punctuation of every width are not.
bool isWordChar(char32_t c) {
    if (c < 0x80) {
        return isAsciiDigit(c) || isAsciiAlpha(c);
    }
    const bool punctuation = (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
                             (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF65) ||
                             c == 0x00B7 || c == 0x00A0;
    return !punctuation;
}

bool endsWith(const std::u32string& s, std::u32string_view tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string phoneDigits(std::string_view text) {
    std::u32string s = text::decodeUtf8(text);
    for (char32_t& c : s) {
        c = lower(text::narrowWidth(c));
    }
    // The extension starts at '#', "ext", "分機", "轉" or an 'x' after a digit.
    size_t cut = s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        const bool digitBefore = i > 0 && isAsciiDigit(s[i - 1]);
        if (s[i] == U'#' || s.compare(i, 3, U"ext") == 0 || s.compare(i, 2, U"分機") == 0 ||
            (s[i] == U'轉' && i > 0) || (s[i] == U'x' && digitBefore)) {
            cut = i;
            break;
        }
    }
    s.resize(cut);

    bool plus = false;
    std::string digits;
    for (char32_t c : s) {
        if (c == U'+' && digits.empty()) {
            plus = true;
        } else if (isAsciiDigit(c)) {
            digits.push_back(static_cast<char>(c));
        }
    }
    // The national form of Taiwan's country code is the trunk prefix 0; "(0)" after the
    // country code is that same prefix written out.
    auto national = [](const std::string& rest) {
        return "0" + (rest.size() > 0 && rest[0] == '0' ? rest.substr(1) : rest);
    };
    if (plus) {
        digits = digits.rfind("886", 0) == 0 ? national(digits.substr(3)) : "00" + digits;
    } else if (digits.rfind("00886", 0) == 0) {
        digits = national(digits.substr(5));
    } else if (digits.rfind("886", 0) == 0 && digits.size() >= 11) {
        digits = national(digits.substr(3));
    }
    return digits.size() >= 7 ? digits : std::string();
}

std::string nameKey(std::string_view text) {
    std::u32string s = text::decodeUtf8(text);
    // Words of ASCII letters and digits, and runs of other characters, in order.
    std::vector<std::u32string> words;
    std::u32string word;
    auto flush = [&] {
        if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    };
    for (char32_t c : s) {
        c = lower(text::narrowWidth(c));
        if (c == U'臺') {
            c = U'台';
        }
        if (!isWordChar(c)) {
            flush();
            continue;
        }
        const bool ascii = c < 0x80;
        if (!word.empty() && (word.back() < 0x80) != ascii) {
            flush();
        }
        word.push_back(c);
    }
    flush();

    // Legal forms written in Latin letters, as whole trailing words.
    static const std::array<std::u32string_view, 10> kLatinForms = {
        U"co",      U"ltd",     U"inc", U"corp", U"corporation",
        U"limited", U"company", U"llc", U"plc",  U"gmbh"};
    auto isLatinForm = [](const std::u32string& w) {
        for (std::u32string_view f : kLatinForms) {
            if (w == f) {
                return true;
            }
        }
        return false;
    };
    size_t keep = words.size();
    while (keep > 1 && isLatinForm(words[keep - 1])) {
        --keep;
    }
    std::u32string joined;
    for (size_t i = 0; i < keep; ++i) {
        joined += words[i];
    }

    // Chinese legal forms at the end, longest first; one of them.
    static const std::array<std::u32string_view, 7> kChineseForms = {
        U"股份有限公司", U"有限公司", U"企業社", U"工作室", U"實業社", U"商行", U"公司"};
    for (std::u32string_view f : kChineseForms) {
        if (endsWith(joined, f)) {
            joined.resize(joined.size() - f.size());
            break;
        }
    }
    return text::encodeUtf8(joined);
}

}  // namespace wire
