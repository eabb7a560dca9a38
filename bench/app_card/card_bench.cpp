// card_bench [--cards N] [--seed S] [--family NAME] [--flat|--photo] [--save DIR] [--verbose]
//            [--dir DIR] [--only K]:
// draws N synthetic business cards (every layout family, flat scans and photographs, unless
// narrowed), reads each with the card recogniser, sorts the lines into fields and compares every
// field with the card's truth (blanks and punctuation left out). Prints the accuracy per field,
// per family and for flat scans and photographs apart, the time per card (recognition and
// sorting, not drawing) and the peak resident memory. --save writes each
// card as DIR/card-NNN.jpg (quality 90) with its truth as DIR/card-NNN.txt (company, person,
// title, tel, fax, mobile, address, e-mail, web: one per line). --verbose prints, per card, each
// field found wrong (the truth and what was found) and the lines as recognised with their
// confidence and box.
// --dir reads pictures made elsewhere instead (stranger_cards.py): every DIR/*.jpg with its truth
// beside it in the same form, the family and kind taken from the name (FAMILY-flat-NN.jpg,
// FAMILY-photo-NN.jpg); the picture's own resolution is used as the client uses it.
// --only reads the one card numbered K (as --verbose and --save number them) of that seed.
#include <sys/resource.h>
#include <time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "scan/card/card_fields.h"
#include "scan/card/card_ocr.h"
#include "tests/app_card/card_generator.h"

namespace {

// A picture made elsewhere and its truth (the lines --save writes); family and kind from the name.
bool readCard(const QString& path, cardgen::Card& c) {
    if (!c.image.load(path)) {
        return false;
    }
    c.dpi = c.image.dotsPerMeterX() > 0 ? qRound(c.image.dotsPerMeterX() * 0.0254) : 300;
    c.dpi = c.dpi >= 100 ? c.dpi : 300;
    QFile f(QString(path).replace(".jpg", ".txt"));
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QStringList t = QString::fromUtf8(f.readAll()).split('\n');
    if (t.size() < 9) {
        return false;
    }
    c.truth = cardgen::Truth{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]};
    const QString name = QFileInfo(path).completeBaseName();
    c.photo = name.contains("-photo-");
    c.layout = name.section('-', 0, 0).replace('_', ' ');
    c.font = name;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    int cards = 200;
    unsigned seed = 1;
    QString save;
    QString fromDir;
    bool verbose = false;
    QString onlyFamily;
    int onlyPhoto = -1;  // -1 both, 0 flat scans, 1 photographs
    int onlyCard = -1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--cards" && i + 1 < args.size()) {
            cards = args[++i].toInt();
        } else if (args[i] == "--seed" && i + 1 < args.size()) {
            seed = args[++i].toUInt();
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            fromDir = args[++i];
        } else if (args[i] == "--save" && i + 1 < args.size()) {
            save = args[++i];
        } else if (args[i] == "--family" && i + 1 < args.size()) {
            onlyFamily = args[++i];
        } else if (args[i] == "--flat") {
            onlyPhoto = 0;
        } else if (args[i] == "--photo") {
            onlyPhoto = 1;
        } else if (args[i] == "--only" && i + 1 < args.size()) {
            onlyCard = args[++i].toInt();
        } else if (args[i] == "--verbose") {
            verbose = true;
        }
    }
    card::Recogniser recogniser;
    if (!recogniser.ready()) {
        std::fprintf(stderr, "%s\n", recogniser.error().c_str());
        return 1;
    }
    const char* names[] = {"company", "tel",   "fax",    "address",
                           "person",  "title", "mobile", "email"};
    std::map<std::string, int> right;
    // Per family and kind of picture ("left/flat"): cards, and right answers per field.
    std::map<QString, std::pair<int, std::map<std::string, int>>> groups;
    std::vector<double> ms;
    double cpuMs = 0;
    int done = 0;
    QStringList pictures;
    if (!fromDir.isEmpty()) {
        pictures = QDir(fromDir).entryList({"*.jpg"}, QDir::Files, QDir::Name);
    }
    const int tries = fromDir.isEmpty() ? cards * 20 : static_cast<int>(pictures.size());
    for (int n = 0; n < tries && (done < cards || !fromDir.isEmpty()); ++n) {
        cardgen::Card c;
        if (onlyCard >= 0 && fromDir.isEmpty() && n != onlyCard) {
            continue;
        }
        if (fromDir.isEmpty()) {
            c = cardgen::makeCard(seed, n);
        } else if (!readCard(QDir(fromDir).filePath(pictures[n]), c)) {
            std::fprintf(stderr, "cannot read %s or its truth\n", qPrintable(pictures[n]));
            return 1;
        }
        if ((onlyCard >= 0 && n != onlyCard) || (!onlyFamily.isEmpty() && c.layout != onlyFamily) ||
            (onlyPhoto >= 0 && c.photo != (onlyPhoto == 1))) {
            continue;
        }
        ++done;
        auto& group = groups[c.layout + (c.photo ? "/photo" : "/flat")];
        ++group.first;
        if (!save.isEmpty()) {
            QDir().mkpath(save);
            const QString base = save + QString("/card-%1").arg(n, 3, 10, QChar('0'));
            c.image.save(base + ".jpg", "JPG", 90);
            QFile f(base + ".txt");
            if (f.open(QIODevice::WriteOnly)) {
                QTextStream(&f) << c.truth.company << "\n"
                                << c.truth.person << "\n"
                                << c.truth.title << "\n"
                                << c.truth.tel << "\n"
                                << c.truth.fax << "\n"
                                << c.truth.mobile << "\n"
                                << c.truth.address << "\n"
                                << c.truth.email << "\n"
                                << c.truth.web << "\n";
            }
        }
        const QImage img = c.image.convertToFormat(QImage::Format_RGB888);
        QElapsedTimer timer;
        timer.start();
        timespec cpu0{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        card::Image image{img.constBits(),
                          img.width(),
                          img.height(),
                          3,
                          static_cast<int>(img.bytesPerLine()),
                          c.dpi};
        const std::vector<card::Line> lines = recogniser.recognise(image);
        const card::Fields f = card::extractFields(lines);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        timespec cpu1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        cpuMs += (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
        const std::pair<QString, std::string> pairs[] = {
            {c.truth.company, f.name.text},  {c.truth.tel, f.tel.text},
            {c.truth.fax, f.fax.text},       {c.truth.address, f.address.text},
            {c.truth.person, f.person.text}, {c.truth.title, f.title.text},
            {c.truth.mobile, f.mobile.text}, {c.truth.email, f.email.text}};
        for (int k = 0; k < 8; ++k) {
            const bool ok = cardgen::comparable(pairs[k].first) ==
                            cardgen::comparable(QString::fromStdString(pairs[k].second));
            right[names[k]] += ok ? 1 : 0;
            group.second[names[k]] += ok ? 1 : 0;
            if (!ok && verbose) {
                std::printf("card %d (%s%s, %s) %s: want '%s' got '%s'\n", n, qPrintable(c.layout),
                            c.photo ? " photo" : "", qPrintable(c.font), names[k],
                            qPrintable(pairs[k].first), pairs[k].second.c_str());
            }
        }
        if (verbose) {
            for (const card::Line& l : lines) {
                std::printf("   [%3.0f] %s   (%d,%d %dx%d)\n", l.confidence, l.text.c_str(), l.x,
                            l.y, l.width, l.height);
            }
        }
    }
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double v : ms) {
        total += v;
    }
    if (ms.empty()) {
        std::fprintf(stderr, "no card of that kind\n");
        return 1;
    }
    std::printf("cards %d, seed %u\n", done, seed);
    for (const char* name : names) {
        std::printf("  %-8s %5.1f %%\n", name, 100.0 * right[name] / std::max(done, 1));
    }
    std::printf("| family | cards | company | tel | fax | address | person |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& [name, group] : groups) {
        const auto& [count, ok] = group;
        auto pct = [&ok, count = count](const char* field) {
            const auto it = ok.find(field);
            return 100.0 * (it == ok.end() ? 0 : it->second) / std::max(count, 1);
        };
        std::printf("| %s | %d | %.0f %% | %.0f %% | %.0f %% | %.0f %% | %.0f %% |\n",
                    qPrintable(name), count, pct("company"), pct("tel"), pct("fax"), pct("address"),
                    pct("person"));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "time per card: mean %.0f ms, p50 %.0f ms, p95 %.0f ms (CPU %.0f ms); peak RSS %ld MiB\n",
        total / std::max<size_t>(ms.size(), 1), ms[ms.size() / 2],
        ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], cpuMs / std::max<size_t>(ms.size(), 1),
        usage.ru_maxrss / 1024);
    return 0;
}
