// TClientForm, the main window: it logs in, shows one page of customers at a time under the
// filters of its top bar, and starts every other activity. It owns the one request channel
// and the current socket for the whole run and lends the channel to the windows it opens.
// Invariant: channel.socket is either null or the live socket_; every failed connection
// attempt drops its socket at once, and a socket is never reused after a failure.
#pragma once

#include <QDate>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "link/protocol.h"
#include "link/www_connection.h"
#include "login_state.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;
class LocalStore;
struct CustomerEditorContext;
class TLoginForm;
class win_socket;
namespace kest {
class ActionButton;
class DatePicker;
class LineEdit;
class StringGrid;
class UpperCaseEdit;
namespace store {
class ServerTrust;
}  // namespace store
}  // namespace kest
namespace wire {
struct LoginReply;
}  // namespace wire

class TClientForm : public QMainWindow {
    Q_OBJECT
  public:
    // `store` is the local store opened at start-up and closed on close; null runs without
    // one. The working folder is the current folder at construction: the updater KestUpdate
    // and the help page client_help/login.htm are looked up there.
    explicit TClientForm(LocalStore* store = nullptr, QWidget* parent = nullptr);
    // The fingerprints trusted for servers: the local store's (kest::store::storeServerTrust())
    // unless a test gives its own. While it cannot be read, no encrypted connection is made.
    kest::store::ServerTrust* serverTrust;
    ~TClientForm() override;

    // ---- Controls, named as the other windows and the tests know them.
    QAction* insertAction;    // "加入 F2"
    QAction* updateAction;    // "更改 F3"
    QAction* deleteAction;    // "刪除 F4"
    QAction* eventAction;     // "事項 F6"
    QAction* employeeAction;  // "員工 F7"
    QAction* settingAction;   // "設定 F8"
    QAction* reportAction;    // "報表 F9"
    QAction* closeAction;     // "關閉 F12"
    kest::ActionButton* insertButton;
    kest::ActionButton* updateButton;
    kest::ActionButton* deleteButton;
    kest::ActionButton* repairButton;  // events
    kest::ActionButton* empButton;     // employees
    kest::ActionButton* BitBtn1;       // settings
    kest::ActionButton* BitBtn2;       // reports
    kest::ActionButton* closeButton;
    QPushButton* exportButton;     // "匯出"
    QPushButton* ImportButton;     // "匯入"
    QPushButton* recycleButton;    // "資源回收筒": deleted customers; the employees right only
    QPushButton* reconnectButton;  // "重新連線"

    QComboBox* category;  // "所有" and the customer categories in server order
    kest::UpperCaseEdit* id;
    kest::LineEdit* name;
    QComboBox* employee;  // "所有" and the employees; entry i + 1 is employeeOids[i]
    QCheckBox* expireDate;
    kest::DatePicker* fromDate;
    kest::DatePicker* toDate;
    QPushButton* searchButton;
    QPushButton* previousButton;
    QPushButton* nextButton;
    QAction* previousPageAction;  // Page Up: previousButton when it is enabled
    QAction* nextPageAction;      // Page Down: nextButton when it is enabled
    QLabel* totalRecord;
    QLabel* displayRecord;
    kest::StringGrid* grid;
    QStatusBar* StatusBar1;
    QLabel* statusPanel;  // the status bar's panel: the logged-in employee
    QLabel* linkPanel;    // beside it: empty, or that the link is lost and how to reconnect
    QTimer* Timer1;       // the 30-second link check

    // ---- Window state.
    int startOffset = 0;  // index of the first customer shown
    int pageSize = wire::kCustomerPageSize;
    bool eventChange = false;  // permission bit 8: events may be changed
    std::vector<wire::Oid> employeeOids;
    WWWconnection channel;
    LoginState login;
    // Pause between connection passes; tests shorten it.
    int connectPauseMs = 5000;
    // Whether the first show runs FormShow; tools and tests that drive it themselves turn
    // it off.
    bool startOnFirstShow = true;

    const QString& clientFolder() const { return clientFolder_; }

    // ---- Start and end.
    // Opens the local store, logs in, loads the lists, runs the first search and starts the
    // timer. Runs once; false (and the window closed) when the program must end.
    bool FormShow();
    // Drops the socket without a Logout and commits and closes the local store.
    void FormClose();

    // ---- Searching and paging.
    // The condition text of the current filters, as the server's Query of "Customer" takes it.
    QString searchCondition() const;
    void searchButtonClick();  // searchButton, filter changes: from the first page
    void searchKeyPress();     // Enter in `id` or `name`
    void previousButtonClick();
    void nextButtonClick();
    // A date of the expiry filter was completed: a search when either date differs from the
    // last one searched for.
    void expiryDatesChanged();

    // ---- Customers.
    void insertActionExecute();
    void updateActionExecute();
    void deleteActionExecute();
    // A double-click at a grid cell: opens the customer when both row and column are above 0.
    void gridDblClick(int col, int row);

    // ---- Other windows.
    void eventActionExecute();
    void employeeActionExecute();
    void settingActionExecute();
    void reportActionExecute();
    void exportButtonClick();
    void ImportButtonClick();
    // 資源回收筒: TRecycleBinForm; searches again when a customer came back.
    void recycleButtonClick();
    void closeActionExecute();

    // ---- Connection.
    void reconnectButtonClick();
    // The link check, sent on every tick. A lost link shows in the status bar at once; the
    // reconnect question waits until no modal window is up.
    void Timer1Timer();
    // Says in the status bar that the link is lost and that 重新連線 restores it.
    void showLinkLost();
    // Fills the category and employee filters from kestd (at the start); a list whose reply
    // did not arrive whole shows the lost link rather than passing for an empty list.
    void loadLists();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    CustomerEditorContext customerEditorContext();
    bool startupLogin();
    void applyEmployee(const wire::Employee& e);
    // "所有" and `names` become the category filter, "所有" selected; then a search.
    void rebuildCategoryFilter(const QStringList& names);
    void search();
    void afterDeleteRefresh();
    // Connects to login.serverAddress, in TLS when login.encrypted (asking about a certificate
    // met for the first time). Refused: the user was already told why.
    enum class ConnectOutcome { Connected, NoConnection, Refused };
    ConnectOutcome connectSocket();
    QString connectTryText(int pass) const;
    void dropSocket();
    void handOverToUpdater();
    enum class LoginOutcome { LoggedIn, Failed, Updater };
    LoginOutcome sendLogin(const QString& wrongPassword, wire::LoginReply& reply);

    LocalStore* store_;
    QString clientFolder_;
    QString designCaption_;
    std::unique_ptr<socket_t> socket_;
    bool started_ = false;
    bool closed_ = false;
    bool connecting_ = false;          // connectSocket is between its tries
    bool connectCancelled_ = false;    // the last connectSocket was cancelled by the user
    bool askAfterModal_ = false;       // the link is lost; ask once no modal window is up
    QDate searchedFrom_, searchedTo_;  // the expiry dates of the last search
};
