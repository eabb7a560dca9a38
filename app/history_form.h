// THistoryForm ("客戶歷史"): who changed what of one customer, its events and its pictures,
// newest first: when, who (and from which address), what (客戶, 事項, 圖案 and the field), the old
// value and the new one. kestd keeps these rows itself; the window only reads them. 列印 F11
// prints the list through the print preview, 關閉 Esc closes.
#pragma once

#include <QDialog>
#include <vector>

#include "link/requests.h"

class QAction;
class QLabel;
class WWWconnection;

namespace kest {
class ActionButton;
class StringGrid;
}  // namespace kest

class THistoryForm : public QDialog {
    Q_OBJECT

  public:
    // `number` and `name` name the customer in the caption line and on the printout.
    THistoryForm(const std::vector<wire::HistoryRow>& rows, const QString& number,
                 const QString& name, QWidget* parent = nullptr);

    void printActionExecute();
    void closeActionExecute();

    // The texts a person reads for the server's codes.
    static QString recordText(const std::string& record);  // "customer" -> "客戶"
    static QString actionText(const std::string& action);  // "change" -> "更改"
    // The field as its editor labels it ("tel" of a customer -> "聯絡電話").
    static QString fieldText(const std::string& record, const std::string& field);
    // A value as shown; a picture's "name (size bytes)" reads "name (size 位元組)".
    static QString valueText(const std::string& record, const std::string& value);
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
    QString number_;
    QString name_;
};

// Asks kestd for the history of customer `oid` and shows it. A refusal (a customer this
// employee may not see) or a lost link says "無法讀取客戶歷史." instead.
void showCustomerHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name);
