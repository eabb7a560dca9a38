// The client's start: from the top of main() to the main window showing the first page of
// customers (the login answered by a script, the local store opened in a fresh folder), and
// the resident memory right after that first search.
//
//   app_start_bench [runs] [customers] [--by-mapping]   (defaults: 10 runs, 5000 demo customers)
//
// With --by-mapping the last run also lists where its resident memory is: the Rss of
// /proc/self/smaps summed per mapped file (anonymous memory, the heap and the stacks on lines of
// their own), largest first.
//
// The parent starts kestd --demo <customers> and runs itself `runs` times as a child, each a
// fresh process, as a user's start is. Every child reports its in-process time and its VmRSS;
// the parent also times each child from spawn to exit (dynamic loading included).
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/client_form.h"
#include "app/login_form.h"
#include "client/store/local_store.h"
#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "tests/ui/kestd_fixture.h"
#include "ui/client_font.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

namespace {

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// A demo employee (password DEMO) who has customers of his own: ADMIN's first page is filtered
// to ADMIN, who owns none of the demo customers.
std::string demoEmployee(const kest::testkit::KestdServer& server) {
    win_socket socket(server.address().toStdString().c_str());
    if (!socket.connect_ms(1, 10)) {
        return {};
    }
    WWWconnection channel;
    channel.socket = &socket;
    std::string id;
    if (wire::login(channel, "ADMIN", "PLOVK").status >= wire::kStatusOk) {
        for (const wire::EmployeeRow& row : wire::queryEmployees(channel)) {
            if (row.id != "ADMIN") {
                id = row.id;
                break;
            }
        }
    }
    channel.socket = nullptr;
    return id;
}

// Rss of /proc/self/smaps summed per mapped file, largest first, as "<KiB> <name>" lines.
QByteArray residentByMapping() {
    QFile smaps("/proc/self/smaps");
    if (!smaps.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::vector<std::pair<long, QByteArray>> sums;
    QByteArray current;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f[0].contains('-') && !f[0].endsWith(':')) {
            current = f.size() >= 6 ? f.mid(5).join(' ') : QByteArray("[anonymous]");
        } else if (f.size() >= 2 && f[0] == "Rss:") {
            auto it = std::find_if(sums.begin(), sums.end(),
                                   [&current](const auto& s) { return s.second == current; });
            if (it == sums.end()) {
                sums.emplace_back(f[1].toLong(), current);
            } else {
                it->first += f[1].toLong();
            }
        }
    }
    std::sort(sums.begin(), sums.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    QByteArray out;
    for (const auto& [kib, name] : sums) {
        out += QByteArray::number(qlonglong(kib)) + ' ' + name + '\n';
    }
    return out;
}

// One start, in this process. Prints "<ms> <rss KiB> <rows>", and with `byMapping` the lines
// of residentByMapping() after it.
int child(int argc, char** argv, int port, const QString& employeeId, QElapsedTimer& sinceMain,
          bool byMapping) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    applyClientFont(app);
    QFile cfg("clientLogin.cfg");
    if (cfg.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        cfg.write("127.0.0.1\n\n" + QByteArray::number(port) + "\n");
        cfg.close();
    }
    kest::ModalHandlerScope login([&employeeId](QDialog& dialog) {
        auto* form = qobject_cast<TLoginForm*>(&dialog);
        if (!form) {
            return int(kest::mrCancel);
        }
        form->id->setText(employeeId);
        form->password->setText("DEMO");
        form->loginActionExecute();
        return form->result();
    });
    KestdbLocalStore store;
    TClientForm form(&store);
    form.resize(1024, 700);
    const bool started = form.FormShow();
    const qint64 ms = sinceMain.elapsed();
    const long rss = residentKiB();
    std::printf("%lld %ld %d\n", static_cast<long long>(ms), rss, form.grid->dataRowCount());
    if (byMapping) {
        std::fputs(residentByMapping().constData(), stdout);
    }
    form.close();
    return started ? 0 : 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--child") {
        return child(1, argv, std::atoi(argv[2]), QString::fromUtf8(argv[3]), sinceMain, argc == 5);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool byMapping = std::erase(args, std::string("--by-mapping")) > 0;
    const int runs = args.size() > 0 ? std::atoi(args[0].c_str()) : 10;
    const int customers = args.size() > 1 ? std::atoi(args[1].c_str()) : 5000;
    QByteArray mappings;

    QCoreApplication core(argc, argv);
    kest::testkit::KestdServer server;
    if (!server.start({"--demo", QString::number(customers)})) {
        std::fprintf(stderr, "app_start_bench: %s\n", qPrintable(server.error()));
        return 1;
    }
    const std::string employeeId = demoEmployee(server);
    if (employeeId.empty()) {
        std::fprintf(stderr, "app_start_bench: no demo employee on the server\n");
        return 1;
    }
    QTemporaryDir folder;  // the client's working folder: clientLogin.cfg and the local store

    std::vector<double> inProcess, wall, rssMiB;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setWorkingDirectory(folder.path());
        p.setProgram(QCoreApplication::applicationFilePath());
        QStringList childArgs{"--child", QString::number(server.port()),
                              QString::fromStdString(employeeId)};
        const bool listMappings = byMapping && i == runs - 1;
        if (listMappings) {
            childArgs << "--by-mapping";
        }
        p.setArguments(childArgs);
        QElapsedTimer t;
        t.start();
        p.start();
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "app_start_bench: run %d failed: %s\n", i,
                         p.readAllStandardError().constData());
            return 1;
        }
        wall.push_back(t.elapsed());
        QByteArray output = p.readAllStandardOutput();
        const qsizetype firstLine = output.indexOf('\n');
        if (listMappings && firstLine >= 0) {
            mappings = output.mid(firstLine + 1);
        }
        const QList<QByteArray> f = output.left(firstLine).trimmed().split(' ');
        if (f.size() != 3 || f[2].toInt() != 25) {
            std::fprintf(stderr, "app_start_bench: run %d did not fill the list\n", i);
            return 1;
        }
        inProcess.push_back(f[0].toDouble());
        rssMiB.push_back(f[1].toDouble() / 1024.0);
    }
    std::printf("kestcrm start to a filled list (%d customers on the server, %d runs)\n", customers,
                runs);
    std::printf("  main() to first page:   median %.0f ms, max %.0f ms\n", median(inProcess),
                *std::max_element(inProcess.begin(), inProcess.end()));
    std::printf("  spawn to exit:          median %.0f ms, max %.0f ms\n", median(wall),
                *std::max_element(wall.begin(), wall.end()));
    std::printf("  resident after search:  median %.1f MiB, max %.1f MiB\n", median(rssMiB),
                *std::max_element(rssMiB.begin(), rssMiB.end()));
    if (byMapping) {
        std::printf("resident memory of the last run by mapping (KiB):\n%s", mappings.constData());
    }
    return 0;
}
