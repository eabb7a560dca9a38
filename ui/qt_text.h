// The two conversions between the texts link/ deals in (UTF-8 in std::string) and Qt's.
#pragma once

#include <QString>
#include <string>

namespace kest {

inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace kest
