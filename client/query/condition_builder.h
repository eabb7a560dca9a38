// The one place of the client that writes search conditions for kestd. Windows name a field
// path and give the value the user typed or chose; every text goes into a quoted literal with
// each quote doubled, so a typed text is only ever a value, never part of the condition's
// syntax. Texts are UTF-8 (the channel converts them to CP950). No Qt.
//
// Use:
//     kest::query::Condition c;
//     c.textContains("name", typedName).numberEither("employee", "followEmployee", oid);
//     wire::queryCustomers(channel, "Customer", c.text(), offset);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kest::query {

// kestd refuses a condition longer than this many bytes (as sent, in CP950) and answers with an
// empty list, which reads like "nothing found"; windows check a condition before they send it.
inline constexpr size_t kServerConditionBytes = 8192;
// True when kestd takes `condition` by its length. A UTF-8 text is never shorter than its
// CP950 form, so a text that fits here fits on the wire.
bool fitsServer(std::string_view condition);
// What a window shows instead of a list when its condition is too long for kestd.
inline constexpr const char* kTooLongText = "搜尋條件太長, kestd 不接受; 請縮短篩選的文字.";

// `text` as a quoted literal of the condition language: between single quotes, each quote
// written twice.
std::string quoteLiteral(std::string_view text);

// Parts joined by " and ", in the order they are added; an empty condition is "".
class Condition {
  public:
    // path='text'
    Condition& textEquals(std::string_view path, std::string_view text);
    // path like '%text%'
    Condition& textContains(std::string_view path, std::string_view text);
    // path=value
    Condition& numberEquals(std::string_view path, int64_t value);
    // (first=value or second=value)
    Condition& numberEither(std::string_view first, std::string_view second, int64_t value);
    // path>=from and path<=to
    Condition& numberBetween(std::string_view path, int64_t from, int64_t to);

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

  private:
    void join(const std::string& part);
    std::string text_;
};

}  // namespace kest::query
