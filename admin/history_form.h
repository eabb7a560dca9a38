// THistoryForm: who changed what of one record, newest first: when, who (and from which
// address), what (客戶, 事項, 圖案, 員工, 客戶類別, 事項類別 and the field), the old value and the
// new one. kestd keeps these rows itself; the window only reads them. 列印 F11 prints the list
// through the print preview, 關閉 Esc closes. The customer editor shows a customer's history
// ("客戶歷史"), the employee list an employee's ("員工歷史"), the settings window a category's
// ("客戶類別歷史", "事項類別歷史").
#pragma once

#include <QDialog>
#include <QString>
#include <string_view>
#include <vector>

#include "link/requests.h"

class QAction;
class QLabel;
class WWWconnection;

namespace kest {
class ActionButton;
class StringGrid;
}  // namespace kest

// What a history is of: the window's title and up to two lines that name the record, shown
// above the list and printed under the title ("客戶編號: A001", "客戶名稱: 大同").
struct HistorySubject {
    QString title;
    QString first;
    QString second;
};

class THistoryForm : public QDialog {
    Q_OBJECT

  public:
    THistoryForm(const std::vector<wire::HistoryRow>& rows, HistorySubject subject,
                 QWidget* parent = nullptr);
    // A customer's history: "客戶歷史", named by its number and name.
    THistoryForm(const std::vector<wire::HistoryRow>& rows, const QString& number,
                 const QString& name, QWidget* parent = nullptr);

    void printActionExecute();
    void closeActionExecute();

    // The texts a person reads for the server's codes.
    static QString recordText(const std::string& record);  // "customer" -> "客戶"
    static QString actionText(const std::string& action);  // "change" -> "更改"
    // The field as its window labels it ("tel" of a customer -> "聯絡電話").
    static QString fieldText(const std::string& record, const std::string& field);
    // A value as shown: a picture's "name (size bytes)" reads "name (size 位元組)", an
    // employee's rights (a decimal number) their names ("登入、報表"; none: "(無)"), a password
    // "changed" reads "已更改". In the grid, a change of rights adds to the new value a line
    // with what it did: "(加上: 報表; 取消: 刪除客戶)".
    static QString valueText(const std::string& record, const std::string& field,
                             const std::string& value);
    // A stamp in local time, yyyy/MM/dd HH:mm:ss.
    static QString whenText(wire::Stamp when);

    QLabel* caption;
    // Column 0: the record's oid; then 時間, 員工, 位址, 項目, 欄位, 舊值, 新值.
    kest::StringGrid* grid;
    QAction* printAction;  // "列印 F11"
    QAction* closeAction;  // "關閉 Esc"
    kest::ActionButton* printButton;
    kest::ActionButton* closeButton;

  private:
    HistorySubject subject_;
};

// Asks kestd for the history of customer `oid` and shows it. A refusal (a customer this
// employee may not see) or a lost link says "無法讀取客戶歷史." instead.
void showCustomerHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name);
// The same for employee `oid` (the employees right): "無法讀取員工歷史." when refused or lost.
void showEmployeeHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name);
// The same for the category named `name` of `list` (the settings right): "無法讀取類別歷史."
// when refused (no category has the name any more) or lost.
void showCategoryHistory(QWidget* parent, WWWconnection& channel, wire::CategoryList list,
                         const QString& name);
