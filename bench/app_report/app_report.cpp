// app_report_bench: the report window's event listing and new-customer listing of the last
// year against a running kestd, as the user starts them (searchActionExecute,
// newCustomerReportClick). Prints, per run, the wall time from the search to a filled grid,
// the rows, the status texts and the process's resident memory (now and peak).
// Usage: app_report_bench HOST:PORT [runs] [employee password]
// Invariant: the window is the one kestcrm opens (TReportForm), on the offscreen platform.
#include <sys/resource.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <cstdio>

#include "admin/report_form.h"
#include "link/records.h"
#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "ui/date_pickers.h"
#include "ui/string_grid.h"

namespace {

// VmRSS and VmHWM of this process in MiB.
std::pair<double, double> residentMiB() {
    QFile status("/proc/self/status");
    double rss = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 2 && f[0] == "VmRSS:") {
                rss = f[1].toDouble() / 1024;
            } else if (f.size() >= 2 && f[0] == "VmHWM:") {
                peak = f[1].toDouble() / 1024;
            }
        }
    }
    return {rss, peak};
}

// CPU time (user + system) this process has used, in milliseconds: unlike the wall time it
// leaves out the server's work and the waiting on a busy machine.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_report_bench HOST:PORT [runs] [employee password]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string user = argc > 3 ? argv[3] : "ADMIN";
    const std::string password = argc > 4 ? argv[4] : "PLOVK";

    win_socket socket(argv[1]);
    if (!socket.connect_ms(1, 100)) {
        std::fprintf(stderr, "cannot reach %s\n", argv[1]);
        return 1;
    }
    WWWconnection channel;
    channel.socket = &socket;
    const wire::LoginReply login = wire::login(channel, user, password);
    if (login.status < wire::kStatusOk) {
        std::fprintf(stderr, "login refused\n");
        return 1;
    }

    auto [rss0, peak0] = residentMiB();
    std::printf("before the window: rss %.1f MiB (peak %.1f)\n", rss0, peak0);
    for (int run = 1; run <= runs; ++run) {
        ReportContext ctx;
        ctx.channel = &channel;
        ctx.employeeOid = login.employeeOid;
        TReportForm report(ctx);
        report.resize(1024, 700);
        report.FormShow();
        // One year back from tonight.
        const QDateTime to = report.toDate->pickedDateTime();
        report.fromDate->setPickedDateTime(QDateTime(to.date().addYears(-1), QTime(0, 0, 0)));
        report.fromDate->setTimeOfDay(QTime(0, 0, 0));
        report.show();
        app.processEvents();

        for (int kind = 0; kind < 2; ++kind) {
            QElapsedTimer clock;
            clock.start();
            const double cpu0 = cpuMs();
            if (kind == 0) {
                report.searchActionExecute();
            } else {
                report.newCustomerReportClick();
            }
            app.processEvents();  // the first paint of the filled grid
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            const double cpu = cpuMs() - cpu0;
            auto [rss, peak] = residentMiB();
            std::printf(
                "run %d %-9s %7.1f ms (client cpu %6.1f ms)  rows %6d  rss %6.1f MiB (peak "
                "%6.1f)  %s | %s\n",
                run, kind == 0 ? "events" : "customers", ms, cpu, report.grid->dataRowCount(), rss,
                peak, qPrintable(report.statusPanel->text()),
                qPrintable(report.statusText->text()));
            std::fflush(stdout);
        }
    }
    // The request alone, without the window: what the server and the link take. After the
    // window runs, so that the memory figures above are the window's own.
    {
        const QDateTime tonight(QDate::currentDate(), QTime(23, 59, 59));
        const auto to = static_cast<wire::Stamp>(tonight.toSecsSinceEpoch());
        const auto from = static_cast<wire::Stamp>(
            QDateTime(tonight.date().addYears(-1), QTime(0, 0, 0)).toSecsSinceEpoch());
        for (int kind = 0; kind < 2; ++kind) {
            QElapsedTimer clock;
            clock.start();
            const size_t rows = kind == 0 ? wire::reportEvents(channel, from, to, "").size()
                                          : wire::reportCustomers(channel, from, to, "").size();
            std::printf("request alone: %-9s %zu rows in %.1f ms (reply %d bytes)\n",
                        kind == 0 ? "events" : "customers", rows,
                        static_cast<double>(clock.nsecsElapsed()) / 1e6, channel.replyLength());
        }
    }

    channel.socket = nullptr;
    return 0;
}
