// TEventForm: the event editor. See event_form.h.
#include "event_form.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "event_period.h"
#include "link/requests.h"
#include "print/print_actions.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/date_pickers.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"

using kest::qt;

TEventForm::TEventForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TEventForm");
    setWindowTitle("事項記錄資料");
    buildControls();
    // A new editor starts at the current time of the admin clock. Openers that fetch a record or
    // have a stamp overwrite it through showRecord or setStamp.
    setStamp(admin::adminNow().toSecsSinceEpoch());
    // On an 800×600 primary screen the form opens maximized. On any other size, or without a
    // primary screen, it keeps its laid-out size.
    if (const QScreen* screen = QGuiApplication::primaryScreen();
        screen != nullptr && screen->size() == QSize(800, 600)) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TEventForm::buildControls() {
    saveAction = kest::makeAction(this, "saveAction", "儲存 F4", Qt::Key_F4);
    saveAction->setToolTip("儲存資料");
    cancelAction = kest::makeAction(this, "cancelAction", "取消 Esc", Qt::Key_Escape);
    printAction = kest::makeAction(this, "printAction", "列印 F11", Qt::Key_F11);
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    connect(cancelAction, &QAction::triggered, this, [this] { cancelActionExecute(); });
    connect(printAction, &QAction::triggered, this, [this] { printActionExecute(); });

    id = new QLabel("客戶編號: ", this);
    id->setObjectName("id");
    name = new QLabel("客戶名稱: ", this);
    name->setObjectName("name");
    category = new QComboBox(this);
    category->setObjectName("category");
    category->setMinimumContentsLength(16);
    title = new kest::LineEdit(this);
    title->setObjectName("title");
    description = new QPlainTextEdit(this);
    description->setObjectName("description");
    description->setMinimumSize(520, 200);
    uSave = new kest::ActionButton(saveAction, this);
    uSave->setObjectName("uSave");
    uCancel = new kest::ActionButton(cancelAction, this);
    uCancel->setObjectName("uCancel");
    printButton = new kest::ActionButton(printAction, this);
    printButton->setObjectName("printButton");
    transDate = new kest::DatePicker(this);
    transDate->setObjectName("transDate");
    // Date and time are for display only: they show the event's stamp, and record() reads them
    // back as they are.
    transDate->setEnabled(false);
    transTime = new kest::LineEdit(this);
    transTime->setObjectName("transTime");
    // In this Qt mask the first hour digit is optional, the other three digits are required, the
    // colon is fixed and '_' marks an empty position.
    transTime->setInputMask("09:99;_");
    transTime->setMaxLength(5);
    transTime->setText("00:00");
    transTime->setMaximumWidth(70);
    transTime->setEnabled(false);
    // Holds the record's version as decimal text. It starts at "0", showRecord replaces it, and
    // record() parses it back into the 8-bit field.
    version = new QLineEdit("0", this);
    version->setObjectName("version");
    version->hide();
    employee = new kest::UpperCaseEdit(this);
    employee->setObjectName("employee");
    employee->setEnabled(false);
    employee->setMaximumWidth(120);

    // Enter moves between the fields; it never presses a button the dialog picked as default.
    for (QPushButton* b : std::initializer_list<QPushButton*>{uSave, uCancel, printButton}) {
        b->setMinimumHeight(36);
        b->setAutoDefault(false);
    }
    setTabOrder(category, title);
    setTabOrder(title, description);
    setTabOrder(description, uSave);
    setTabOrder(uSave, uCancel);
    setTabOrder(uCancel, transDate);
    setTabOrder(transDate, transTime);
    setTabOrder(transTime, version);
    setTabOrder(version, employee);
    setTabOrder(employee, printButton);
    // Tab does not stop in a memo: it moves on to the buttons.
    description->setTabChangesFocus(true);

    auto* form = new QGridLayout;
    int row = 0;
    // Each call puts a right-aligned label in column 0 and its field in column 1 of the next row.
    // The buddy link makes the label's shortcut focus the field.
    auto add = [this, form, &row](const char* caption, QWidget* field) {
        auto* l = new QLabel(caption, this);
        l->setBuddy(field);
        form->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignTop);
        form->addWidget(field, row, 1);
        ++row;
    };
    auto* customer = new QHBoxLayout;
    customer->addWidget(id);
    customer->addSpacing(24);
    customer->addWidget(name);
    customer->addStretch();
    add("事項類別:", category);
    add("事項標題:", title);
    add("事項內容:", description);
    auto* when = new QHBoxLayout;
    when->addWidget(new QLabel("日期:", this));
    when->addWidget(transDate);
    when->addSpacing(12);
    when->addWidget(new QLabel("時間:", this));
    when->addWidget(transTime);
    when->addSpacing(12);
    when->addWidget(new QLabel("最近更改員工:", this));
    when->addWidget(employee);
    when->addStretch();
    // The date, time and last-editor line sits in column 1 of the row after the description, with
    // no label of its own.
    form->addLayout(when, row++, 1);
    form->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(uSave);
    buttons->addWidget(uCancel);
    buttons->addWidget(printButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(customer);
    layout->addLayout(form, 1);
    layout->addLayout(buttons);

    // Enter in the title and the category moves on instead of closing the form.
    title->installEventFilter(this);
    category->installEventFilter(this);
    installBig5Guard(this);
}

bool TEventForm::eventFilter(QObject* watched, QEvent* event) {
    // Only Return and Enter presses in the title or category are taken. Every other event, and
    // every other watched object, goes on to QDialog.
    if ((watched == title || watched == category) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            // Returning true consumes the key, so QDialog never sees it and cannot close the form
            // on Enter.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TEventForm::setCategories(const QStringList& names) {
    category->clear();
    category->addItems(names);
    // Index -1 leaves no category selected, so saveActionExecute asks for one until the user
    // picks.
    category->setCurrentIndex(-1);
}

void TEventForm::setStamp(long long stamp) {
    transDate->setStamp(stamp);
    transTime->setText(admin::timeOfDayText(stamp));
}

void TEventForm::showRecord(const wire::Event& event) {
    // A category number outside the loaded list shows as no selection, so saving then demands a
    // category choice.
    category->setCurrentIndex(
        event.category >= 0 && event.category < category->count() ? event.category : -1);
    setStamp(event.transDate);
    title->setText(qt(event.title));
    description->setPlainText(qt(event.description));
    version->setText(QString::number(event.version));
    // From here on, record() sends the customer read with the event, whatever customer the opener
    // passes.
    loaded_ = true;
    loadedCustomer_ = event.customer;
}

void TEventForm::showLastEditor(wire::Oid employeeOid) {
    // The field is cleared first, so a refused fetch or a missing channel leaves it empty rather
    // than showing an earlier number.
    employee->clear();
    if (channel == nullptr) {
        return;
    }
    const wire::EmployeeReply reply = wire::getEmployee(*channel, employeeOid);
    if (reply.status == wire::kStatusOk) {
        employee->setText(qt(reply.employee.id));
    }
}

wire::Event TEventForm::record(wire::Oid customer, wire::Oid employeeOid) const {
    wire::Event e;
    e.customer = loaded_ ? loadedCustomer_ : customer;
    // The category is sent as its position in the combo box, which follows the server's order.
    e.category = category->currentIndex();
    e.employee = employeeOid;
    e.transDate = static_cast<wire::Stamp>(
        admin::stampWithTime(transDate->pickedDateTime(), transTime->text()));
    e.title = title->text().toStdString();
    e.description = description->toPlainText().toStdString();
    // toUInt gives 0 for text that is not a number.
    e.version = static_cast<uint8_t>(version->text().toUInt());
    return e;
}

void TEventForm::saveActionExecute() {
    // Guards against direct calls while the action is disabled, so a form opened without the
    // change flag never closes with OK.
    if (!saveAction->isEnabled()) {
        return;
    }
    if (category->currentIndex() < 0) {
        showWarning("請選擇事項類別", this);
        category->setFocus();
        return;
    }
    // A title made only of spaces counts as empty.
    if (title->text().trimmed().isEmpty()) {
        showWarning("事項標題", this);
        title->setFocus();
        return;
    }
    done(kest::mrOk);
}

void TEventForm::cancelActionExecute() {
    done(kest::mrCancel);
}

void TEventForm::printActionExecute() {
    kest::print::previewForm(this);
}
