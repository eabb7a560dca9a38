// TRecycleBinForm ("資源回收筒"): the customers deleted in the last days (kestd keeps them
// with their pictures and events), for an employee with the employees right: when, by whom,
// number and name. 還原 puts the selected customer back with everything it had; when its number
// has been given to another customer meanwhile, it asks and restores it under a new number.
// 永久刪除 removes it for ever after a question. kestd checks the right; a refusal shows an
// empty list and says so.
#pragma once

#include <QDialog>

#include "link/requests.h"

class QLabel;
class QPushButton;
class WWWconnection;

namespace kest {
class StringGrid;
}

class TRecycleBinForm : public QDialog {
    Q_OBJECT

  public:
    TRecycleBinForm(WWWconnection& channel, QWidget* parent = nullptr);

    // Lists the bin again.
    void load();
    void restoreButtonClick();
    void purgeButtonClick();
    void closeButtonClick();

    // True once a customer came back (the main window then searches again).
    bool restoredAny() const { return restored_; }

    QLabel* message;
    // Column 0: oid; then 刪除時間, 刪除者, 客戶編號, 客戶名稱, 圖案, 事項.
    kest::StringGrid* grid;
    QPushButton* restoreButton;  // "還原"
    QPushButton* purgeButton;    // "永久刪除"
    QPushButton* closeButton;    // "關閉"

  private:
    void selectionChanged();
    WWWconnection& channel_;
    bool restored_ = false;
};
