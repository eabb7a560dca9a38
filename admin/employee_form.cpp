// TEmployeeForm: layout, the rights check list and the save rule.
#include "employee_form.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/widget_kind.h"

// Item i of the check list is built from entry i here. showEmployee and checkedPermission map item
// i to bit i, so the order of these ten texts is the bit layout of the permission value.
const char* const TEmployeeForm::kRights[10] = {
    "登入", "加入客戶", "更改客戶", "刪除客戶", "事項",
    "員工", "設定",     "報表",     "更改事項", "查看所有客戶",
};

namespace {
// The count of rights is taken from the array itself and used for the list's height and for both
// bit loops, so adding a text here changes all three.
constexpr int kRightCount = int(std::size(TEmployeeForm::kRights));
}  // namespace

TEmployeeForm::TEmployeeForm(QWidget* owner) : QDialog(owner) {
    setObjectName("TEmployeeForm");
    setWindowTitle("員工資料");
    setModal(true);

    id = new kest::UpperCaseEdit(this);
    id->setObjectName("id");
    name = new kest::LineEdit(this);
    name->setObjectName("name");
    password = new kest::UpperCaseEdit(this);
    password->setObjectName("password");
    password->setEchoMode(QLineEdit::Password);
    // Enter in any of the three edits moves the focus on through nameKeyPress instead of closing
    // the dialog.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(id), static_cast<QLineEdit*>(name),
                            static_cast<QLineEdit*>(password)}) {
        edit->setMinimumWidth(220);
        connect(edit, &QLineEdit::returnPressed, this, [this] { nameKeyPress(); });
    }

    saveAction = kest::makeAction(this, "saveAction", "儲存 F4", Qt::Key_F4);
    saveAction->setToolTip("儲存資料");
    cancelAction = kest::makeAction(this, "cancelAction", "取消 Esc", Qt::Key_Escape);
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    connect(cancelAction, &QAction::triggered, this, [this] { cancelActionExecute(); });
    uSave = new kest::ActionButton(saveAction, this);
    uSave->setObjectName("uSave");
    uSave->setToolTip("儲存資料");
    uCancel = new kest::ActionButton(cancelAction, this);
    uCancel->setObjectName("uCancel");
    // With auto-default off, neither button becomes the default, so Enter in an edit cannot press
    // Save or Cancel. Only F4 and Esc close the dialog.
    for (QPushButton* b : {static_cast<QPushButton*>(uSave), static_cast<QPushButton*>(uCancel)}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(34);
    }

    permission = new QListWidget(this);
    permission->setObjectName("permission");
    permission->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const char* right : kRights) {
        auto* item = new QListWidgetItem(right, permission);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);  // a new employee starts with every right
    }
    kest::setWidgetKind(permission, kest::kind::checklist);
    // The list is tall enough for all ten rows without a scroll bar: one row's height times the
    // count, plus the frame on both sides and a small margin.
    permission->setMinimumHeight(permission->sizeHintForRow(0) * kRightCount +
                                 2 * permission->frameWidth() + 4);

    // Tab order: the three edits, the two buttons, the rights.
    setTabOrder(id, name);
    setTabOrder(name, password);
    setTabOrder(password, uSave);
    setTabOrder(uSave, uCancel);
    setTabOrder(uCancel, permission);

    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight);
    fields->setVerticalSpacing(12);
    fields->addRow("員工編號:", id);
    fields->addRow("員工名稱:", name);
    fields->addRow("密碼:", password);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(uSave);
    buttons->addWidget(uCancel);

    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addStretch();
    left->addLayout(buttons);

    auto* rights = new QVBoxLayout;
    rights->addWidget(new QLabel("權限:", this));
    rights->addWidget(permission, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(24);
    layout->addLayout(left, 1);
    layout->addLayout(rights);
    installBig5Guard(this);
    id->setFocus();
}

void TEmployeeForm::showEmployee(const wire::Employee& e) {
    id->setText(QString::fromStdString(e.id));
    name->setText(QString::fromStdString(e.name));
    password->setText(QString::fromStdString(e.password));
    password->setPlaceholderText("留空則不變更");
    for (int bit = 0; bit < kRightCount; ++bit) {
        // Bit i of the stored value ticks item i. For example, 5 (binary 101) ticks items 0 and 2.
        // Bits above the last right are not shown.
        permission->item(bit)->setCheckState((e.permission >> bit) & 1 ? Qt::Checked
                                                                       : Qt::Unchecked);
    }
}

int32_t TEmployeeForm::checkedPermission() const {
    int32_t bits = 0;
    for (int bit = 0; bit < kRightCount; ++bit) {
        if (permission->item(bit)->checkState() == Qt::Checked) {
            // Each ticked item sets its own bit, so ticking items 0 and 2 gives 1 | 4 = 5. With
            // nothing ticked the result is 0.
            bits |= int32_t{1} << bit;
        }
    }
    return bits;
}

// The texts are copied as they stand, without trimming, so a password left empty is sent empty.
wire::Employee TEmployeeForm::record() const {
    wire::Employee e;
    e.id = id->text().toStdString();
    e.name = name->text().toStdString();
    e.password = password->text().toStdString();
    e.permission = checkedPermission();
    return e;
}

void TEmployeeForm::saveActionExecute() {
    // The name is asked for before the number.
    if (name->text().trimmed().isEmpty()) {
        showWarning("請輸入名稱", this);
        name->setFocus();
        return;
    }
    // Only blank text fails: trimmed() makes a text of spaces count as empty here, but record()
    // still sends the untrimmed text.
    if (id->text().trimmed().isEmpty()) {
        showWarning("請輸入編號", this);
        id->setFocus();
        return;
    }
    // Closing with mrOk lets the opener read record(). The dialog object remains, so a caller can
    // show it again with the same text.
    done(kest::mrOk);
}

void TEmployeeForm::cancelActionExecute() {
    done(kest::mrCancel);
}

// The title-bar close and Qt's own Esc handling end here, so every way out gives mrCancel rather
// than QDialog's Rejected code.
void TEmployeeForm::reject() {
    cancelActionExecute();
}

// focusNextChild follows the tab order set in the constructor, so Enter goes from id to name to
// password to the Save button.
void TEmployeeForm::nameKeyPress() {
    focusNextChild();
}
