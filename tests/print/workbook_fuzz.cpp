// libFuzzer target for the workbook readers: arbitrary bytes through the .xls reader
// (WORKBOOK_FUZZ_XLS) or the .xlsx reader. Neither may crash, leak or read out of bounds, and
// a table it returns is rectangular. An empty corpus folder is seeded with workbooks of our
// own writers, so the fuzzer starts from well-formed files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "print/workbook.h"

namespace wb = kest::workbook;

namespace {

wb::Workbook seedBook(int rows) {
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    for (int r = 0; r < rows; ++r) {
        book.sheets[0].setText(r, 0, r ? "一般" : "類別", {.bold = r == 0});
        book.sheets[0].setText(r, 1, "C" + std::to_string(r));
        book.sheets[0].setNumber(r, 2, r * 2.5, {.money = true});
    }
    book.sheets[0].setColumnWidth(1, 20);
    return book;
}

void seed(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)) {
        return;
    }
    for (int rows : {1, 3, 40}) {
        const std::string base = dir + "/seed" + std::to_string(rows);
#ifdef WORKBOOK_FUZZ_XLS
        wb::writeXls(seedBook(rows), base + ".xls");
#else
        wb::writeXlsx(seedBook(rows), base + ".xlsx");
#endif
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] != '-') {
            seed((*argv)[i]);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wb::ReadLimits limits;
    limits.maxRows = 5000;
    limits.maxCols = 300;
    limits.maxCells = 200'000;
    wb::Table t;
#ifdef WORKBOOK_FUZZ_XLS
    const bool ok = wb::readXlsBytes(data, size, t, nullptr, limits);
#else
    const bool ok = wb::readXlsxBytes(data, size, t, nullptr, limits);
#endif
    if (ok) {
        for (const auto& row : t.rows) {
            if (static_cast<int>(row.size()) != t.colCount()) {
                std::abort();
            }
        }
    }
    return 0;
}
