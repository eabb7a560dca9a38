// TCustomerForm, the customer editor: the modal form in which a user fills in a new customer or
// changes an existing one, and in which the customer's pictures are listed, added (through the
// picture window TImageScanForm), viewed and deleted. The editor sends only the picture requests
// and the lookup of the last editor's number; the customer itself is sent by whoever opened it,
// through insertCustomerWithEditor or openCustomerEditor below (the main window's F2 and F3, and
// any other window that shows a customer).
// Invariants: version is the customer's version as read plus one per picture added (modulo
// 256), so a save after adding pictures matches the server's; the editor closes with mrOk only
// from saveActionExecute with notes under 65536 CP950 bytes and a category chosen; every data
// field is set through setField, so a step that fills the fields from elsewhere uses the same
// path as showRecord.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "link/protocol.h"
#include "link/records.h"
#include "link/requests.h"
#include "scan/card/card_proposal_form.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class WWWconnection;
namespace kest {
class ActionButton;
class DatePicker;
class DateTimePicker;
class LineEdit;
class StringGrid;
class UpperCaseEdit;
}  // namespace kest

// kestd's default request body limit (its --max-body). A picture whose request would exceed it
// is refused here, before anything is sent.
inline constexpr qint64 kServerBodyLimit = 32LL * 1024 * 1024;

// The editor's text fields, for setField/field.
enum class CustomerField { Number, Name, Address, Tel, Fax, Notes };

class TCustomerForm : public QDialog {
    Q_OBJECT

  public:
    explicit TCustomerForm(QWidget* owner = nullptr);

    // ---- Controls, named as the other windows and the tests know them.
    QComboBox* category;  // "客戶類別:", the categories in server order
    kest::UpperCaseEdit* id;
    kest::LineEdit* name;
    kest::LineEdit* email;  // "地址:"
    kest::LineEdit* tel;
    kest::LineEdit* fax;
    QPlainTextEdit* info;  // "客戶備註:"
    QCheckBox* hasExpire;  // "到期日期:"
    kest::DatePicker* expireDate;
    kest::DateTimePicker* createDate;
    kest::DateTimePicker* updateDate;
    kest::LineEdit* updateEmployee;  // the employee number of the last change
    QComboBox* employee;             // "負責員工:"
    QComboBox* followEmployee;       // "跟進員工:", "未設定" first
    kest::StringGrid* grid;          // the pictures: oid, date added, name
    QPushButton* addButton;          // "加入"
    QPushButton* editButton;         // "檢視"
    QPushButton* deleteButton;       // "刪除"
    QPushButton* recognizeButton;    // "辨識名片": fill the fields from a business card
    QAction* printAction;            // "列印 F11": disabled until the print preview is here
    QAction* saveAction;             // "儲存 F4"
    QAction* cancelAction;           // "取消 Esc"
    QPushButton* historyButton;      // "歷史": who changed what, for a saved customer
    kest::ActionButton* printButton;
    kest::ActionButton* uSave;
    kest::ActionButton* uCancel;

    // ---- State.
    wire::Oid customerOid = 0;  // 0: a new customer, not on the server yet
    uint8_t version = 0;
    WWWconnection* channel = nullptr;  // the opener's channel
    // The customer is on the server, so its pictures can be fetched and sent.
    bool customerSaved() const { return customerOid != 0 && channel != nullptr; }
    wire::Oid loggedInEmployee = 0;
    // The largest JPEG a picture may become (the body limit less room for the record).
    qint64 maxPictureBytes = kServerBodyLimit - 64 * 1024;
    // A new customer's card picture, attached by insertCustomerWithEditor once the customer is
    // on the server (a picture needs a customer); null when there is none.
    QImage pendingPicture;
    QString pendingPictureName;
    // The notes lines the last card reading added: a second reading replaces them.
    QString cardNotes;

    // ---- Fields.
    void setField(CustomerField field, const QString& text);
    QString field(CustomerField field) const;

    // Shows `record` (after the lists and picture rows are in): category by position, texts,
    // dates in local time, the expiry, and the last editor's number fetched over the channel.
    void showRecord(const wire::Customer& record);
    // The record the fields hold; employee is the logged-in employee (the opener overrides it).
    wire::Customer takeRecord() const;
    // Picture rows as the Get of a customer returns them, appended in order.
    void addPictureRows(const std::vector<wire::PictureRow>& rows);
    // Without permission bit 2: the data fields and the picture delete are disabled.
    void disableChanges();
    // Shown for reading only: nothing can be changed or saved; pictures can still be viewed.
    void setReadOnly();

    // ---- Handlers.
    void saveActionExecute();
    void cancelActionExecute();
    void hasExpireClick();
    void printActionExecute();
    // 歷史: the customer's history (THistoryForm); enabled once the customer is on the server.
    void historyButtonClick();
    void addButtonClick();
    void editButtonClick();  // also a double-click on a picture row
    void deleteButtonClick();
    // 辨識名片: the selected picture of a saved customer, or a new picture from the picture
    // window (a file or a scan), read as a business card; what the user takes fills the fields.
    void recognizeButtonClick();
    // The fields the user took from a card: name, telephone, fax and address replace the
    // field's text, the notes are added below the existing ones, replacing the lines an earlier
    // reading added and lines equal to the new ones (card::mergeNotes). Nothing is sent.
    void applyCardProposal(const CardProposal& proposal);
    // Encodes `picture` and adds it to this saved customer as `pictureName`: the grid row on
    // top and the version raised. False (with the warning shown) when it could not be added.
    bool attachPicture(const QImage& picture, const QString& pictureName);

    // The customer list's ten columns for this editor's record: `oid`, category text, `number`,
    // name, telephone, fax, address, notes, employee text, expiry (yyyy/MM/dd or "NA").
    QStringList listRow(const QString& oid, const QString& number) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Enter that no control took (a list box, the date picker, the picture grid) does nothing:
    // it never presses a button of the editor.
    void keyPressEvent(QKeyEvent* event) override;

  public slots:
    void reject() override;  // Esc, the title-bar close button: mrCancel

  private:
    void buildControls();
};

// What an opener gives the editor: the channel, its lists and the logged-in employee.
struct CustomerEditorContext {
    WWWconnection* channel = nullptr;
    QStringList categories;               // customer categories, in server order
    int categoryIndex = -1;               // a new customer's preselected category (-1: none)
    QStringList employees;                // employee names, in the order of employeeOids
    std::vector<wire::Oid> employeeOids;  // employeeOids[i] is employees[i]
    int employeeIndex = 0;                // a new customer's preselected employee
    bool employeeEnabled = true;          // permission bit 9: any employee may be chosen
    wire::Oid loggedInEmployee = 0;
    int32_t permission = wire::kPermAll;  // the logged-in employee's permission bits
    bool readOnly = false;                // show only: no save, no picture changes
    // Reconnects the channel after a lost link (the main window's 重新連線); true when the link
    // is back. Empty: a save that finds the link lost can only be tried again.
    std::function<bool()> reconnect;
    // Told of another customer saved on the way (one opened from the duplicate list), with its
    // list row (see listRow), so the opener's list can show the change.
    std::function<void(const QStringList& row)> otherSaved;
};

struct CustomerEditorResult {
    bool saved = false;  // the server took the record
    QStringList row;     // the customer list's ten columns for it (see listRow)
};

// Asked when a save finds the link to kestd lost; the editor then shows again with the input.
inline constexpr const char* kSaveLinkLostQuestion =
    "與伺服器的連線已中斷, 資料尚未儲存 (輸入的內容仍在視窗中). 要重新連線嗎? 連線後請再按儲存.";

// F2: a new customer. Shows the editor until the Insert succeeds or the user cancels; a refused
// Insert says "無法加入." and shows the editor again with what the user typed. Before the Insert,
// likely duplicates are listed (TDuplicateForm); going back to edit, or opening an existing
// customer, shows the editor again with the input too. A save that finds the link lost asks
// kSaveLinkLostQuestion (yes: ctx.reconnect) and shows the editor again with the input.
CustomerEditorResult insertCustomerWithEditor(QWidget* parent, const CustomerEditorContext& ctx);

// F3 (and any window that opens a customer by oid): fetches customer `oid`, shows it and, when
// the user saves, sends the Update. Warns "不能更改." when the customer cannot be fetched or the
// update is refused, after "這記錄已有其他使用者更改了, 不能更改." when someone else changed it
// meanwhile. With ctx.readOnly the editor only shows the customer and nothing is sent. A save
// that changes the number, name, telephone or fax lists the likely duplicates first, as F2 does.
// A save that finds the link lost keeps the editor and its input, as F2 does.
CustomerEditorResult openCustomerEditor(QWidget* parent, const CustomerEditorContext& ctx,
                                        wire::Oid oid);
