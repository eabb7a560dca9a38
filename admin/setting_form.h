// TSettingForm, the category settings window "設定": the customer and the event categories,
// each a drop-down list with add, rename, delete and 歷史 (who changed what of the chosen
// category). Every change goes to the server at once, one request per change, so closing has
// nothing to save. A list that did not arrive whole (a lost link) is said in statusText. The opener
// reads `flag` afterwards and, when it is set, rebuilds its customer-category filter from
// customerCategories(). Invariant: each list shows the server's names as loaded when the window was
// shown, changed only by the requests the server accepted; `flag` is true exactly when at least one
// customer category was added, renamed or deleted here.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class WWWconnection;
namespace kest {
class ActionButton;
}

class TSettingForm : public QDialog {
    Q_OBJECT
  public:
    // `channel` is the opener's request channel; it must outlive the window.
    explicit TSettingForm(WWWconnection& channel, QWidget* owner = nullptr);

    QLabel* Label6;  // "客戶類別:"
    QComboBox* custCategory;
    QPushButton* addCustCat;
    QPushButton* editCustCat;
    QPushButton* deleteCustCat;
    QPushButton* historyCustCat;  // "歷史"
    QLabel* Label1;               // "事項類別:"
    QComboBox* eventCategory;
    QPushButton* addEventCat;
    QPushButton* editEventCat;
    QPushButton* deleteEventCat;
    QPushButton* historyEventCat;  // "歷史"
    QLabel* statusText;            // empty, or that a list did not arrive whole
    kest::ActionButton* uSave;
    QAction* saveAction;  // "儲存 F4"

    // Customer categories changed (added, renamed or deleted) while the window was open.
    bool flag = false;

    // Loads both lists from the server; runs each time the window is shown. A list that did
    // not arrive whole stays empty and statusText says the link is lost.
    void FormShow();

    void addCustCatClick();
    void editCustCatClick();
    void deleteCustCatClick();
    void historyCustCatClick();
    void addEventCatClick();
    void editEventCatClick();
    void deleteEventCatClick();
    void historyEventCatClick();
    // F4: closes with OK; nothing is sent.
    void saveActionExecute();

    // The customer category names in list order (what the opener copies into its filter).
    QStringList customerCategories() const;

    // The texts and requests of one of the two lists.
    struct CategoryKind;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void add(const CategoryKind& kind);
    void rename(const CategoryKind& kind);
    void remove(const CategoryKind& kind);
    void history(const CategoryKind& kind);
    QComboBox* listOf(const CategoryKind& kind) const;

    WWWconnection& channel_;
};
