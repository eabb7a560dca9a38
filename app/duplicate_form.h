// TDuplicateForm ("可能重複的客戶"): before a new customer is saved, or when a customer's number,
// name, telephone or fax changes, the stored customers kestd finds likely to be the same one
// are listed here with what they share. The user opens an existing one (開啟現有客戶), saves
// anyway (仍要儲存) or goes back to the editor (返回修改, Esc). A duplicate the employee may not
// open (another employee's customer, without the all-customers right) shows its number and
// name only and cannot be opened.
// Invariant: the form sends nothing; askAboutDuplicates only asks kestd and the user.
#pragma once

#include <QDialog>

#include "link/requests.h"

class QLabel;
class QPushButton;
class WWWconnection;

namespace kest {
class StringGrid;
}

class TDuplicateForm : public QDialog {
    Q_OBJECT

  public:
    // The form's result besides mrOk (save anyway) and mrCancel (back to the editor).
    static constexpr int mrOpenExisting = 100;

    TDuplicateForm(const std::vector<wire::DuplicateRow>& rows, QWidget* parent = nullptr);

    void openButtonClick();    // 開啟現有客戶: the selected row, when it may be opened
    void saveButtonClick();    // 仍要儲存
    void cancelButtonClick();  // 返回修改
    // The oid of the customer chosen with 開啟現有客戶 (0 before).
    wire::Oid chosenOid() const { return chosen_; }

    // What a row shares with the candidate, as shown in the last column ("編號, 電話").
    static QString matchedText(int32_t matched);

    QLabel* message;
    // Column 0: oid; then number, name, tel, fax, address, employee, what matched.
    kest::StringGrid* grid;
    QPushButton* openButton;
    QPushButton* saveButton;
    QPushButton* cancelButton;

  private:
    void selectionChanged();
    std::vector<wire::DuplicateRow> rows_;
    wire::Oid chosen_ = 0;
    bool numberTaken_ = false;  // a row matches on the number: no 仍要儲存
};

// What the user decided about a candidate's likely duplicates.
struct DuplicateDecision {
    enum Kind { Save, Edit, OpenExisting } kind = Save;
    wire::Oid existing = 0;  // OpenExisting: the customer to open
};

// Asks kestd for the candidate's likely duplicates (without customer `leaveOut`, the one being
// changed) and, when there are any, asks the user through TDuplicateForm. Save when there are
// none, or when kestd cannot answer (an old server, a lost link): the save itself then says
// what went wrong.
DuplicateDecision askAboutDuplicates(QWidget* parent, WWWconnection& channel,
                                     const wire::Customer& candidate, wire::Oid leaveOut);
