// kestshots: renders every window of the client to PNG files, so a person can look at what
// users see without a desktop: the login dialog, the server settings dialog, the main window
// filled with demo data from a real kestd started with --demo, the customer editor with its
// pictures, its history, the recycle bin, the picture window in view and add mode, the
// business-card proposal, the warning, question and input dialogs, the category settings, the
// employee list, the employee editor, an employee's and a category's history, the event list, the
// event editor and both report listings, and the print preview of a report and of a form (with
// docs/sample_report.pdf). Usage: kestshots [output folder] (default: the tree's docs/screenshots).
// Runs on the offscreen Qt platform unless QT_QPA_PLATFORM names another.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>

#include "admin/employee_form.h"
#include "admin/employee_list_form.h"
#include "admin/event_form.h"
#include "admin/event_list_form.h"
#include "admin/history_form.h"
#include "admin/report_form.h"
#include "admin/setting_form.h"
#include "app/client_form.h"
#include "app/client_setup_form.h"
#include "app/customer_form.h"
#include "app/duplicate_form.h"
#include "app/login_form.h"
#include "app/recycle_bin_form.h"
#include "kestshots_print.h"
#include "link/requests.h"
#include "scan/card/card_proposal_form.h"
#include "scan/image_scan_form.h"
#include "scan/picture.h"
#include "tests/app_card/card_generator.h"
#include "tests/ui/kestd_fixture.h"
#include "ui/client_font.h"
#include "ui/date_pickers.h"
#include "ui/dialog_seam.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/render.h"
#include "ui/string_grid.h"

namespace {

QString outputFolder(int argc, char** argv) {
    if (argc > 1) {
        // Made absolute before the working folder changes.
        return QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    }
    return QStringLiteral(KEST_SOURCE_DIR "/docs/screenshots");
}

// A business card as a scanner would deliver it, for the picture windows.
QImage businessCard(const QString& company, const QString& person) {
    QImage card(900, 540, QImage::Format_RGB888);
    card.fill(QColor(250, 248, 240));
    QPainter p(&card);
    p.fillRect(0, 0, 900, 90, QColor(30, 80, 150));
    p.setPen(Qt::white);
    p.setFont(kest::clientFont(44, true));
    p.drawText(QRect(30, 0, 840, 90), Qt::AlignVCenter, company);
    p.setPen(QColor(30, 30, 30));
    p.setFont(kest::clientFont(60, true));
    p.drawText(QRect(60, 170, 780, 90), Qt::AlignVCenter, person);
    p.setFont(kest::clientFont(30));
    p.drawText(QRect(60, 300, 780, 200), Qt::AlignLeft,
               "業務經理\n電話: 02-2345-6789   傳真: 02-2345-6790\n台北市信義區松仁路 100 號");
    return card;
}

bool shot(QWidget& widget, const QString& folder, const char* file) {
    const QString path = QDir(folder).filePath(file);
    const bool ok = kest::renderWindowToPng(&widget, path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    applyClientFont(app);
    const QString out = outputFolder(argc, argv);

    // A throw-away working folder: no clientLogin.cfg, so the login offers the first account.
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    kest::testkit::KestdServer server;
    if (!server.start({"--demo", "60", "--company", "示範公司"})) {
        std::fprintf(stderr, "kestshots: %s\n", qPrintable(server.error()));
        return 1;
    }
    bool ok = true;

    // The login dialog as the start-up shows it, then the server settings from its button.
    TClientForm form;
    form.startOnFirstShow = false;
    form.resize(1024, 700);
    {
        TLoginForm login(work.path(), &form);
        login.setWindowTitle(form.windowTitle());
        ok &= shot(login, out, "login.png");

        TClientSetupForm setup(work.path(), &login);
        setup.ip->setText("127.0.0.1");
        setup.port->setText("8001");
        setup.encrypted->setChecked(true);
        ok &= shot(setup, out, "server_settings.png");
    }

    // The main window after logging in as ADMIN to the demo server.
    {
        kest::ModalHandlerScope answer([&server](QDialog& dialog) {
            auto* login = qobject_cast<TLoginForm*>(&dialog);
            if (!login) {
                return int(kest::mrCancel);
            }
            login->settings.port = server.port();
            login->loginActionExecute();
            return login->result();
        });
        if (!form.FormShow()) {
            std::fprintf(stderr, "kestshots: the demo login failed\n");
            return 1;
        }
    }
    // Every customer, not only ADMIN's own (the demo customers belong to other employees).
    form.employee->setCurrentIndex(0);
    form.searchButtonClick();
    form.grid->selectGridRow(1);
    form.grid->setRowSelected(3, true);
    ok &= shot(form, out, "main_window.png");

    // The customer editor on the first customer, with two pictures added first, the picture
    // window viewing one of them, and the picture window in add mode.
    {
        const QImage card = businessCard("示範公司", form.grid->cells(3, 1));
        const wire::Oid oid = form.grid->cells(0, 1).toInt();
        uint8_t version = wire::getCustomer(form.channel, oid).customer.version;
        std::vector<uint8_t> jpeg;
        QString error;
        kest::scan::encodePicture(card, jpeg, error);
        wire::CustomerImage image;
        image.customer = oid;
        image.transDate = wire::Stamp(QDateTime::currentSecsSinceEpoch());
        for (const char* name : {"名片正面", "合約第一頁"}) {
            image.name = name;
            wire::insertCustomerImage(form.channel, version++, image, jpeg);
        }
        kest::ModalHandlerScope answer([&](QDialog& dialog) {
            if (auto* editor = qobject_cast<TCustomerForm*>(&dialog)) {
                editor->grid->selectGridRow(1);
                ok &= shot(*editor, out, "customer_editor.png");
                editor->grid->selectGridRow(2);
                editor->editButtonClick();
            } else if (auto* view = qobject_cast<TImageScanForm*>(&dialog)) {
                ok &= shot(*view, out, "picture_view.png");
            }
            return int(kest::mrCancel);
        });
        form.grid->selectGridRow(1);
        form.updateActionExecute();

        TImageScanForm add(&form);
        add.setPicture(card);
        add.saveAction->setEnabled(true);
        add.name->setText("名片正面");
        add.size->setText("800");
        add.status->setText("已掃描 900 x 540.");
        ok &= shot(add, out, "picture_add.png");
    }

    // A business card read into a proposal beside it (the recogniser runs for real).
    {
        const cardgen::Card card = cardgen::makeCard(1, 2);
        TCardProposalForm proposal(card.image, &form);
        const CardReading reading = recogniseCard(card.image, nullptr);
        proposal.showFields(reading.fields);
        ok &= shot(proposal, out, "card_proposal.png");
    }
    // Entering the first customer again, typed a little differently: kestd's likely duplicates.
    {
        const wire::Customer first =
            wire::getCustomer(form.channel, form.grid->cells(0, 1).toInt()).customer;
        wire::Customer again;
        again.name = first.name + " ";
        again.tel = QString::fromStdString(first.tel).replace('-', ' ').toStdString();
        again.fax = first.fax;
        const wire::DuplicateReply found = wire::queryCustomerDuplicates(form.channel, again, 0);
        TDuplicateForm duplicates(found.rows, &form);
        ok &= found.ok && !found.rows.empty() && shot(duplicates, out, "duplicate_warning.png");
    }
    // The first customer's history after three changes, and the recycle bin with two deleted
    // customers (restored afterwards, so the windows below find them).
    {
        const wire::Oid oid = form.grid->cells(0, 1).toInt();
        wire::Customer c = wire::getCustomer(form.channel, oid).customer;
        const std::string tel = c.tel;
        c.tel = "02-2712-3456";
        c.info = "改為每月第一個星期一拜訪";
        wire::updateCustomer(form.channel, oid, c);
        c = wire::getCustomer(form.channel, oid).customer;
        c.email = "台北市松山區南京東路四段100號5樓";
        wire::updateCustomer(form.channel, oid, c);
        const wire::HistoryReply history = wire::queryCustomerHistory(form.channel, oid);
        THistoryForm historyForm(history.rows, kest::qt(c.id), kest::qt(c.name), &form);
        ok &= history.ok && !history.rows.empty() && shot(historyForm, out, "customer_history.png");

        std::vector<wire::Oid> deleted;
        for (int row : {5, 6}) {
            const wire::Oid d = form.grid->cells(0, row).toInt();
            if (wire::deleteCustomer(form.channel, d) == wire::kStatusOk) {
                deleted.push_back(d);
            }
        }
        TRecycleBinForm bin(form.channel, &form);
        ok &= deleted.size() == 2 && shot(bin, out, "recycle_bin.png");
        for (wire::Oid d : deleted) {
            wire::restoreDeletedCustomer(form.channel, d, true);
        }
    }
    // The event list of the customer with the most events over the last two years, one of
    // them in the event editor, and both report listings over the same two years.
    {
        const QDateTime tonight = form.toDate->pickedDateTime();
        const QDateTime twoYearsBack(tonight.date().addYears(-2), QTime(0, 0, 0));
        const auto contextOf = [&form](int row) {
            EventListContext ctx;
            ctx.channel = &form.channel;
            ctx.customerOid = form.grid->cells(0, row).toInt();
            ctx.customerNumber = form.grid->cells(2, row);
            ctx.customerName = form.grid->cells(3, row);
            ctx.employeeNumber = form.login.employeeNumber;
            ctx.employeeOid = form.login.employeeOid;
            ctx.eventChange = form.eventChange;
            return ctx;
        };
        int best = 1;
        for (int row = 1; row < form.grid->gridRowCount(); ++row) {
            TEventListForm probe(contextOf(row), &form);
            probe.fromDate->setPickedDateTime(twoYearsBack);
            probe.FormShow();
            if (probe.grid->dataRowCount() >= 2) {
                best = row;
                break;
            }
        }
        TEventListForm list(contextOf(best), &form);
        list.fromDate->setPickedDateTime(twoYearsBack);
        list.resize(1024, 600);
        list.FormShow();
        list.grid->selectGridRow(1);
        ok &= shot(list, out, "event_list.png");

        TEventForm editor(&list);
        editor.channel = &form.channel;
        editor.setCategories(list.categoryNames());
        editor.id->setText(list.id->text());
        editor.name->setText(list.name->text());
        const wire::EventReply event = wire::getEvent(form.channel, list.grid->cells(0, 1).toInt());
        if (event.status == wire::kStatusOk) {
            editor.showRecord(event.event);
            editor.showLastEditor(event.event.employee);
        }
        ok &= shot(editor, out, "event_editor.png");

        ReportContext reportContext;
        reportContext.channel = &form.channel;
        reportContext.eventChange = form.eventChange;
        reportContext.employees.clear();
        for (int i = 0; i < form.employee->count(); ++i) {
            reportContext.employees << form.employee->itemText(i);
        }
        TReportForm report(reportContext, &form);
        report.FormShow();
        report.fromDate->setPickedDateTime(twoYearsBack);
        report.resize(1024, 600);
        report.searchActionExecute();
        ok &= shot(report, out, "report_events.png");
        report.newCustomerReportClick();
        ok &= shot(report, out, "report_new_customers.png");
    }

    // The three dialogs, as the windows use them.
    {
        kest::DialogScript script;
        const char* next = nullptr;
        script.onForm = [&](QDialog& dialog) { ok &= shot(dialog, out, next); };
        next = "warning.png";
        showWarning("無法連線", &form);
        next = "question.png";
        script.answerNo();
        confirmYesNo("刪除客戶 '" + form.grid->cells(3, 1) + "' 嗎?", &form);
        next = "input.png";
        script.cancelInput();
        QString text = "UpperCase";
        inputString("請輸入客戶類別名稱:", text, &form);
    }
    // The category settings (F8), the employee list (F7), the editor of one employee and the
    // histories of both.
    {
        TSettingForm settings(form.channel, &form);
        settings.FormShow();
        settings.custCategory->setCurrentIndex(1);
        ok &= shot(settings, out, "settings.png");

        TEmployeeListForm employees(form.channel, &form);
        employees.FormShow();
        employees.grid->selectGridRow(2);
        ok &= shot(employees, out, "employee_list.png");

        TEmployeeForm editor(&employees);
        const wire::EmployeeReply reply =
            wire::getEmployee(form.channel, employees.grid->cells(0, 2).toInt());
        editor.showEmployee(reply.employee);
        ok &= shot(editor, out, "employee_editor.png");

        // That employee's history after a rename, a change of rights and of the password, and
        // the history of a customer category renamed and named back.
        const wire::Oid employeeOid = employees.grid->cells(0, 2).toInt();
        wire::Employee changed = reply.employee;
        changed.name += "(業務部)";
        changed.permission ^= wire::kPermReports | wire::kPermDeleteCustomer;
        wire::updateEmployee(form.channel, employeeOid, changed);
        changed.password = "NEWPW";
        wire::updateEmployee(form.channel, employeeOid, changed);
        const wire::HistoryReply employeeHistory =
            wire::queryEmployeeHistory(form.channel, employeeOid);
        THistoryForm employeeForm(employeeHistory.rows,
                                  {"員工歷史", "員工編號: " + kest::qt(changed.id),
                                   "員工名稱: " + kest::qt(changed.name)},
                                  &employees);
        ok &= employeeHistory.ok && !employeeHistory.rows.empty() &&
              shot(employeeForm, out, "employee_history.png");

        const std::string category = kest::utf8(settings.custCategory->currentText());
        wire::updateCustomerCategory(form.channel, category, category + "(舊)");
        wire::updateCustomerCategory(form.channel, category + "(舊)", category);
        const wire::HistoryReply categoryHistory =
            wire::queryCategoryHistory(form.channel, wire::CategoryList::Customer, category);
        THistoryForm categoryForm(categoryHistory.rows,
                                  {"客戶類別歷史", "類別名稱: " + kest::qt(category), {}},
                                  &settings);
        ok &= categoryHistory.ok && !categoryHistory.rows.empty() &&
              shot(categoryForm, out, "category_history.png");
    }
    // The print preview: the customer list as a report, a customer form, the sample PDF.
    // The PDF goes to docs/ on a default run, else into the folder given.
    ok &= shootPrintPreviews(form.grid, &form, out,
                             argc > 1 ? out : QStringLiteral(KEST_SOURCE_DIR "/docs"));
    form.close();
    return ok ? 0 : 1;
}
