// Helpers the workbook's readers and writers share: UTF-8/UTF-16 conversion and the
// all-or-nothing file write. Not part of the module's public interface.
// Invariant: conversions never fail; a malformed UTF-8 sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workbook.h"

namespace kest::workbook {

std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);

// Writes `size` bytes to `path` through a temporary file in the same folder that is renamed
// over `path` once complete. False with `error` set (and no temporary left) on any failure.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         std::string* error);

// Whether a number format shows a date (and whether also a time of day).
struct DateKind {
    bool date = false;
    bool time = false;
};
// The kind of a format known by number alone (the formats every spreadsheet knows).
DateKind builtinDateKind(int id);
// The kind of a format by its code: a day or year part makes a date, an hour or second part a
// time; quoted texts, escaped characters and [bracketed] parts do not count.
DateKind customDateKind(const std::string& code);

// The first worksheet of a BIFF8 "Workbook" stream (what a compound file holds), as texts;
// the .xls reader's second half, open to the fuzzer on its own.
bool readBiffWorkbook(const uint8_t* data, size_t size, Table& out, std::string* error,
                      const ReadLimits& limits);

}  // namespace kest::workbook
