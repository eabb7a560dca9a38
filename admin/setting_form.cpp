// TSettingForm: layout, loading, and the add, rename and delete procedures shared by the two
// category lists. The lists differ only in their server table, their texts and whether a
// change sets `flag`; CategoryKind holds those differences.
#include "setting_form.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "event_period.h"
#include "history_form.h"
#include "link/requests.h"
#include "link/www_connection.h"
#include "ui/action_button.h"
#include "ui/dialogs.h"
#include "ui/modal.h"

// One constant of this type per category list, kCustomer and kEvent below; add, rename, remove and
// history take one and reach its combo box through listOf and the server through the four function
// pointers, so the two lists share every procedure.
struct TSettingForm::CategoryKind {
    bool customer;  // the customer list (its changes set `flag`)
    const char* prompt;
    const char* addRefused;
    const char* renameRefused;
    const char* renameNoSelection;
    const char* deleteNoSelection;
    const char* deleteQuestionEnd;  // after "刪除 '" + name
    const char* deleteRefused;
    const char* historyNoSelection;
    wire::CategoryList list;
    // Returns the names together with a `whole` mark that FormShow checks; insert's result is
    // judged by wire::insertSucceeded, update's and erase's by comparison with wire::kStatusOk.
    wire::List<std::string> (*query)(WWWconnection&);
    int32_t (*insert)(WWWconnection&, std::string_view);
    int32_t (*update)(WWWconnection&, std::string_view, std::string_view);
    int32_t (*erase)(WWWconnection&, std::string_view);
};

namespace {

// The only kind with `customer` true, so only its changes set `flag`; adding and renaming are
// refused with the same text.
const TSettingForm::CategoryKind kCustomer{
    true,
    "輸入客戶類別名稱: ",
    "這客戶類別已存在.",
    "這客戶類別已存在.",
    "請先選擇要更改的類別.",
    "請先選擇要刪除的客戶類別.",
    "' 客戶類別?",
    "還有客戶使用這類別, 不能刪除.",
    "請先選擇客戶類別.",
    wire::CategoryList::Customer,
    wire::queryCustomerCategories,
    wire::insertCustomerCategory,
    wire::updateCustomerCategory,
    wire::deleteCustomerCategory,
};

// Adding and renaming an event category are refused with two different texts.
const TSettingForm::CategoryKind kEvent{
    false,
    "輸入事項類別名稱: ",
    "這類別已存在.",
    "這事項類別已存在.",
    "請先選擇要更改的類別.",
    "請先選擇要刪除的事項類別.",
    "' 事項類別?",
    "還有事項使用這事項類別, 不能刪除.",
    "請先選擇事項類別.",
    wire::CategoryList::Event,
    wire::queryEventCategories,
    wire::insertEventCategory,
    wire::updateEventCategory,
    wire::deleteEventCategory,
};

}  // namespace

// Builds two rows of controls, one per category list, each a combo box with add, rename, delete
// and history buttons, plus the F4 save action; the lists are filled later, on show.
TSettingForm::TSettingForm(WWWconnection& channel, QWidget* owner)
    : QDialog(owner), channel_(channel) {
    setObjectName("TSettingForm");
    setWindowTitle("設定");
    setModal(true);

    auto combo = [this](const char* objectName) {
        auto* c = new QComboBox(this);  // not editable: selection only
        c->setObjectName(objectName);
        c->setMinimumContentsLength(16);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        return c;
    };
    // Autodefault is off so that a focused button does not become the dialog's default and take
    // the Enter key.
    auto button = [this](const char* caption, const char* objectName) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(objectName);
        b->setAutoDefault(false);
        b->setMinimumHeight(30);
        return b;
    };

    Label6 = new QLabel("客戶類別:", this);
    Label6->setObjectName("Label6");
    custCategory = combo("custCategory");
    addCustCat = button("加入客戶類別", "addCustCat");
    editCustCat = button("更改客戶類別", "editCustCat");
    deleteCustCat = button("刪除客戶類別", "deleteCustCat");
    historyCustCat = button("歷史", "historyCustCat");
    historyCustCat->setToolTip("誰在何時更改了這個客戶類別");
    Label1 = new QLabel("事項類別:", this);
    Label1->setObjectName("Label1");
    eventCategory = combo("eventCategory");
    addEventCat = button("加入事項類別", "addEventCat");
    editEventCat = button("更改事項類別", "editEventCat");
    deleteEventCat = button("刪除事項類別", "deleteEventCat");
    historyEventCat = button("歷史", "historyEventCat");
    historyEventCat->setToolTip("誰在何時更改了這個事項類別");
    Label6->setBuddy(custCategory);
    Label1->setBuddy(eventCategory);

    connect(addCustCat, &QPushButton::clicked, this, [this] { addCustCatClick(); });
    connect(editCustCat, &QPushButton::clicked, this, [this] { editCustCatClick(); });
    connect(deleteCustCat, &QPushButton::clicked, this, [this] { deleteCustCatClick(); });
    connect(historyCustCat, &QPushButton::clicked, this, [this] { historyCustCatClick(); });
    connect(addEventCat, &QPushButton::clicked, this, [this] { addEventCatClick(); });
    connect(editEventCat, &QPushButton::clicked, this, [this] { editEventCatClick(); });
    connect(deleteEventCat, &QPushButton::clicked, this, [this] { deleteEventCatClick(); });
    connect(historyEventCat, &QPushButton::clicked, this, [this] { historyEventCatClick(); });

    // Saving only closes the dialog with mrOk: each add, rename and delete has already reached the
    // server when it was made.
    saveAction = kest::makeAction(this, "saveAction", "儲存 F4", Qt::Key_F4);
    saveAction->setToolTip("儲存資料");
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    uSave = new kest::ActionButton(saveAction, this);
    uSave->setObjectName("uSave");
    uSave->setToolTip("儲存資料");
    uSave->setAutoDefault(false);
    uSave->setMinimumHeight(34);

    auto* lists = new QGridLayout;
    lists->setHorizontalSpacing(10);
    lists->setVerticalSpacing(16);
    int row = 0;
    // Each list takes two grid rows, label and combo box on the first and its buttons under the
    // combo box on the second: rows 0 and 1 for customers, 2 and 3 for events.
    for (auto [label, list, add, edit, del, past] :
         {std::tuple{Label6, custCategory, addCustCat, editCustCat, deleteCustCat, historyCustCat},
          std::tuple{Label1, eventCategory, addEventCat, editEventCat, deleteEventCat,
                     historyEventCat}}) {
        lists->addWidget(label, row, 0, Qt::AlignRight);
        lists->addWidget(list, row, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(add);
        buttons->addWidget(edit);
        buttons->addWidget(del);
        buttons->addWidget(past);
        buttons->addStretch();
        lists->addLayout(buttons, row + 1, 1);
        row += 2;
    }
    lists->setColumnStretch(1, 1);

    statusText = new QLabel(this);
    statusText->setObjectName("statusText");
    statusText->setWordWrap(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(statusText, 1);
    bottom->addWidget(uSave);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(20);
    layout->addLayout(lists);
    layout->addStretch();
    layout->addLayout(bottom);
    setMinimumWidth(480);
}

void TSettingForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {  // not when the window comes back from being minimized
        FormShow();
    }
    QDialog::showEvent(event);
}

// Runs on every non-spontaneous show, so each opening reloads both lists from the server and drops
// what the combo boxes held before.
void TSettingForm::FormShow() {
    bool whole = true;
    for (const CategoryKind* kind : {&kCustomer, &kEvent}) {
        QComboBox* list = listOf(*kind);
        list->clear();
        // After a lost link the reply holds no names: the list stays empty.
        const wire::List<std::string> names = kind->query(channel_);
        // One lost reply is enough: with the customer list whole and the event list not, `whole`
        // ends false and the link-lost text is shown.
        whole = whole && names.whole;
        for (const std::string& name : names) {
            list->addItem(QString::fromStdString(name));
        }
        // An empty list keeps index -1, which rename, remove and history take as no selection and
        // answer with a warning.
        if (list->count() > 0) {
            list->setCurrentIndex(0);
        }
    }
    statusText->setText(whole ? QString() : QString(admin::kLinkLostText));
}

QComboBox* TSettingForm::listOf(const CategoryKind& kind) const {
    return kind.customer ? custCategory : eventCategory;
}

// The name is sent as typed: the input dialog has made sure it is not blank, and blanks
// around it are part of the name.
void TSettingForm::add(const CategoryKind& kind) {
    QString name;
    if (!inputString(kind.prompt, name, this)) {
        return;
    }
    // The combo box is changed only after the server accepted the insert, so a refused name never
    // appears in the list.
    if (!wire::insertSucceeded(kind.insert(channel_, name.toStdString()))) {
        showWarning(kind.addRefused, this);
        return;
    }
    QComboBox* list = listOf(kind);
    // The new name goes to the end, not into any order, and becomes the selection.
    list->addItem(name);
    list->setCurrentIndex(list->count() - 1);
    // `flag` only ever goes from false to true; event-category changes leave it as it is.
    flag = flag || kind.customer;
}

// The rename prompt starts from the current name, so cancelling or confirming it unchanged sends
// nothing to the server.
void TSettingForm::rename(const CategoryKind& kind) {
    QComboBox* list = listOf(kind);
    const int index = list->currentIndex();
    if (index < 0) {
        showWarning(kind.renameNoSelection, this);
        return;
    }
    const QString oldName = list->itemText(index);
    QString newName = oldName;
    if (!inputString(kind.prompt, newName, this)) {
        return;
    }
    if (newName == oldName) {  // exact: a change of letter case alone is a rename
        return;
    }
    // The server finds the category by its old name, so the old text must be read before the item
    // is changed.
    if (kind.update(channel_, oldName.toStdString(), newName.toStdString()) != wire::kStatusOk) {
        showWarning(kind.renameRefused, this);
        return;
    }
    // The item is renamed in place, keeping its position; re-selecting the index keeps the renamed
    // item shown.
    list->setItemText(index, newName);
    list->setCurrentIndex(index);
    flag = flag || kind.customer;
}

// Whether the category is still in use is the server's decision; it refuses the delete then.
void TSettingForm::remove(const CategoryKind& kind) {
    QComboBox* list = listOf(kind);
    const int index = list->currentIndex();
    if (index < 0) {
        showWarning(kind.deleteNoSelection, this);
        return;
    }
    const QString name = list->itemText(index);
    // With the customer kind and a category named A the question reads "刪除 'A' 客戶類別?".
    if (!confirmYesNo("刪除 '" + name + kind.deleteQuestionEnd, this)) {
        return;
    }
    // A refused delete, such as for a category still in use, leaves the item in the list.
    if (kind.erase(channel_, name.toStdString()) != wire::kStatusOk) {
        showWarning(kind.deleteRefused, this);
        return;
    }
    list->removeItem(index);
    // The first item, not the neighbour of the deleted one; nothing when the list is empty.
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
    flag = flag || kind.customer;
}

// The history is looked up by the selected name and by the kind's list, which tells customer
// categories from event categories.
void TSettingForm::history(const CategoryKind& kind) {
    const QComboBox* list = listOf(kind);
    if (list->currentIndex() < 0) {
        showWarning(kind.historyNoSelection, this);
        return;
    }
    showCategoryHistory(this, channel_, kind.list, list->currentText());
}

// The click handlers only pick the kind; all logic is in add, rename, remove and history.
void TSettingForm::addCustCatClick() {
    add(kCustomer);
}
void TSettingForm::editCustCatClick() {
    rename(kCustomer);
}
void TSettingForm::deleteCustCatClick() {
    remove(kCustomer);
}
void TSettingForm::addEventCatClick() {
    add(kEvent);
}
void TSettingForm::editEventCatClick() {
    rename(kEvent);
}
void TSettingForm::deleteEventCatClick() {
    remove(kEvent);
}

void TSettingForm::historyCustCatClick() {
    history(kCustomer);
}
void TSettingForm::historyEventCatClick() {
    history(kEvent);
}

// kest::mrOk is the dialog's result for its opener; nothing else happens at save.
void TSettingForm::saveActionExecute() {
    done(kest::mrOk);
}

// The customer categories as the combo box now holds them, in its order, including this session's
// adds, renames and deletes.
QStringList TSettingForm::customerCategories() const {
    QStringList names;
    for (int i = 0; i < custCategory->count(); ++i) {
        names << custCategory->itemText(i);
    }
    return names;
}
