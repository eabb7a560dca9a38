// libFuzzer target for the workbook readers: arbitrary bytes through the .xls reader
// (WORKBOOK_FUZZ_XLS), through its BIFF8 half alone, as a workbook stream without the compound
// file around it (WORKBOOK_FUZZ_BIFF), or through the .xlsx reader. None may crash, leak or read
// out of bounds, and a table it returns is rectangular. An empty corpus folder is seeded with
// workbooks of our own writers (one with a text long enough to run over several records of the
// shared string table), so the fuzzer starts from well-formed files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "print/workbook.h"
#include "print/workbook_internal.h"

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
    if (rows == 3) {
        std::string notes = "notes ";
        for (int i = 0; i < 9000; ++i) {
            notes += "備";
        }
        book.sheets[0].setText(1, 3, notes);
    }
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
#if defined(WORKBOOK_FUZZ_XLS)
        wb::writeXls(seedBook(rows), base + ".xls");
#elif defined(WORKBOOK_FUZZ_BIFF)
        // Our compound file holds the workbook stream from its first sector on; what follows
        // the stream's last record is never read.
        const std::vector<uint8_t> file = wb::xlsBytes(seedBook(rows));
        std::ofstream(base + ".biff", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()) + 512,
                   static_cast<std::streamsize>(file.size() - 512));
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
#if defined(WORKBOOK_FUZZ_XLS)
    const bool ok = wb::readXlsBytes(data, size, t, nullptr, limits);
#elif defined(WORKBOOK_FUZZ_BIFF)
    const bool ok = wb::readBiffWorkbook(data, size, t, nullptr, limits);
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
