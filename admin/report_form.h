// TReportForm, the report window: for a period, either the events of all customers or the
// customers created in it, narrowed by event category, customer number, customer name and
// responsible employee. From an event row a user with the event-change flag opens the event
// editor; a row of the new-customer listing opens that customer through openCustomer.
// Opened modally by the main window's report action, which copies its employee filter and
// hands over the channel, the logged-in employee and the event-change flag.
// Invariant: the grid holds the last listing asked for, with its own columns, and the status
// panel counts exactly its data rows; a listing that did not arrive whole, or that reached
// kestd's row limit, says so in the status text instead of passing for complete.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "link/records.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class WWWconnection;
namespace kest {
class ActionButton;
class DatePicker;
class LineEdit;
class StringGrid;
class UpperCaseEdit;
}  // namespace kest

// What the opener hands the report window.
struct ReportContext {
    // kestd's default limit on the rows of one report (its --max-report-rows).
    static constexpr int kServerRowLimit = 100000;

    WWWconnection* channel = nullptr;  // null: every request is left out, the listing stays empty
    bool eventChange = false;          // permission bit 8: events may be changed from the listing
    wire::Oid employeeOid = 0;         // the logged-in employee: the `employee` of saved events
    // The main window's employee filter, "所有" first; with employeeFilter false it is shown
    // but cannot be changed.
    QStringList employees = {"所有"};
    bool employeeFilter = true;
    // The row limit of the kestd this window talks to; a listing of this many rows may be cut.
    int rowLimit = kServerRowLimit;
    // Opens a customer of the new-customer listing in the customer editor (read-only without
    // permission bit 2); nothing when empty.
    std::function<void(wire::Oid)> openCustomer;
};

class TReportForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kServerRowLimit = ReportContext::kServerRowLimit;

    explicit TReportForm(const ReportContext& context, QWidget* parent = nullptr);

    // ---- Controls.
    kest::DatePicker* fromDate;
    kest::DatePicker* toDate;
    QAction* searchAction;  // "查詢事項 F2"
    kest::ActionButton* searchButton;
    QPushButton* newCustomerReport;  // "查詢新加客戶"
    QComboBox* category;             // "所有" and the event categories
    kest::UpperCaseEdit* id;
    kest::LineEdit* name;
    QComboBox* employee;    // the context's employees: "所有" and the employees
    QAction* exportAction;  // "輸出 F5", wired with the spreadsheet export
    QAction* printAction;   // "列印 F11", wired with the print preview
    QAction* closeAction;   // "關閉 Esc"
    kest::ActionButton* exportButton;
    kest::ActionButton* printButton;
    kest::ActionButton* closeButton;
    kest::StringGrid* grid;
    QStatusBar* StatusBar1;
    QLabel* statusPanel;  // "總數: " + data rows
    QLabel* statusText;   // empty, or why the listing is incomplete

    const ReportContext& context() const { return context_; }

    enum class Listing { None, Events, Customers };
    Listing listing() const { return listing_; }

    // Loads `category` once ("所有" and the server's event categories). Runs on the first show;
    // an opener that loads before showing calls it itself.
    void FormShow();

    // The condition text of the filters, shared by both listings.
    QString searchCondition() const;

    // ---- Handlers.
    void searchActionExecute();     // the event listing
    void newCustomerReportClick();  // the new-customer listing
    void idKeyPress();              // Enter in `id` or `name`: the event listing
    void gridDblClick();            // the selected row: event editor or customer
    void printActionExecute();
    void exportActionExecute();
    void closeActionExecute();

    // For the print preview: the caption is the title; these are the subtitle and detail line.
    QString printSubtitle() const;
    QString printDetail() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    void list(Listing which);
    void openEvent(int row);
    ReportContext context_;
    WWWconnection* channel;  // context_.channel
    Listing listing_ = Listing::None;
    bool shown_ = false;
};
