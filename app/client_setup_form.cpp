// TClientSetupForm: layout, the domain lookup and the help page.
#include "client_setup_form.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "login_settings.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/dialogs.h"
#include "ui/modal.h"

TClientSetupForm::TClientSetupForm(const QString& clientFolder, QWidget* owner)
    : QDialog(owner), clientFolder_(clientFolder) {
    setObjectName("TClientSetupForm");
    setWindowTitle("伺服器設定");
    setModal(true);

    Label3 = new QLabel(
        "請輸入伺服器的 IP 網址, 或輸入 Domain Name, 然後按 [Enter] 找 IP address.. ", this);
    Label3->setObjectName("Label3");
    Label3->setWordWrap(true);

    domain = new QLineEdit(this);
    domain->setObjectName("domain");
    ip = new QLineEdit("127.0.0.1", this);
    ip->setObjectName("ip");
    port = new QLineEdit("8001", this);
    port->setObjectName("port");
    // Only digits can be typed; the range is checked when the settings are saved.
    port->setValidator(new QIntValidator(1, 65535, port));
    encrypted = new QCheckBox("加密連線", this);
    encrypted->setObjectName("encrypted");
    encrypted->setToolTip("以 TLS 加密與伺服器之間的所有資料 (伺服器須設定憑證)");
    forgetButton = new QPushButton("清除已信任的憑證", this);
    forgetButton->setObjectName("forgetButton");
    // Not an auto-default button, so Enter pressed in a field is not turned into a click on this
    // button by QDialog's default-button handling.
    forgetButton->setAutoDefault(false);
    connect(forgetButton, &QPushButton::clicked, this, [this] { forgetButtonClick(); });

    saveAction = kest::makeAction(this, "saveAction", "儲存 F2", Qt::Key_F2);
    cancelAction = kest::makeAction(this, "cancelAction", "取消 Esc", Qt::Key_Escape);
    helpAction = kest::makeAction(this, "helpAction", "說明 F1", Qt::Key_F1);
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    connect(cancelAction, &QAction::triggered, this, [this] { cancelActionExecute(); });
    connect(helpAction, &QAction::triggered, this, [this] { helpActionExecute(); });
    // Enter in the domain field runs the lookup and never closes the dialog, because none of the
    // buttons is a default button.
    connect(domain, &QLineEdit::returnPressed, this, [this] { domainKeyPress(); });

    YesButton = new kest::ActionButton(saveAction, this);
    YesButton->setObjectName("YesButton");
    // With auto-default off on every button, the dialog closes only through F2, Esc or a button
    // click, never through a stray Enter.
    YesButton->setAutoDefault(false);
    NoButton = new kest::ActionButton(cancelAction, this);
    NoButton->setObjectName("NoButton");
    NoButton->setAutoDefault(false);
    auto* helpButton = new kest::ActionButton(helpAction, this);
    helpButton->setObjectName("helpButton");
    helpButton->setAutoDefault(false);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("區域名稱 (Domain Name):", this), 0, 0, Qt::AlignRight);
    fields->addWidget(domain, 0, 1);
    fields->addWidget(new QLabel("IP 網址:", this), 1, 0, Qt::AlignRight);
    fields->addWidget(ip, 1, 1);
    fields->addWidget(new QLabel("Port 值:", this), 2, 0, Qt::AlignRight);
    fields->addWidget(port, 2, 1);
    auto* tlsRow = new QHBoxLayout;
    tlsRow->addWidget(encrypted);
    tlsRow->addStretch();
    tlsRow->addWidget(forgetButton);
    // The TLS row sits in column 1 of row 3, so it lines up under the three input fields rather
    // than under their captions.
    fields->addLayout(tlsRow, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addStretch();
    buttons->addWidget(YesButton);
    buttons->addWidget(NoButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(Label3);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setMinimumWidth(600);
    installBig5Guard(this);
}

void TClientSetupForm::domainKeyPress() {
    // A domain of only spaces counts as blank: no lookup is made, and `ip` keeps its text.
    if (domain->text().trimmed().isEmpty()) {
        // The focus moves only while the dialog is on screen, so code that drives the dialog
        // before showing it leaves the focus alone.
        if (isVisible()) {
            ip->setFocus();
        }
        return;
    }
    // The lookup gets the untrimmed text; when it gives no address, `ip` keeps whatever it held.
    const std::optional<QString> address = lookupDomain(domain->text());
    if (!address) {
        return;
    }
    ip->setText(*address);
    if (isVisible()) {
        ip->setFocus();
        ip->selectAll();
    }
}

// A blank port, 0 or a number above 65535 passes the validator as "not yet finished" text:
// it is refused here, the dialog stays open and the port kept by the caller is unchanged.
void TClientSetupForm::saveActionExecute() {
    bool ok = false;
    // A blank text makes `ok` false. For example, "70000" converts with `ok` true but fails the
    // upper bound, and "0" fails the lower one; both lead to the warning.
    const int number = port->text().trimmed().toInt(&ok);
    if (!ok || number < kMinPort || number > kMaxPort) {
        showWarning("Port 值必須是 1 到 65535 之間的數字.", this);
        port->setFocus();
        return;
    }
    // The caller reads the fields after an OK, so nothing is written back from here.
    done(kest::mrOk);
}

void TClientSetupForm::cancelActionExecute() {
    done(kest::mrCancel);
}

void TClientSetupForm::helpActionExecute() {
    // The path is built from the folder given at construction; when the page is missing, F1 does
    // nothing and no warning is shown.
    const QString page = clientFolder_ + "/client_help/login.htm";
    if (QFileInfo(page).isFile()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    }
}

void TClientSetupForm::forgetButtonClick() {
    const QString server = ip->text().trimmed() + ":" + port->text().trimmed();
    // Without `onForget` the button does nothing at all, not even the confirmation question.
    if (!onForget) {
        return;
    }
    if (confirmYesNo("清除伺服器 " + server + " 已信任的憑證嗎? 下次加密連線時會再顯示指紋並詢問.",
                     this)) {
        // Only a false answer from `onForget` is reported; a true answer closes the question
        // silently.
        if (!onForget(server)) {
            showWarning("無法清除伺服器 " + server + " 已信任的憑證 (本機資料庫無法寫入).", this);
        }
    }
}
