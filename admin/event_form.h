// TEventForm, the event editor: one event of one customer, opened modally by the event list
// (to add or change) and by the report window (to change). It shows the record, fetches the
// name of the employee of the last change, checks category and title on saving and builds the
// Event record the opener sends.
// Invariant: saving is possible only while saveAction is enabled (the opener enables it with
// the event-change flag); the editor itself sends nothing but the last-editor fetch.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "link/records.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class WWWconnection;
namespace kest {
class ActionButton;
class DatePicker;
class LineEdit;
class UpperCaseEdit;
}  // namespace kest

class TEventForm : public QDialog {
    Q_OBJECT
  public:
    explicit TEventForm(QWidget* parent = nullptr);

    // ---- Controls (tab order: category, title, description, uSave, uCancel, ...).
    QLabel* id;           // "客戶編號: " + number, copied from the opener
    QLabel* name;         // "客戶名稱: " + name
    QComboBox* category;  // the event category names in server order (no "所有")
    kest::LineEdit* title;
    QPlainTextEdit* description;
    QAction* saveAction;    // "儲存 F4"
    QAction* cancelAction;  // "取消 Esc"
    QAction* printAction;   // "列印 F11"
    kest::ActionButton* uSave;
    kest::ActionButton* uCancel;
    kest::ActionButton* printButton;
    kest::DatePicker* transDate;    // always disabled
    kest::LineEdit* transTime;      // "HH:mm" under a mask, always disabled
    QLineEdit* version;             // hidden: the record's version as decimal text
    kest::UpperCaseEdit* employee;  // the number of the employee of the last change; disabled

    // ---- State given by the opener.
    WWWconnection* channel = nullptr;

    // Fills `category` with `names` (the opener's list without its "所有"); none selected.
    void setCategories(const QStringList& names);
    // Sets transDate and transTime to a stamp.
    void setStamp(long long stamp);
    // Shows a fetched record: category, date and time, title, description, version; the
    // record's customer is kept for record().
    void showRecord(const wire::Event& event);
    // Fetches the employee of the last change and shows his number; empty when refused.
    void showLastEditor(wire::Oid employeeOid);

    // The record to send: `customer` for a new event (a changed one keeps the customer it was
    // read with), the category's position, `employeeOid` (the logged-in employee), the stamp
    // of transDate at the time of transTime, title and description as they stand, the version.
    wire::Event record(wire::Oid customer, wire::Oid employeeOid) const;

    // ---- Handlers.
    void saveActionExecute();    // checks category, then title; closes with OK
    void cancelActionExecute();  // closes with Cancel
    void printActionExecute();   // the print preview of the form (wired with the preview)

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    bool loaded_ = false;
    wire::Oid loadedCustomer_ = 0;
};
