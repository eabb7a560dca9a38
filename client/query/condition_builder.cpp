/*
 * Builds kestd search conditions as one string: each Condition method formats one comparison and
 * hands it to join, which puts " and " before every part but the first, so parts apply in call
 * order. Text values always pass through quoteLiteral, numbers through std::to_string, and paths
 * go in as given. fitsServer only compares the finished text's byte length with
 * kServerConditionBytes.
 */
#include "condition_builder.h"

namespace kest::query {

bool fitsServer(std::string_view condition) {
    return condition.size() <= kServerConditionBytes;
}

std::string quoteLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    // Each quote is copied and then written once more, so O'Neil becomes 'O''Neil'.
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
    return out;
}

void Condition::join(const std::string& part) {
    if (!text_.empty()) {
        text_ += " and ";
    }
    text_ += part;
}

Condition& Condition::textEquals(std::string_view path, std::string_view text) {
    join(std::string(path) + '=' + quoteLiteral(text));
    return *this;
}

Condition& Condition::textContains(std::string_view path, std::string_view text) {
    // The % signs are added before quoting, so they sit inside the literal: "ab" becomes name like
    // '%ab%'.
    join(std::string(path) + " like " + quoteLiteral("%" + std::string(text) + "%"));
    return *this;
}

Condition& Condition::numberEquals(std::string_view path, int64_t value) {
    join(std::string(path) + '=' + std::to_string(value));
    return *this;
}

Condition& Condition::numberEither(std::string_view first, std::string_view second, int64_t value) {
    const std::string v = std::to_string(value);
    // The parentheses keep this or from binding with the " and " that join puts around it.
    join('(' + std::string(first) + '=' + v + " or " + std::string(second) + '=' + v + ')');
    return *this;
}

Condition& Condition::numberBetween(std::string_view path, int64_t from, int64_t to) {
    join(std::string(path) + ">=" + std::to_string(from) + " and " + std::string(path) +
         "<=" + std::to_string(to));
    return *this;
}

}  // namespace kest::query
