// TEventListForm, the event list: the events of one customer within a period, narrowed by
// category, title and description, with add, change and delete through the event editor.
// Opened modally by the main window's event action with an EventListContext (the channel, the
// customer, the logged-in employee and the event-change flag); FormShow loads the category list
// and runs the first search, at the first show or earlier when the opener calls it.
// Invariant: the grid holds the last search's rows, adjusted in place after an add or a change
// and replaced after a delete; a reply that did not arrive whole leaves an empty list and says
// so in the status text, never the disconnect reply as data.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "link/records.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class WWWconnection;
class TEventForm;
namespace kest {
class ActionButton;
class DatePicker;
class LineEdit;
class StringGrid;
}  // namespace kest

// What the opener hands the event list.
struct EventListContext {
    WWWconnection* channel = nullptr;  // null: every request is left out, the list stays empty
    wire::Oid customerOid = 0;
    QString customerNumber;     // shown as "客戶編號: " + number
    QString customerName;       // shown as "客戶名稱: " + name
    QString employeeNumber;     // shown in column 5 of added and changed rows
    wire::Oid employeeOid = 0;  // the logged-in employee: the `employee` of saved records
    bool eventChange = false;   // saving changes and deleting
};

class TEventListForm : public QDialog {
    Q_OBJECT
  public:
    explicit TEventListForm(const EventListContext& context, QWidget* parent = nullptr);

    // ---- Controls.
    QAction* insertAction;  // "加入 F2"
    QAction* updateAction;  // "更改 F3"
    QAction* deleteAction;  // "刪除 F4", enabled with the event-change flag
    QAction* printAction;   // "列印 F11"
    QAction* closeAction;   // "關閉 Esc"
    kest::ActionButton* insertButton;
    kest::ActionButton* updateButton;
    kest::ActionButton* deleteButton;
    kest::ActionButton* printButton;
    kest::ActionButton* closeButton;
    QLabel* id;    // "客戶編號: " + number
    QLabel* name;  // "客戶名稱: " + name
    kest::DatePicker* fromDate;
    kest::DatePicker* toDate;
    QComboBox* category;  // "所有" and the event categories in server order
    kest::LineEdit* title;
    kest::LineEdit* description;
    QPushButton* searchButton;
    kest::StringGrid* grid;
    QStatusBar* StatusBar1;
    QLabel* statusText;  // empty, or what went wrong with the last load

    const EventListContext& context() const { return context_; }
    bool eventChange() const { return eventChange_; }
    // The event-change flag: saving changes and deleting. Also enables deleteAction.
    void setEventChange(bool allowed);

    // Once: loads the categories and, unless kestd has no event category at all, lists the
    // customer's events. Runs at the first show; an opener that needs noCategories() first
    // calls it itself.
    void FormShow();
    // After FormShow: kestd answered whole and has no event category (the list cannot be used
    // before one is set up).
    bool noCategories() const { return noCategories_; }

    // Loads `category`: "所有" and the server's event categories; selects "所有". False when the
    // reply did not arrive whole (the status text then says the link is lost).
    bool loadCategories();
    // The event categories loaded, without "所有".
    QStringList categoryNames() const;

    // The condition text of the filters: "and customer=" + oid, then the optional parts.
    QString searchCondition() const;

    // ---- Handlers.
    void searchButtonClick();
    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    void printActionExecute();
    void closeActionExecute();

    // For the print preview: "由 " + from date + " 至 " + to date, and the customer line.
    QString printSubtitle() const;
    QString printDetail() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    // Writes columns 1 to 5 of `row` from the editor.
    void fillRow(int row, const TEventForm& editor);
    EventListContext context_;
    WWWconnection* channel;  // context_.channel
    bool eventChange_ = false;
    bool shown_ = false;
    bool noCategories_ = false;
};
