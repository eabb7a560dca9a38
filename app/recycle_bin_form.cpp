/*
 * Lists the customers kestd holds as deleted and lets the user restore or permanently delete the
 * selected one. Every action sends its request through `channel_` and then calls `load()`, which
 * rebuilds the whole grid from a fresh server reply, so the grid shows the server's state after
 * each change. Row 0 of the grid is its title row, so a selected row number above 0 means a data
 * row; `selectionChanged()` enables the two action buttons only then. `restored_` records a
 * successful restore for the window that opened this one.
 */
#include "recycle_bin_form.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "link/www_connection.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;

namespace {

// These indices must match both the order of `kColumns` and the order of the texts passed to
// `setRowTexts`.
enum Column { colOid, colDeleted, colBy, colNumber, colName, colPictures, colEvents };

}  // namespace

TRecycleBinForm::TRecycleBinForm(WWWconnection& channel, QWidget* parent)
    : QDialog(parent), channel_(channel) {
    setObjectName("TRecycleBinForm");
    setWindowTitle("資源回收筒");
    resize(820, 460);

    message = new QLabel(this);
    message->setObjectName("message");
    message->setWordWrap(true);

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    // The ID column is 1 pixel wide, so each row still carries its oid for the restore and purge
    // requests while the user practically never sees it.
    static constexpr kest::GridColumn kColumns[] = {
        {"ID", 1},         {"刪除時間", 140}, {"刪除者", 120}, {"客戶編號", 100},
        {"客戶名稱", 220}, {"圖案", 50},      {"事項", 50},
    };
    grid->setColumns(kColumns);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);

    restoreButton = new QPushButton("還原", this);
    restoreButton->setObjectName("restoreButton");
    purgeButton = new QPushButton("永久刪除", this);
    purgeButton->setObjectName("purgeButton");
    closeButton = new QPushButton("關閉", this);
    closeButton->setObjectName("closeButton");
    connect(restoreButton, &QPushButton::clicked, this, [this] { restoreButtonClick(); });
    connect(purgeButton, &QPushButton::clicked, this, [this] { purgeButtonClick(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { closeButtonClick(); });
    connect(grid, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(restoreButton);
    buttons->addWidget(purgeButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);
    load();
}

void TRecycleBinForm::load() {
    // The grid is cleared before the reply is checked, so after a refusal or a lost link no rows
    // from an earlier load remain.
    const wire::DeletedCustomersReply reply = wire::queryDeletedCustomers(channel_);
    grid->clearToTitle();
    if (!reply.ok) {
        message->setText("無法讀取資源回收筒 (沒有員工權限, 或與伺服器的連線中斷).");
        selectionChanged();
        return;
    }
    for (const wire::DeletedCustomerRow& d : reply.rows) {
        const int r = grid->appendRow();
        // A number that another customer now uses gets " (已被使用)" appended, which warns the user
        // before a restore would run into the refusal.
        grid->setRowTexts(r, {QString::number(d.oid),
                              QDateTime::fromSecsSinceEpoch(d.deleted).toString("yyyy/MM/dd HH:mm"),
                              qt(d.deletedBy), qt(d.number) + (d.numberTaken ? " (已被使用)" : ""),
                              qt(d.name), QString::number(d.pictures), QString::number(d.events)});
    }
    message->setText(reply.rows.empty()
                         ? QString("資源回收筒是空的.")
                         : QString("資源回收筒中有 %1 個已刪除的客戶.").arg(reply.rows.size()));
    // Selects the first data row, or row 0 (the title) when the bin is empty. `selectionChanged()`
    // is then called directly so that the buttons match this result.
    grid->selectGridRow(grid->hasData() ? 1 : 0);
    selectionChanged();
}

void TRecycleBinForm::selectionChanged() {
    const bool any = grid->topSelectedRow() > 0;
    restoreButton->setEnabled(any);
    purgeButton->setEnabled(any);
}

void TRecycleBinForm::restoreButtonClick() {
    const int row = grid->topSelectedRow();
    if (row <= 0) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    // A cell that does not parse as a number gives oid 0.
    const wire::Oid oid = grid->cells(colOid, row).toInt();
    const QString name = grid->cells(colName, row);
    // The first attempt asks to keep the old number. Only `kStatusRefused` leads to the question
    // and a second attempt that accepts a new number; for example, if number A100 was reused, the
    // customer comes back under whatever id kestd returns in `r.id`.
    wire::RestoreReply r = wire::restoreDeletedCustomer(channel_, oid, false);
    if (r.status == wire::kStatusRefused) {
        if (!confirmYesNo("客戶編號已被其他客戶使用. 以新的客戶編號還原 '" + name + "' 嗎?",
                          this)) {
            return;
        }
        r = wire::restoreDeletedCustomer(channel_, oid, true);
    }
    // Any failure, including a failed second attempt, reloads the list, because the bin may have
    // changed on the server.
    if (r.status != wire::kStatusOk) {
        showWarning("無法還原 '" + name + "'.", this);
        load();
        return;
    }
    restored_ = true;
    showWarning("已還原 '" + name + "', 客戶編號 " + qt(r.id) + ".", this);
    load();
}

void TRecycleBinForm::purgeButtonClick() {
    const int row = grid->topSelectedRow();
    if (row <= 0) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    const QString name = grid->cells(colName, row);
    if (!confirmYesNo("永久刪除客戶 '" + name + "' 和它的圖案及事項嗎? 永久刪除後不能還原.",
                      this)) {
        return;
    }
    // The list is reloaded whether or not the purge succeeded.
    if (wire::purgeDeletedCustomer(channel_, grid->cells(colOid, row).toInt()) != wire::kStatusOk) {
        showWarning("無法永久刪除 '" + name + "'.", this);
    }
    load();
}

void TRecycleBinForm::closeButtonClick() {
    // The dialog closes with Cancel even after a restore; the caller reads `restoredAny()` rather
    // than the result code.
    done(kest::mrCancel);
}
