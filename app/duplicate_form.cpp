/*
 * Shows kestd's likely duplicates of a customer about to be saved and turns the user's choice into
 * a DuplicateDecision. askAboutDuplicates asks kestd, builds a TDuplicateForm from the reply rows
 * and runs it modally; the buttons end the dialog with mrOk, mrCancel or mrOpenExisting. The
 * selected customer is found by reading the oid back out of the grid's first column, so a row with
 * oid 0 can be listed but never opened. A match on the number hides 仍要儲存, and saveButtonClick
 * refuses as well.
 */
#include "duplicate_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/www_connection.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;

namespace {

// Grid column indexes in the order of kColumns; colOid (column 0) is the one read back to learn
// which customer a selected row stands for.
enum Column { colOid, colNumber, colName, colTel, colFax, colAddress, colEmployee, colMatched };

}  // namespace

TDuplicateForm::TDuplicateForm(const std::vector<wire::DuplicateRow>& rows, QWidget* parent)
    : QDialog(parent), rows_(rows) {
    setObjectName("TDuplicateForm");
    setWindowTitle("可能重複的客戶");
    resize(860, 320);

    message = new QLabel(this);
    message->setObjectName("message");
    message->setWordWrap(true);
    // This count message is replaced below when any row matches on the number.
    message->setText(QString("以下 %1 個現有客戶可能就是這個客戶:").arg(rows.size()));

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    static constexpr kest::GridColumn kColumns[] = {
        {"", 1},       {"客戶編號", 90}, {"客戶名稱", 160}, {"聯絡電話", 110},
        {"傳真", 110}, {"地址", 150},    {"負責員工", 70},  {"相同", 120},
    };
    grid->setColumns(kColumns);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const wire::DuplicateRow& d : rows_) {
        const int r = grid->appendRow();
        // A row with oid 0 is another employee's customer: its telephone is replaced by a note,
        // and selectionChanged keeps it from being opened.
        grid->setRowTexts(r, {QString::number(d.oid), qt(d.number), qt(d.name),
                              d.oid ? qt(d.tel) : QString("(其他員工的客戶)"), qt(d.fax),
                              qt(d.address), qt(d.employee), matchedText(d.matched)});
    }

    openButton = new QPushButton("開啟現有客戶", this);
    openButton->setObjectName("openButton");
    saveButton = new QPushButton("仍要儲存", this);
    saveButton->setObjectName("saveButton");
    cancelButton = new QPushButton("返回修改", this);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setDefault(true);  // Enter does not save a duplicate by accident
    connect(openButton, &QPushButton::clicked, this, [this] { openButtonClick(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveButtonClick(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClick(); });
    connect(grid, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    // openButtonClick acts on the selected row, not on the clicked one; the row argument only
    // keeps a double click outside the data rows (row 0) from opening anything.
    connect(grid, &kest::StringGrid::gridDoubleClicked, this, [this](int, int row) {
        if (row > 0) {
            openButtonClick();
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);

    // kestd keeps one customer per number: with the number taken, saving cannot succeed, so
    // only 開啟現有客戶 and 返回修改 are offered.
    for (const wire::DuplicateRow& d : rows_) {
        if (d.matched & wire::kMatchNumber) {
            // The first row that matches on the number decides the message; saveButtonClick checks
            // this flag too, so calling it directly still cannot save.
            numberTaken_ = true;
            message->setText("客戶編號 " + qt(d.number) +
                             " 已有客戶使用, 不能再用; 請返回修改編號, 或開啟現有客戶.");
            saveButton->setVisible(false);
            break;
        }
    }

    // Data rows start at 1, so 0 leaves nothing selected when the list is empty; selectionChanged
    // then sets openButton's first state from that selection.
    grid->selectGridRow(grid->hasData() ? 1 : 0);
    selectionChanged();
}

// The parts always come in the order number, name, telephone, fax, whichever bits are set; matched
// 0 gives an empty string.
QString TDuplicateForm::matchedText(int32_t matched) {
    QStringList parts;
    if (matched & wire::kMatchNumber) {
        parts << "編號";
    }
    if (matched & wire::kMatchName) {
        parts << "名稱";
    }
    if (matched & wire::kMatchTel) {
        parts << "電話";
    }
    if (matched & wire::kMatchFax) {
        parts << "傳真";
    }
    return parts.join(", ");
}

void TDuplicateForm::selectionChanged() {
    const int row = grid->topSelectedRow();
    // Enabled only on a data row whose oid cell parses to a nonzero number, so nothing selected
    // and another employee's customer both disable it.
    openButton->setEnabled(row > 0 && grid->cells(colOid, row).toInt() != 0);
}

void TDuplicateForm::openButtonClick() {
    const int row = grid->topSelectedRow();
    const wire::Oid oid = row > 0 ? grid->cells(colOid, row).toInt() : 0;
    if (oid == 0) {
        return;  // nothing selected, or a customer this employee may not open
    }
    // chosen_ is set before done() so that chosenOid() holds it once the modal run returns.
    chosen_ = oid;
    done(mrOpenExisting);
}

void TDuplicateForm::saveButtonClick() {
    if (numberTaken_) {
        return;  // the number is taken: kestd would refuse the save
    }
    done(kest::mrOk);
}

void TDuplicateForm::cancelButtonClick() {
    done(kest::mrCancel);
}

DuplicateDecision askAboutDuplicates(QWidget* parent, WWWconnection& channel,
                                     const wire::Customer& candidate, wire::Oid leaveOut) {
    const wire::DuplicateReply reply = wire::queryCustomerDuplicates(channel, candidate, leaveOut);
    // A failed query and an empty reply both give the default decision, Save, with existing 0, so
    // the save goes ahead and reports any error itself.
    if (!reply.ok || reply.rows.empty()) {
        return {};
    }
    TDuplicateForm form(reply.rows, parent);
    const int result = kest::execModal(form);
    if (result == kest::mrOk) {
        return {};
    }
    // Every other result (mrCancel, a close with Esc, or mrOpenExisting without an oid) sends the
    // user back to the editor.
    if (result == TDuplicateForm::mrOpenExisting && form.chosenOid() != 0) {
        return {DuplicateDecision::OpenExisting, form.chosenOid()};
    }
    return {DuplicateDecision::Edit, 0};
}
