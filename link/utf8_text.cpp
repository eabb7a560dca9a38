// UTF-8 decoding and encoding. See utf8_text.h.
#include "utf8_text.h"

namespace wire::text {

// Each step reads the lead byte, picks the sequence length and the payload bits it keeps, then
// adds six bits per continuation byte: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = U+00E9.
std::u32string decodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2;
            c = b0 & 0x1F;
            least = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            c = b0 & 0x0F;
            least = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4;
            c = b0 & 0x07;
            least = 0x10000;
        }
        // A lead byte of 80..BF or F8..FF leaves length 0 and so counts as invalid, as does a
        // sequence that would run past the end of the input.
        bool valid = length > 0 && i + length <= bytes.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // `least` rejects overlong forms: C0 80 folds to 0, which is below 0x80, so it gives
        // U+FFFD, and the lone 80 after it gives a second one.
        valid = valid && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            out.push_back(0xFFFD);
            // Only one byte is skipped on failure, so a valid sequence right after a broken lead
            // byte is still decoded.
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

char32_t narrowWidth(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) {
        // The offset maps U+FF01..U+FF5E onto U+0021..U+007E: U+FF21 minus 0xFEE0 is U+0041, 'A'.
        return c - 0xFEE0;
    }
    return c == 0x3000 ? U' ' : c;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char32_t c : text) {
        // A lone surrogate has no UTF-8 form, so it is written as U+FFFD, as is any value above
        // U+10FFFF in the last branch.
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace wire::text
