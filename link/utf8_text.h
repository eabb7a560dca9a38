// UTF-8 to code points and back, for the few places that look at characters rather than bytes
// (customer keys, recognised card lines). No locale, no allocation beyond the result.
// Invariant: decodeUtf8 never fails: a byte that does not start a valid sequence (overlong,
// surrogate, above U+10FFFF, cut short) becomes U+FFFD and decoding goes on at the next byte.
#pragma once

#include <string>
#include <string_view>

namespace wire::text {

std::u32string decodeUtf8(std::string_view bytes);
// A full-width ASCII form (U+FF01..U+FF5E) as its ASCII character, the ideographic space as a
// blank; any other character as it is.
char32_t narrowWidth(char32_t c);
std::string encodeUtf8(std::u32string_view text);

}  // namespace wire::text
