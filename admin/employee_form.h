// TEmployeeForm, the employee editor "員工資料": number, name, password and the ten rights of
// one employee. It sends nothing itself; the employee list builds the request from record().
// Invariant: record().permission holds exactly the bits of the ticked items (bits 0 to 9), so
// bits the editor does not know are dropped on save; `id` and `password` hold no lower-case
// letter.
#pragma once

#include <QDialog>
#include <QString>

#include "link/records.h"

class QAction;
class QListWidget;
namespace kest {
class ActionButton;
class LineEdit;
class UpperCaseEdit;
}  // namespace kest

class TEmployeeForm : public QDialog {
    Q_OBJECT
  public:
    // A new employee: empty fields and all ten rights ticked.
    explicit TEmployeeForm(QWidget* owner = nullptr);

    kest::UpperCaseEdit* id;
    kest::LineEdit* name;
    kest::UpperCaseEdit* password;  // shown as '*'
    kest::ActionButton* uSave;
    kest::ActionButton* uCancel;
    QListWidget* permission;  // the ten rights, item i is bit i
    QAction* saveAction;      // "儲存 F4"
    QAction* cancelAction;    // "取消 Esc"

    // The check-list texts, bit 0 first.
    static const char* const kRights[10];

    // Shows a stored employee: its number and name, item i ticked exactly when bit i is set.
    // The server never sends a password back, so the password field stays empty and says
    // that an empty password keeps the stored one.
    void showEmployee(const wire::Employee& e);
    // The employee as the fields hold it: texts unchanged, permission the or of the ticked
    // items.
    wire::Employee record() const;
    int32_t checkedPermission() const;

    // F4: a name, then a number are required; otherwise closes with OK.
    void saveActionExecute();
    // Esc: closes with Cancel.
    void cancelActionExecute();
    // Enter in one of the three edits: the next control takes the focus.
    void nameKeyPress();

  public slots:
    void reject() override;  // the title-bar close button: as cancelActionExecute
};
