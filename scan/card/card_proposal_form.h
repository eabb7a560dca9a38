// TCardProposalForm ("辨識名片"): reads a business card's picture and proposes the customer's
// fields beside it. Recognition runs in a worker thread with a busy indication and 取消; each
// proposed field shows the recognised text (which the user may correct) and its confidence,
// ticked when found. 全部採用 takes every found field, 採用勾選 the ticked ones; nothing is taken
// otherwise. The caller applies what was taken to its own fields; nothing is saved here.
// Invariant: taken() is empty until the user closed the form with one of the two take buttons.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <atomic>
#include <memory>

#include "card_fields.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kest {
class LineEdit;
}

// What the user took from a card, in the customer's terms; an empty text was not taken.
struct CardProposal {
    QString name;     // 客戶名稱
    QString tel;      // 聯絡電話
    QString fax;      // 傳真
    QString address;  // 地址
    QString notes;    // 備註: contact person and title, mobile, e-mail, web, tax number and
                      // toll-free number, one per line
    bool empty() const;
};

// What recognising one picture gave: the fields, or why there are none.
struct CardReading {
    card::Fields fields;
    QString error;  // the recogniser could not start (its models are missing)
    bool cancelled = false;
};

// Recognises `picture` and sorts the lines into fields; what the worker thread runs.
CardReading recogniseCard(const QImage& picture, const std::atomic<bool>* cancel);

class TCardProposalForm : public QDialog {
    Q_OBJECT

  public:
    explicit TCardProposalForm(const QImage& picture, QWidget* parent = nullptr);
    ~TCardProposalForm() override;

    // Starts recognising the picture (called when the form is shown; tests call it).
    void start();
    bool busy() const;
    // Puts recognised fields into the form, as the worker's result does.
    void showFields(const card::Fields& fields);
    const card::Fields& fields() const { return fields_; }

    void takeAllClick();      // 全部採用
    void takeCheckedClick();  // 採用勾選
    void cancelClick();       // 取消: stops a recognition that runs, takes nothing
    const CardProposal& taken() const { return taken_; }

    // One row per proposed field.
    struct Row {
        QCheckBox* take;
        kest::LineEdit* text;
        QLabel* confidence;
    };
    Row nameRow, telRow, faxRow, addressRow, personRow, mobileRow, emailRow, webRow, taxIdRow,
        tollFreeRow;
    QLabel* picture;
    QLabel* status;  // "辨識中..." / what was found / that nothing was
    QProgressBar* progress;
    QPushButton* takeAllButton;
    QPushButton* takeCheckedButton;
    QPushButton* cancelButton;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    CardProposal collect(bool onlyChecked) const;
    void finishRecognition();

    QImage image_;
    card::Fields fields_;
    CardProposal taken_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    QFutureWatcher<CardReading>* watcher_;
    bool started_ = false;
};
