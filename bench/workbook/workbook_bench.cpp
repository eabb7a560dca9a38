// bench_workbook: for each format, in a child process each (so peak memory is the step's own):
//   export  build a sheet of N customers in the export's layout (the texts a search sends)
//           and write it (.xls: N = 65 535, the format's limit; .xlsx: N = 100 000);
//   import  read the file back as the import does (the server's inserts not included);
//   soffice LibreOffice converts the same file to CSV (headless, own profile; its start-up
//           included, as a user would pay it).
// Prints one Markdown table row per step: wall and CPU seconds, peak resident memory in MiB.
// Usage: bench_workbook [folder]   (default /tmp; needs soffice on PATH for the last column)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "print/workbook.h"

namespace wb = kest::workbook;

namespace {

struct Result {
    double seconds = 0;
    double cpu = 0;  // user + system seconds
    double peakMiB = 0;
    bool ok = false;
};

// Runs `work` in a child; wall time and the child's peak RSS.
Result inChild(const std::function<bool()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakMiB = usage.ru_maxrss / 1024.0;
    r.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
            usage.ru_stime.tv_usec / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// A customer row as the server's search sends it.
void customerRow(wb::Sheet& s, int r) {
    static const char* const categories[] = {"一般客戶", "VIP", "經銷商", "供應商", "潛在客戶"};
    static const char* const employees[] = {"王小明", "李美玲", "張志豪", "陳淑芬"};
    const std::string n = std::to_string(r);
    s.setText(r, 0, categories[r % 5]);
    s.setText(r, 1, "C" + std::string(7 - std::min<size_t>(7, n.size()), '0') + n);
    s.setText(r, 2, "台灣測試股份有限公司第" + n + "分公司");
    s.setText(r, 3, "02-2" + std::to_string(1000000 + r * 7 % 8999999));
    s.setText(r, 4, r % 3 ? "" : "02-2" + std::to_string(2000000 + r % 7999999));
    s.setText(r, 5,
              "台北市中正區重慶南路一段" + std::to_string(r % 300 + 1) + "號" +
                  std::to_string(r % 12 + 1) + "樓");
    s.setText(r, 6, r % 4 ? "" : "每月第一個星期一拜訪, 備註 " + n);
    s.setText(r, 7, employees[r % 4]);
    s.setText(r, 8,
              r % 5 ? "2027/" + std::to_string(r % 12 + 1) + "/" + std::to_string(r % 28 + 1)
                    : std::string("NA"));
}

bool exportCustomers(const std::string& path, int customers) {
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    wb::Sheet& s = book.sheets[0];
    const char* titles[] = {"類別", "客戶編號", "客戶名稱", "聯絡電話", "傳真",
                            "地址", "備註",     "負責員工", "到期日期"};
    s.reserveRows(customers + 1);
    for (int c = 0; c < 9; ++c) {
        s.setText(0, c, titles[c], {.bold = true});
        s.setColumnWidth(c, 14);
    }
    for (int r = 1; r <= customers; ++r) {
        customerRow(s, r);
    }
    std::string error;
    if (!wb::writeWorkbook(book, path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

bool importCustomers(const std::string& path, int customers) {
    wb::Table t;
    std::string error;
    if (!wb::readWorkbook(path, t, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return static_cast<int>(t.rows.size()) == customers + 1;
}

bool libreOffice(const std::string& path, const std::string& folder) {
    const std::string cmd = "soffice -env:UserInstallation=file://" + folder +
                            "/bench-lo-profile --headless --norestore --convert-to csv --outdir " +
                            folder + "/bench-csv " + path + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

void row(const char* format, int customers, const char* step, const Result& r) {
    std::printf("| %s | %d | %s | %.2f | %.2f | %.0f |%s\n", format, customers, step, r.seconds,
                r.cpu, r.peakMiB, r.ok ? "" : " FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    std::printf(
        "| format | customers | step | wall s | CPU s | peak MiB |\n|---|---|---|---|---|---|\n");
    struct Case {
        const char* format;
        const char* file;
        int customers;
    } cases[] = {{".xls", "bench-customers.xls", wb::kXlsMaxRows - 1},
                 {".xlsx", "bench-customers.xlsx", 100'000}};
    // A first soffice run creates its profile; it is not counted.
    libreOffice("/dev/null", folder);
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.file;
        row(c.format, c.customers, "export (ours)",
            inChild([&] { return exportCustomers(path, c.customers); }));
        row(c.format, c.customers, "import parse (ours)",
            inChild([&] { return importCustomers(path, c.customers); }));
        row(c.format, c.customers, "LibreOffice to CSV",
            inChild([&] { return libreOffice(path, folder); }));
        std::printf("| %s | %d | file size | %.1f MiB | | |\n", c.format, c.customers,
                    std::filesystem::file_size(path) / 1048576.0);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder + "/bench-csv");
    std::filesystem::remove_all(folder + "/bench-lo-profile");
    return 0;
}
