// The main window's export and import end to end, as a user runs them:
//
//   customer_io_bench [customers] [imported] [format] [rows] [kestd database]
//   (defaults: 100000, 10000, xlsx, same, a fresh one)
//
// An imported count of 0 runs the export alone. A database that already holds customers is
// exported as it is (kestd seeds only an empty one).
//
// starts kestd --demo <customers>, logs in as ADMIN, shows every customer and runs 匯出 into a
// <format> file (every page fetched from kestd), then 匯入 of the first <imported> rows of that
// file under new customer numbers (each row one Insert on kestd). With rows "same" the rows
// keep their names and numbers, so each is a likely duplicate of the customer it came from and
// the bench answers once to import them all (no duplicate lookup after the first row); with
// "new" every row gets a name of its own and no telephone or fax, so every row is looked up
// (and found to be new) before its Insert. Prints wall time and the client's peak resident
// memory after each; kestd's own work is in the wall time.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "app/client_form.h"
#include "app/login_form.h"
#include "print/kest_excel_grid.h"
#include "print/workbook.h"
#include "tests/ui/kestd_fixture.h"
#include "ui/client_font.h"
#include "ui/dialog_seam.h"
#include "ui/line_edit.h"
#include "ui/modal.h"

namespace {

double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int customers = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int imported = argc > 2 ? std::atoi(argv[2]) : 10000;
    const QString format = argc > 3 ? argv[3] : "xlsx";
    const bool newRows = argc > 4 && QString(argv[4]) == "new";
    // An existing kestd database to export from (kestd seeds only an empty one), so that the
    // seeding of a million customers is paid once for several runs.
    const QString existingDb = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    QApplication app(argc, argv);
    applyClientFont(app);

    // kestd seeds before it listens, which for 100 000 customers takes longer than the test
    // fixture waits: the bench runs it itself and waits as long as seeding takes.
    QTemporaryDir folder;
    // Below the ephemeral range (32768 and up), where an outgoing connection may hold the port.
    const int port = 20000 + static_cast<int>(QCoreApplication::applicationPid() % 12000);
    QProcess kestd;
    kestd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kestd.start(kest::testkit::KestdServer::executable(),
                {"--listen", "127.0.0.1:" + QString::number(port), "--db",
                 existingDb.isEmpty() ? folder.filePath("kestd.db") : existingDb, "--demo",
                 QString::number(customers), "--hash-cost", "min", "--login-delay-ms", "0"});
    QElapsedTimer seed;
    seed.start();
    while (!kest::testkit::acceptsConnections("127.0.0.1", port)) {
        if (kestd.state() == QProcess::NotRunning || seed.elapsed() > 600000) {
            std::fprintf(stderr, "customer_io_bench: kestd did not start\n");
            return 1;
        }
        QThread::msleep(200);
    }
    std::printf("kestd seeded %d customers in %.1f s\n", customers, seed.elapsed() / 1000.0);
    QDir::setCurrent(folder.path());
    QFile cfg("clientLogin.cfg");
    if (cfg.open(QIODevice::WriteOnly)) {
        cfg.write("127.0.0.1\n\n" + QByteArray::number(port) + "\n");
        cfg.close();
    }
    QString fileName;  // what the next file dialog answers
    kest::ModalHandlerScope modal([&fileName](QDialog& dialog) {
        if (auto* login = qobject_cast<TLoginForm*>(&dialog)) {
            login->id->setText("ADMIN");
            login->password->setText("PLOVK");
            login->loginActionExecute();
            return login->result();
        }
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
            files->selectFile(fileName);
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    });
    kest::setOpenFileHandler([](const QString&) {});
    TClientForm form;
    form.startOnFirstShow = false;
    if (!form.FormShow()) {
        std::fprintf(stderr, "customer_io_bench: login failed\n");
        return 1;
    }
    form.employee->setCurrentIndex(0);
    form.searchButtonClick();

    const QString path = folder.filePath("customers." + format);
    fileName = path;
    double before = peakMiB();
    QElapsedTimer t;
    {
        kest::DialogScript dialogs;
        dialogs.answerNo();  // do not open the file
        t.start();
        form.exportButtonClick();
        std::printf(
            "export of %d customers to .%s: %.2f s, client peak %.0f MiB (%.0f before) %s\n",
            customers, qPrintable(format), t.elapsed() / 1000.0, peakMiB(), before,
            qPrintable(dialogs.questions().value(0).left(40)));
    }

    if (imported <= 0) {
        form.close();
        kestd.terminate();
        kestd.waitForFinished(10000);
        return 0;
    }
    // The first rows again under new numbers, as a user would add them.
    kest::workbook::Table table;
    kest::workbook::readWorkbook(path.toStdString(), table);
    kest::workbook::Workbook book;
    book.sheets.emplace_back();
    for (int r = 0; r <= imported && r < static_cast<int>(table.rows.size()); ++r) {
        for (int c = 0; c < table.colCount(); ++c) {
            std::string text = table.rows[r][c];
            if (r > 0 && c == 1) {
                text = "N" + text;
            }
            if (r > 0 && newRows && c == 2) {
                text += " 分店" + std::to_string(r);
            }
            if (r > 0 && newRows && (c == 3 || c == 4)) {
                text.clear();
            }
            book.sheets[0].setText(r, c, text);
        }
    }
    const QString importPath = folder.filePath("import." + format);
    kest::workbook::writeWorkbook(book, importPath.toStdString());
    fileName = importPath;
    before = peakMiB();
    {
        kest::DialogScript dialogs;
        dialogs.answerYes();  // a likely duplicate: import it
        dialogs.answerYes();  // and every later one without asking
        t.start();
        form.ImportButtonClick();
        std::printf(
            "import of %d %s rows from .%s: %.2f s, client peak %.0f MiB (%.0f before) %s (%d "
            "questions)\n",
            imported, newRows ? "new" : "same", qPrintable(format), t.elapsed() / 1000.0, peakMiB(),
            before, qPrintable(dialogs.warnings().join(" | ")), int(dialogs.questions().size()));
    }
    form.close();
    kestd.terminate();
    kestd.waitForFinished(10000);
    return 0;
}
