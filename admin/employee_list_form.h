// TEmployeeListForm, the employee list "員工資料列表": every employee (oid, number, name) with
// add, change and delete through the employee editor, and 歷史, who changed what of the selected
// employee. Each change goes to the server at once; the grid follows without reloading, except
// after a delete, which reloads the whole list. A list that did not arrive whole (a lost link)
// is said under the grid.
// Invariant: every data row is an employee the server listed or accepted, column 0 its oid;
// a refused request leaves the grid as it was.
#pragma once

#include <QDialog>

class QAction;
class QFrame;
class QLabel;
class WWWconnection;
class TEmployeeForm;
namespace kest {
class ActionButton;
class StringGrid;
}  // namespace kest

class TEmployeeListForm : public QDialog {
    Q_OBJECT
  public:
    // `channel` is the opener's request channel; it must outlive the window.
    explicit TEmployeeListForm(WWWconnection& channel, QWidget* owner = nullptr);

    QFrame* actionPanel;
    kest::ActionButton* insertButton;
    kest::ActionButton* updateButton;
    kest::ActionButton* deleteButton;
    kest::ActionButton* historyButton;
    kest::ActionButton* closeButton;
    QAction* insertAction;   // "加入 F2"
    QAction* updateAction;   // "更改 F3"
    QAction* deleteAction;   // "刪除 F4"
    QAction* historyAction;  // "歷史 F5"
    QAction* closeAction;    // "關閉 Esc"
    kest::StringGrid* grid;
    QLabel* statusText;  // empty, or that the list did not arrive whole

    // Once: loadList. Runs at the first show; an opener may call it earlier.
    void FormShow();
    // The list from the server, in its order; the first employee is selected. A list that did
    // not arrive whole is not shown: the grid stays empty and statusText says the link is lost.
    void loadList();

    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    // The history of the selected employee (THistoryForm).
    void historyActionExecute();
    void closeActionExecute();
    // A double-click on an employee's row: change it.
    void gridDblClick(int col, int row);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    WWWconnection& channel_;
    bool shown_ = false;
};
