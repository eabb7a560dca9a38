// Helpers the workbook's readers and writers share: UTF-8/UTF-16 conversion and the
// all-or-nothing file write. Not part of the module's public interface.
// Invariant: conversions never fail; a malformed UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kest::workbook {

std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);

// Writes `size` bytes to `path` through a temporary file in the same folder that is renamed
// over `path` once complete. False with `error` set (and no temporary left) on any failure.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         std::string* error);

}  // namespace kest::workbook
