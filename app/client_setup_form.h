// TClientSetupForm, the server settings dialog "伺服器設定": the server's address, an
// optional domain name that is looked up to an address, and the port. It edits only its own
// fields; the login dialog copies them in before and out after an OK.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TClientSetupForm : public QDialog {
    Q_OBJECT
  public:
    // `clientFolder` is where client_help/login.htm is looked up.
    explicit TClientSetupForm(const QString& clientFolder, QWidget* owner = nullptr);

    QLabel* Label3;
    QLineEdit* domain;
    QLineEdit* ip;
    QLineEdit* port;
    QCheckBox* encrypted;  // 加密連線
    // 清除已信任的憑證: forgets the certificate trusted for ip:port (shown when `onForget`
    // is set, which the login dialog does when it has the store of trusted certificates);
    // onForget answers false when it could not forget it, which the dialog then says.
    QPushButton* forgetButton;
    std::function<bool(const QString& server)> onForget;
    void forgetButtonClick();
    QPushButton* YesButton;
    QPushButton* NoButton;
    QAction* saveAction;
    QAction* cancelAction;
    QAction* helpAction;

    // Enter in `domain`: a blank domain moves the focus to `ip`; a domain that resolves puts
    // its first IPv4 address into `ip` (focused and selected when the dialog is on screen);
    // one that does not resolve changes nothing.
    void domainKeyPress();
    // F2: close with OK, unless the port is not a number from 1 to 65535: then a warning names
    // the range and the dialog stays open.
    void saveActionExecute();
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;
    void cancelActionExecute();  // Esc: close with Cancel
    // F1: opens client_help/login.htm with the desktop's handler, when the page exists.
    void helpActionExecute();

  private:
    QString clientFolder_;
};
