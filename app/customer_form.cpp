// TCustomerForm and the two ways of opening it. Read from top to bottom: construction, the
// fields and records, saving, the pictures, and the openers used by the main window.
#include "customer_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

#include "admin/history_form.h"
#include "duplicate_form.h"
#include "link/www_connection.h"
#include "print/print_actions.h"
#include "scan/image_scan_form.h"
#include "scan/picture.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/date_pickers.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;
using kest::utf8;

namespace {

// The limit is checked with >=, so the longest notes accepted are 65535 CP950 bytes.
constexpr long kMaxNotesBytes = 65536;  // notes of this many CP950 bytes or more are refused
// This is entry 0 of `followEmployee`. The employees are appended after it, so entry i + 1 is
// employee i of the context.
constexpr const char* kNotSet = "未設定";

// These are the column indexes of the picture grid. `picOid` is the hidden ID column, still read
// through `cells` to find a picture on the server.
enum PictureColumn { picOid, picDate, picName, kPictureColumns };

// Dates are shown as four-digit year, two-digit month and two-digit day, separated by slashes;
// both the picture rows and the expiry column of `listRow` use this.
QString dateText(const QDateTime& when) {
    return when.toString("yyyy/MM/dd");
}

}  // namespace

// ============================================================================ construction

TCustomerForm::TCustomerForm(QWidget* owner) : QDialog(owner) {
    setObjectName("TCustomerForm");
    setWindowTitle("客戶表格");
    resize(800, 600);
    buildControls();
    // On a screen of exactly 800×600 the window would fill the screen anyway, so it is maximized
    // instead.
    if (const QScreen* s = screen(); s && s->size() == QSize(800, 600)) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TCustomerForm::buildControls() {
    printAction = kest::makeAction(this, "printAction", "列印 F11", Qt::Key_F11);
    saveAction = kest::makeAction(this, "saveAction", "儲存 F4", Qt::Key_F4);
    cancelAction = kest::makeAction(this, "cancelAction", "取消 Esc", Qt::Key_Escape);
    connect(printAction, &QAction::triggered, this, [this] { printActionExecute(); });
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    connect(cancelAction, &QAction::triggered, this, [this] { cancelActionExecute(); });

    category = new QComboBox(this);
    category->setObjectName("category");
    id = new kest::UpperCaseEdit(this);
    id->setObjectName("id");
    name = new kest::LineEdit(this);
    name->setObjectName("name");
    email = new kest::LineEdit(this);
    email->setObjectName("email");
    tel = new kest::LineEdit(this);
    tel->setObjectName("tel");
    fax = new kest::LineEdit(this);
    fax->setObjectName("fax");
    info = new QPlainTextEdit(this);
    info->setObjectName("info");
    // Tab moves on to the next control; Ctrl+Tab types a tab (see eventFilter).
    info->setTabChangesFocus(true);
    // The filter's first branch handles `info` alone: Ctrl+Tab there types a tab, and other keys
    // pass on.
    info->installEventFilter(this);
    hasExpire = new QCheckBox("到期日期:", this);
    hasExpire->setObjectName("hasExpire");
    expireDate = new kest::DatePicker(this);
    expireDate->setObjectName("expireDate");
    // The picker starts at the current time but stays hidden and unused until the expiry box is
    // checked.
    expireDate->setPickedDateTime(QDateTime::currentDateTime());
    // The record carries the date as 32-bit seconds since 1970: the last day whose every time
    // of day fits (the picker keeps a time of day), 2038-01-18 or -19 by the time zone.
    QDate lastDay = QDateTime::fromSecsSinceEpoch(INT32_MAX).date();
    // The day that contains the limit normally ends after it, so this steps back one day. The day
    // is kept only in a zone where the limit is that day's last second.
    if (lastDay.endOfDay().toSecsSinceEpoch() > INT32_MAX) {
        lastDay = lastDay.addDays(-1);
    }
    // With this maximum the picker cannot give a stamp that overflows the 32-bit record field.
    expireDate->setMaximumDate(lastDay);
    expireDate->setToolTip("到期日期最晚可設到 " +
                           expireDate->maximumDate().toString(kest::DatePicker::kFormat) +
                           " (伺服器以 32 位元的秒數記錄日期).");
    // The picker is shown by `hasExpireClick` or by `showRecord` when a record has an expiry.
    expireDate->setVisible(false);
    createDate = new kest::DateTimePicker(this);
    createDate->setObjectName("createDate");
    // The two dates and the last-changing employee are display only: `showRecord` fills them and
    // `takeRecord` copies the dates back unchanged.
    createDate->setEnabled(false);
    updateDate = new kest::DateTimePicker(this);
    updateDate->setObjectName("updateDate");
    updateDate->setEnabled(false);
    updateEmployee = new kest::LineEdit(this);
    updateEmployee->setObjectName("updateEmployee");
    updateEmployee->setEnabled(false);
    employee = new QComboBox(this);
    employee->setObjectName("employee");
    followEmployee = new QComboBox(this);
    followEmployee->setObjectName("followEmployee");
    followEmployee->addItem(kNotSet);
    connect(hasExpire, &QCheckBox::clicked, this, [this] { hasExpireClick(); });

    auto* fields = new QGridLayout;
    int row = 0;
    // Each caption becomes the buddy of its control. `row` counts up in the order of the calls, so
    // `info` ends up in row 6.
    auto addRow = [this, fields, &row](const char* caption, QWidget* w) {
        auto* l = new QLabel(caption, this);
        l->setBuddy(w);
        fields->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignTop);
        fields->addWidget(w, row, 1);
        ++row;
    };
    addRow("客戶類別:", category);
    addRow("客戶編號:", id);
    addRow("客戶名稱:", name);
    // The control named `email` holds the address: `setField`, `field` and `listRow` all treat it
    // as `CustomerField::Address`.
    addRow("地址:", email);
    addRow("聯絡電話:", tel);
    addRow("傳真:", fax);
    addRow("客戶備註:", info);
    // The check box serves as the caption of the expiry row, so this row is added by hand rather
    // than through `addRow`.
    fields->addWidget(hasExpire, row, 0, Qt::AlignRight);
    fields->addWidget(expireDate, row, 1, Qt::AlignLeft);
    ++row;
    addRow("建立日期:", createDate);
    addRow("最近更改日期:", updateDate);
    addRow("最近更改員工:", updateEmployee);
    addRow("負責員工:", employee);
    addRow("跟進員工:", followEmployee);
    // Row 6 is the notes box, so it takes the spare height when the window grows.
    fields->setRowStretch(6, 1);

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    grid->setTitles({"ID", "加入日期", "名稱"});
    grid->setColWidth(picDate, 90);
    grid->setColWidth(picName, 200);
    grid->hideIdColumn();
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Row 0 is the title row, so only a double-click on a picture row (1 and up) opens that
    // picture.
    connect(grid, &kest::StringGrid::gridDoubleClicked, this, [this](int, int r) {
        if (r > 0) {
            editButtonClick();
        }
    });
    addButton = new QPushButton("加入", this);
    addButton->setObjectName("addButton");
    editButton = new QPushButton("檢視", this);
    editButton->setObjectName("editButton");
    deleteButton = new QPushButton("刪除", this);
    deleteButton->setObjectName("deleteButton");
    connect(addButton, &QPushButton::clicked, this, [this] { addButtonClick(); });
    connect(editButton, &QPushButton::clicked, this, [this] { editButtonClick(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { deleteButtonClick(); });
    recognizeButton = new QPushButton("辨識名片", this);
    recognizeButton->setObjectName("recognizeButton");
    recognizeButton->setToolTip("由名片圖案 (選取的圖案, 或新的檔案或掃描) 填入客戶資料");
    connect(recognizeButton, &QPushButton::clicked, this, [this] { recognizeButtonClick(); });

    auto* pictureButtons = new QHBoxLayout;
    pictureButtons->addWidget(addButton);
    pictureButtons->addWidget(editButton);
    pictureButtons->addWidget(deleteButton);
    pictureButtons->addWidget(recognizeButton);
    auto* pictures = new QVBoxLayout;
    pictures->addWidget(new QLabel("客戶圖案:", this));
    pictures->addWidget(grid, 1);
    pictures->addLayout(pictureButtons);

    historyButton = new QPushButton("歷史", this);
    historyButton->setObjectName("historyButton");
    historyButton->setToolTip("誰在何時更改了這個客戶的什麼");
    historyButton->setMinimumHeight(34);
    // The bottom buttons take no focus, so clicking them leaves the cursor in the field being
    // edited.
    historyButton->setFocusPolicy(Qt::NoFocus);
    historyButton->setEnabled(false);  // until a saved customer is shown
    connect(historyButton, &QPushButton::clicked, this, [this] { historyButtonClick(); });
    printButton = new kest::ActionButton(printAction, this);
    printButton->setObjectName("printButton");
    uSave = new kest::ActionButton(saveAction, this);
    uSave->setObjectName("uSave");
    uCancel = new kest::ActionButton(cancelAction, this);
    uCancel->setObjectName("uCancel");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(historyButton);
    bottom->addStretch();
    for (kest::ActionButton* b : {printButton, uSave, uCancel}) {
        b->setMinimumHeight(34);
        b->setFocusPolicy(Qt::NoFocus);
        bottom->addWidget(b);
    }

    auto* top = new QHBoxLayout;
    top->addLayout(fields, 3);
    top->addLayout(pictures, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);

    // Enter moves on to the next control in these one-line controls.
    for (QWidget* w :
         std::initializer_list<QWidget*>{category, id, name, email, tel, fax, updateEmployee}) {
        w->installEventFilter(this);
    }
    installBig5Guard(this);
}

bool TCustomerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == info) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Only Ctrl alone counts; Ctrl+Shift+Tab, for example, falls through to the normal
            // handling.
            if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
                info->insertPlainText("\t");
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The event is swallowed, so Enter never reaches the dialog's default-button handling
        // while one of these fields has focus.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            return true;  // swallowed
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TCustomerForm::keyPressEvent(QKeyEvent* event) {
    // Enter that reaches the dialog itself is accepted and dropped, so it never closes the form.
    // Saving takes F4 or the save button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ============================================================================ fields and records

void TCustomerForm::setField(CustomerField f, const QString& text) {
    switch (f) {
        case CustomerField::Number:
            id->setText(text);
            break;
        case CustomerField::Name:
            name->setText(text);
            break;
        case CustomerField::Address:
            email->setText(text);
            break;
        case CustomerField::Tel:
            tel->setText(text);
            break;
        case CustomerField::Fax:
            fax->setText(text);
            break;
        case CustomerField::Notes:
            info->setPlainText(text);
            break;
    }
}

QString TCustomerForm::field(CustomerField f) const {
    switch (f) {
        case CustomerField::Number:
            return id->text();
        case CustomerField::Name:
            return name->text();
        case CustomerField::Address:
            return email->text();
        case CustomerField::Tel:
            return tel->text();
        case CustomerField::Fax:
            return fax->text();
        case CustomerField::Notes:
            return info->toPlainText();
    }
    // This is reached only for a value outside the enumeration, and gives an empty text.
    return QString();
}

void TCustomerForm::historyButtonClick() {
    // History needs a customer already saved (oid not 0) and a channel to ask it over.
    if (customerOid == 0 || !channel) {
        return;
    }
    showCustomerHistory(this, *channel, customerOid, id->text(), name->text());
}

void TCustomerForm::showRecord(const wire::Customer& record) {
    // `openCustomerEditor` sets `customerOid` before calling this, which is what turns the history
    // button on for an existing customer.
    historyButton->setEnabled(customerOid != 0 && channel);
    // A category index outside the combo list leaves nothing selected, and `saveActionExecute`
    // then refuses to save until one is chosen.
    category->setCurrentIndex(
        record.category >= 0 && record.category < category->count() ? record.category : -1);
    setField(CustomerField::Number, qt(record.id));
    setField(CustomerField::Name, qt(record.name));
    setField(CustomerField::Address, qt(record.email));
    setField(CustomerField::Notes, qt(record.info));
    setField(CustomerField::Tel, qt(record.tel));
    setField(CustomerField::Fax, qt(record.fax));
    // The version read here is sent back by `takeRecord`, and `attachPicture` raises it by one for
    // each picture added.
    version = record.version;
    updateDate->setStamp(record.updateDate);
    createDate->setStamp(record.createDate);
    // A stamp of 0 means no expiry; the check box and picker are then left as they were.
    if (record.expireDate > 0) {
        expireDate->setStamp(record.expireDate);
        hasExpire->setChecked(true);
        expireDate->setVisible(true);
    }
    // This costs one server request for each record shown. When the lookup fails, the field stays
    // blank.
    updateEmployee->clear();
    if (channel) {
        const wire::EmployeeReply reply = wire::getEmployee(*channel, record.updateEmployee);
        if (reply.status == wire::kStatusOk) {
            updateEmployee->setText(qt(reply.employee.id));
        }
    }
}

// The category is sent as its combo index, and the expiry as 0 when the box is unchecked.
// `recordToSend` replaces `employee` and sets the update fields.
wire::Customer TCustomerForm::takeRecord() const {
    wire::Customer c;
    c.id = utf8(field(CustomerField::Number));
    c.name = utf8(field(CustomerField::Name));
    c.email = utf8(field(CustomerField::Address));
    c.info = utf8(field(CustomerField::Notes));
    c.tel = utf8(field(CustomerField::Tel));
    c.fax = utf8(field(CustomerField::Fax));
    c.category = category->currentIndex();
    c.updateDate = wire::Stamp(updateDate->stamp());
    c.createDate = wire::Stamp(createDate->stamp());
    c.expireDate = hasExpire->isChecked() ? wire::Stamp(expireDate->stamp()) : 0;
    c.version = version;
    c.oid = customerOid;
    c.employee = loggedInEmployee;
    return c;
}

// Rows are appended below the title in the order the reply lists them.
void TCustomerForm::addPictureRows(const std::vector<wire::PictureRow>& rows) {
    for (const wire::PictureRow& p : rows) {
        const int r = grid->appendRow();
        grid->setRowTexts(r, {qt(p.oid), qt(p.date), qt(p.name)});
    }
}

// The expiry, employee pickers, picture adding and saving stay usable; `setReadOnly` turns those
// off too.
void TCustomerForm::disableChanges() {
    for (QWidget* w : std::initializer_list<QWidget*>{category, id, name, email, tel, fax, info,
                                                      deleteButton, recognizeButton}) {
        w->setEnabled(false);
    }
}

void TCustomerForm::setReadOnly() {
    disableChanges();
    for (QWidget* w : std::initializer_list<QWidget*>{hasExpire, expireDate, employee,
                                                      followEmployee, addButton}) {
        w->setEnabled(false);
    }
    saveAction->setEnabled(false);
}

// The columns are: oid, category, number, name, telephone, fax, address, notes, employee, and
// expiry ("NA" when none). This is the row the main window's list receives.
QStringList TCustomerForm::listRow(const QString& oid, const QString& number) const {
    return {oid,
            category->currentText(),
            number,
            name->text(),
            tel->text(),
            fax->text(),
            email->text(),
            info->toPlainText(),
            employee->currentText(),
            hasExpire->isChecked() ? dateText(expireDate->pickedDateTime()) : QString("NA")};
}

// ============================================================================ saving

void TCustomerForm::saveActionExecute() {
    // Once `setReadOnly` has disabled the action, a direct call does nothing.
    if (!saveAction->isEnabled()) {
        return;
    }
    // `big5Length` counts encoded bytes, not characters. For example, 32768 Chinese characters at
    // two bytes each make 65536 bytes and are refused.
    if (kest::big5Length(info->toPlainText()) >= kMaxNotesBytes) {
        showWarning("客戶資料太長.", this);
        info->setFocus();
        return;
    }
    if (category->currentIndex() < 0) {
        showWarning("請選擇類別.", this);
        category->setFocus();
        return;
    }
    // The trimmed number and name are written back into the fields before closing, so `takeRecord`
    // and `listRow` see the trimmed text.
    setField(CustomerField::Number, id->text().trimmed());
    setField(CustomerField::Name, name->text().trimmed());
    done(kest::mrOk);
}

void TCustomerForm::cancelActionExecute() {
    done(kest::mrCancel);
}

// Esc and the window's close button give `mrCancel` like the cancel action, since the openers
// compare the result with `mrOk`.
void TCustomerForm::reject() {
    done(kest::mrCancel);
}

void TCustomerForm::hasExpireClick() {
    expireDate->setVisible(hasExpire->isChecked());
}

void TCustomerForm::printActionExecute() {
    kest::print::previewForm(this);
}

// ============================================================================ pictures

void TCustomerForm::addButtonClick() {
    // A customer not yet inserted has no oid to attach a picture to.
    if (customerOid == 0) {
        showWarning("必須先儲存建立客戶資料, 才能加圖案.", this);
        return;
    }
    if (!customerSaved()) {
        return;
    }
    TImageScanForm scan(this);
    // A picture that cannot be attached (too big, or refused by the server) opens the scan window
    // again; a cancel ends the loop.
    while (kest::execModal(scan) == kest::mrOk) {
        // A card proposal is applied before the attach, so the fields keep it even when the attach
        // fails.
        if (!scan.cardProposal().empty()) {
            applyCardProposal(scan.cardProposal());
        }
        if (attachPicture(scan.picture(), scan.name->text())) {
            break;
        }
    }
}

bool TCustomerForm::attachPicture(const QImage& picture, const QString& pictureName) {
    std::vector<uint8_t> jpeg;
    QString error;
    if (!kest::scan::encodePicture(picture, jpeg, error)) {
        std::fprintf(stderr, "kestcrm: JPEG encoding: %s\n", qPrintable(error));
        showWarning("無法壓縮圖案.", this);
        return false;
    }
    // The size is rounded up to whole KB and the limit rounded down. For example, 1025 bytes shows
    // as 2 KB.
    if (qint64(jpeg.size()) > maxPictureBytes) {
        showWarning(QString("圖案太大 (%1 KB), 伺服器最多接受 %2 KB. 請輸入較小的大小.")
                        .arg((qint64(jpeg.size()) + 1023) / 1024)
                        .arg(maxPictureBytes / 1024),
                    this);
        return false;
    }
    wire::CustomerImage image;
    image.name = utf8(pictureName);
    image.customer = customerOid;
    const QDateTime now = QDateTime::currentDateTime();
    image.transDate = wire::Stamp(now.toSecsSinceEpoch());
    // A status of `kStatusOk` or above is the new picture's oid, which goes into the hidden ID
    // column below.
    const int32_t status = wire::insertCustomerImage(*channel, version, image, jpeg);
    if (status < wire::kStatusOk) {
        showWarning("無法加入.", this);
        return false;
    }
    // The new picture goes to row 1, right under the titles, ahead of the rows already shown.
    grid->insertRowBelowTitle();
    grid->setRowTexts(1, {QString::number(status), dateText(now), pictureName});
    // The version held for the next save goes up by one for each picture added.
    ++version;
    return true;
}

void TCustomerForm::applyCardProposal(const CardProposal& p) {
    const std::pair<CustomerField, QString> texts[] = {{CustomerField::Name, p.name},
                                                       {CustomerField::Tel, p.tel},
                                                       {CustomerField::Fax, p.fax},
                                                       {CustomerField::Address, p.address}};
    for (const auto& [which, text] : texts) {
        // Only the fields the card read are overwritten; an empty proposal leaves every field as
        // it was.
        if (!text.isEmpty()) {
            setField(which, text);
        }
    }
    // A field longer than its box shows its start (the city of an address), not its end.
    for (kest::LineEdit* edit : {name, email, tel, fax}) {
        edit->setCursorPosition(0);
    }
    if (!p.notes.isEmpty()) {
        setField(CustomerField::Notes, qt(card::mergeNotes(utf8(field(CustomerField::Notes)),
                                                           utf8(cardNotes), utf8(p.notes))));
        // `cardNotes` keeps this card's notes so the next merge is given them alongside the
        // current notes text.
        cardNotes = p.notes;
    }
}

void TCustomerForm::recognizeButtonClick() {
    const int row = grid->topSelectedRow();
    // With a saved customer and a picture row selected, that stored picture is read; otherwise a
    // new file or scan is taken.
    if (customerSaved() && row >= 1) {
        // The selected picture of this customer.
        const std::vector<uint8_t> jpeg =
            wire::getCustomerImage(*channel, grid->cells(picOid, row).toInt());
        QImage picture;
        QString error;
        if (jpeg.empty() || !kest::scan::decodePicture(jpeg, picture, error)) {
            showWarning("無法讀取圖案.", this);
            return;
        }
        TCardProposalForm proposal(picture, this);
        if (kest::execModal(proposal) == kest::mrOk) {
            applyCardProposal(proposal.taken());
        }
        return;
    }
    // A new picture: a file or a scan, read as a card, and kept with the customer.
    TImageScanForm scan(this);
    if (kest::execModal(scan) != kest::mrOk) {
        return;
    }
    // The scan window may have read the card already; if not, the proposal window reads it. A
    // cancel there leaves `taken` empty, and applying it changes no field.
    CardProposal taken = scan.cardProposal();
    if (taken.empty()) {
        TCardProposalForm proposal(scan.picture(), this);
        if (kest::execModal(proposal) == kest::mrOk) {
            taken = proposal.taken();
        }
    }
    applyCardProposal(taken);
    const QString pictureName =
        scan.name->text().trimmed().isEmpty() ? QString("名片") : scan.name->text().trimmed();
    // An unsaved customer keeps the picture pending, and `insertCustomerWithEditor` attaches it
    // once the insert gives an oid.
    if (customerSaved()) {
        attachPicture(scan.picture(), pictureName);
    } else {
        pendingPicture = scan.picture();
        pendingPictureName = pictureName;
    }
}

void TCustomerForm::editButtonClick() {
    const int row = grid->topSelectedRow();
    if (row < 1 || !customerSaved()) {
        return;
    }
    // The picture's oid comes from the hidden ID column of the selected row.
    const std::vector<uint8_t> jpeg =
        wire::getCustomerImage(*channel, grid->cells(picOid, row).toInt());
    if (jpeg.empty()) {
        showWarning("無法讀取圖案.", this);
        return;
    }
    QImage picture;
    QString error;
    if (!kest::scan::decodePicture(jpeg, picture, error)) {
        std::fprintf(stderr, "kestcrm: picture of customer %d: %s\n", int(customerOid),
                     qPrintable(error));
        showWarning("圖案資料已損壞, 無法顯示.", this);
        return;
    }
    TImageScanForm view(this);
    view.prepareViewMode(grid->cells(picName, row), picture);
    kest::execModal(view);
    // A proposal made while viewing fills the fields only when the form can still be saved.
    if (!view.cardProposal().empty() && saveAction->isEnabled()) {
        applyCardProposal(view.cardProposal());
    }
}

void TCustomerForm::deleteButtonClick() {
    const int row = grid->topSelectedRow();
    if (row < 1 || !customerSaved()) {
        return;
    }
    if (!confirmYesNo("刪除 " + grid->cells(picName, row) + " 嗎?", this)) {
        return;
    }
    // The row is removed only when the server answers `kStatusOk`; any other answer leaves the
    // grid unchanged.
    if (wire::deleteCustomerImage(*channel, grid->cells(picOid, row).toInt()) == wire::kStatusOk) {
        grid->removeGridRow(row);
    }
}

// ============================================================================ openers

namespace {

// The lists of `ctx` put into a new editor.
void fillLists(TCustomerForm& form, const CustomerEditorContext& ctx) {
    form.category->addItems(ctx.categories);
    // Nothing is selected until the opener sets an index, so an unset category is caught by the
    // save check.
    form.category->setCurrentIndex(-1);
    form.employee->addItems(ctx.employees);
    form.followEmployee->addItems(ctx.employees);
    form.employee->setEnabled(ctx.employeeEnabled);
    // The channel is only borrowed from the context.
    form.channel = ctx.channel;
    form.loggedInEmployee = ctx.loggedInEmployee;
}

int positionOf(const std::vector<wire::Oid>& oids, wire::Oid oid) {
    for (size_t i = 0; i < oids.size(); ++i) {
        if (oids[i] == oid) {
            return int(i);
        }
    }
    // -1 means the oid is not in the list; the callers turn that into entry 0.
    return -1;
}

// The record to send: the fields, with the employees and the time of this change.
wire::Customer recordToSend(const TCustomerForm& form, const CustomerEditorContext& ctx) {
    wire::Customer c = form.takeRecord();
    c.updateEmployee = ctx.loggedInEmployee;
    const int e = form.employee->currentIndex();
    // The employee combo has no "未設定" entry, so index e maps directly to oid e. An index out of
    // range falls back to the logged-in employee.
    c.employee = e >= 0 && e < int(ctx.employeeOids.size()) ? ctx.employeeOids[size_t(e)]
                                                            : ctx.loggedInEmployee;
    const int f = form.followEmployee->currentIndex();
    // Entry 0 is "未設定" and sends 0. For example, entry 3 sends `employeeOids[2]`.
    c.followEmployee =
        f > 0 && f <= int(ctx.employeeOids.size()) ? ctx.employeeOids[size_t(f - 1)] : 0;
    // The change time is stamped on the client at sending, not taken from the form.
    c.updateDate = wire::Stamp(QDateTime::currentSecsSinceEpoch());
    return c;
}

// True when `changed` has another number, name, telephone or fax than `stored`: what the
// duplicate check looks at.
bool changesKeys(const wire::Customer& stored, const wire::Customer& changed) {
    return stored.id != changed.id || stored.name != changed.name || stored.tel != changed.tel ||
           stored.fax != changed.fax;
}

// Asks about the likely duplicates of `record` (without customer `leaveOut`): true when it may
// be saved. When the user opens an existing customer instead, that customer's editor is shown
// and the answer is false, so the caller shows its own editor again with what was typed.
bool confirmedNotADuplicate(QWidget* parent, const CustomerEditorContext& ctx,
                            const wire::Customer& record, wire::Oid leaveOut) {
    // `Save` allows the save. Opening an existing customer, or any other answer, gives false, and
    // the caller shows its editor again.
    const DuplicateDecision d = askAboutDuplicates(parent, *ctx.channel, record, leaveOut);
    if (d.kind == DuplicateDecision::OpenExisting) {
        const CustomerEditorResult existing = openCustomerEditor(parent, ctx, d.existing);
        // The other customer's saved row goes to `otherSaved`, since this caller's result
        // describes only its own customer.
        if (existing.saved && ctx.otherSaved) {
            ctx.otherSaved(existing.row);
        }
    }
    return d.kind == DuplicateDecision::Save;
}

// Sends one save with `send` and tells whether the link was lost on the way (a failed send, the
// disconnect reply or a reply cut short). A lost link asks whether to reconnect, so the caller
// can show the editor again with everything typed.
template <class Send>
bool sentOverALostLink(QWidget* parent, const CustomerEditorContext& ctx, Send send) {
    // The reply is marked broken before sending, so only a send that completes clears the mark;
    // anything else counts as a lost link.
    ctx.channel->reply().markBroken();
    send();
    if (!ctx.channel->reply().broken()) {
        return false;
    }
    // True is returned whether or not the user reconnects, so the editor always comes back with
    // what was typed.
    if (confirmYesNo(kSaveLinkLostQuestion, parent) && ctx.reconnect) {
        ctx.reconnect();
    }
    return true;
}

}  // namespace

CustomerEditorResult insertCustomerWithEditor(QWidget* parent, const CustomerEditorContext& ctx) {
    CustomerEditorResult result;
    TCustomerForm form(parent);
    fillLists(form, ctx);
    // The new customer starts with the category and employee picked in the context, and the
    // follow-up employee unset.
    form.category->setCurrentIndex(ctx.categoryIndex);
    form.employee->setCurrentIndex(ctx.employeeIndex);
    form.followEmployee->setCurrentIndex(0);
    while (kest::execModal(form) == kest::mrOk) {
        // Without a channel, OK closes the editor and nothing is saved.
        if (!ctx.channel) {
            break;
        }
        const wire::Customer record = recordToSend(form, ctx);
        if (!confirmedNotADuplicate(parent, ctx, record, 0)) {
            continue;  // the editor again, with what the user typed
        }
        wire::InsertCustomerReply reply;
        if (sentOverALostLink(parent, ctx,
                              [&] { reply = wire::insertCustomer(*ctx.channel, record); })) {
            continue;
        }
        // A status of `kStatusOk` or above is the new customer's oid. The number shown in the row
        // is the one in the reply.
        if (reply.status >= wire::kStatusOk) {
            result.saved = true;
            result.row = form.listRow(QString::number(reply.status), qt(reply.id));
            if (!form.pendingPicture.isNull()) {
                // The card the fields were read from stays with the new customer.
                form.customerOid = reply.status;
                // The version sent with the card picture is 0, the one the new record starts from
                // here.
                form.version = 0;
                form.attachPicture(form.pendingPicture, form.pendingPictureName);
            }
            break;
        }
        // After the warning the loop shows the editor again, with the fields as typed.
        showWarning("無法加入.", parent);
    }
    return result;
}

CustomerEditorResult openCustomerEditor(QWidget* parent, const CustomerEditorContext& ctx,
                                        wire::Oid oid) {
    CustomerEditorResult result;
    if (!ctx.channel) {
        return result;
    }
    const wire::CustomerReply reply = wire::getCustomer(*ctx.channel, oid);
    if (reply.status != wire::kStatusOk) {
        showWarning("不能更改.", parent);
        return result;
    }
    TCustomerForm form(parent);
    // Without the change permission the text fields and category are locked, but the expiry,
    // employees, picture adding and saving remain until `setReadOnly`.
    if (!wire::hasPermission(ctx.permission, wire::kPermChangeCustomer)) {
        form.disableChanges();
    }
    form.customerOid = oid;
    fillLists(form, ctx);
    // An employee missing from the list selects entry 0. A missing follow-up employee gives -1 + 1
    // = 0, which is "未設定".
    form.employee->setCurrentIndex(
        std::max(0, positionOf(ctx.employeeOids, reply.customer.employee)));
    form.followEmployee->setCurrentIndex(
        positionOf(ctx.employeeOids, reply.customer.followEmployee) + 1);
    form.addPictureRows(reply.pictures);
    form.showRecord(reply.customer);
    if (ctx.readOnly) {
        form.setReadOnly();
    }
    wire::Customer record;
    int32_t status = wire::kStatusFailed;
    // The inner loop repeats the editor until the duplicate check passes. The outer loop repeats
    // the whole edit when the link was lost during the send. A cancel, or a read-only open,
    // returns an unsaved result.
    do {
        do {
            if (kest::execModal(form) != kest::mrOk || ctx.readOnly) {
                return result;
            }
            record = recordToSend(form, ctx);
        } while (changesKeys(reply.customer, record) &&
                 !confirmedNotADuplicate(parent, ctx, record, oid));
    } while (sentOverALostLink(parent, ctx,
                               [&] { status = wire::updateCustomer(*ctx.channel, oid, record); }));
    // A refused update shows this conflict warning and then, since refused is not `kStatusOk`, the
    // general one below as well.
    if (status == wire::kStatusRefused) {
        showWarning("這記錄已有其他使用者更改了, 不能更改.", parent);
    }
    if (status != wire::kStatusOk) {
        showWarning("不能更改.", parent);
        return result;
    }
    result.saved = true;
    // The row carries the number as it stands in the form, already trimmed by the save.
    result.row = form.listRow(QString::number(oid), form.id->text());
    return result;
}
