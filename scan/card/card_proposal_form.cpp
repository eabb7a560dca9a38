// The card proposal window and its worker. See card_proposal_form.h.
#include "card_proposal_form.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "card_ocr.h"
#include "ui/big5_validator.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"

using kest::qt;

// Only the five fields a proposal carries count here; the person, mobile, e-mail and other extra
// rows reach it only as lines in notes.
bool CardProposal::empty() const {
    return name.isEmpty() && tel.isEmpty() && fax.isEmpty() && address.isEmpty() && notes.isEmpty();
}

// Runs on a QtConcurrent worker thread. It returns either an error text, a cancelled flag, or the
// extracted fields. `cancel` may be null, in which case the reading is never marked cancelled.
CardReading recogniseCard(const QImage& picture, const std::atomic<bool>* cancel) {
    CardReading reading;
    // The models take a moment to load; one recogniser per worker thread, kept.
    thread_local std::unique_ptr<card::Recogniser> recogniser;
    if (!recogniser) {
        recogniser = std::make_unique<card::Recogniser>();
    }
    // A recogniser that failed to load is dropped after its error is copied, so the next call on
    // this thread builds a new one and tries again instead of reusing the failed one.
    if (!recogniser->ready()) {
        reading.error = QString::fromStdString(recogniser->error());
        recogniser.reset();
        return reading;
    }
    // RGB888 gives three bytes per pixel, which matches the channel count of 3 passed below. The
    // stride comes from bytesPerLine because Qt may pad rows. The card::Image only points into
    // `rgb`'s bits, so `rgb` has to stay alive until recognise returns.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // A metre is 0.0254 inches' worth of dots apart, so 11811 dots per metre gives
    // qRound(299.9994) = 300. An unset density, or one under 100 dpi, falls back to 300.
    const int dpi = rgb.dotsPerMeterX() > 0 ? qRound(rgb.dotsPerMeterX() * 0.0254) : 300;
    const card::Image image{
        rgb.constBits(),       rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()),
        dpi >= 100 ? dpi : 300};
    const std::vector<card::Line> lines = recogniser->recognise(image, cancel);
    // The flag is read after recognise returns, so if a cancel arrives mid-run, the lines that
    // were read are thrown away rather than turned into fields.
    reading.cancelled = cancel != nullptr && cancel->load();
    if (!reading.cancelled) {
        reading.fields = card::extractFields(lines);
    }
    return reading;
}

// `cancel_` is shared because the worker lambda keeps its own copy of the pointer, so the flag it
// reads stays valid for the whole task.
TCardProposalForm::TCardProposalForm(const QImage& picture, QWidget* parent)
    : QDialog(parent),
      image_(picture),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      watcher_(new QFutureWatcher<CardReading>(this)) {
    setObjectName("TCardProposalForm");
    setWindowTitle("辨識名片");
    setModal(true);

    this->picture = new QLabel(this);
    this->picture->setObjectName("picture");
    this->picture->setMinimumSize(420, 260);
    this->picture->setAlignment(Qt::AlignCenter);
    // With a null image the label stays blank; start() then reports that there is nothing to
    // recognise.
    if (!image_.isNull()) {
        this->picture->setPixmap(QPixmap::fromImage(
            image_.scaled(420, 420, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel("採用", this), 0, 0);
    fields->addWidget(new QLabel("辨識結果 (可修改)", this), 0, 1);
    fields->addWidget(new QLabel("信心", this), 0, 2);
    int at = 1;
    // Each call fills grid row `at` and moves it down one, so the order of the calls below is the
    // on-screen order. Row 0 holds the headers.
    auto row = [this, fields, &at](const char* caption, const char* objectName) {
        Row r;
        r.take = new QCheckBox(caption, this);
        r.take->setObjectName(QString(objectName) + "Take");
        r.text = new kest::LineEdit(this);
        r.text->setObjectName(objectName);
        r.text->setMinimumWidth(280);
        r.confidence = new QLabel(this);
        r.confidence->setMinimumWidth(48);
        fields->addWidget(r.take, at, 0);
        fields->addWidget(r.text, at, 1);
        fields->addWidget(r.confidence, at, 2);
        ++at;
        return r;
    };
    nameRow = row("客戶名稱", "name");
    telRow = row("聯絡電話", "tel");
    faxRow = row("傳真", "fax");
    addressRow = row("地址", "address");
    personRow = row("聯絡人", "person");
    mobileRow = row("手機", "mobile");
    emailRow = row("E-mail", "email");
    webRow = row("網址", "web");
    taxIdRow = row("統一編號", "taxId");
    tollFreeRow = row("免付費電話", "tollFree");

    status = new QLabel(this);
    status->setObjectName("status");
    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setRange(0, 0);  // busy: the recogniser gives no steps
    progress->setVisible(false);

    takeAllButton = new QPushButton("全部採用", this);
    takeAllButton->setObjectName("takeAllButton");
    takeCheckedButton = new QPushButton("採用勾選", this);
    takeCheckedButton->setObjectName("takeCheckedButton");
    cancelButton = new QPushButton("取消", this);
    cancelButton->setObjectName("cancelButton");
    connect(takeAllButton, &QPushButton::clicked, this, [this] { takeAllClick(); });
    connect(takeCheckedButton, &QPushButton::clicked, this, [this] { takeCheckedClick(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelClick(); });
    // The watcher is owned by the dialog, and finishRecognition is called here once the worker's
    // result is available.
    connect(watcher_, &QFutureWatcher<CardReading>::finished, this,
            [this] { finishRecognition(); });

    auto* side = new QVBoxLayout;
    side->addLayout(fields);
    side->addWidget(status);
    side->addWidget(progress);
    side->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(this->picture);
    body->addLayout(side, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(takeAllButton);
    buttons->addWidget(takeCheckedButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addLayout(buttons);
    installBig5Guard(this);
    // Starting from empty fields clears every row and unchecks every box. It also disables both
    // take buttons until a result with some text arrives.
    showFields(card::Fields{});
}

// Raising the flag lets a running recognition stop early. The wait then makes sure no worker task
// is still running when the watcher and dialog are destroyed.
TCardProposalForm::~TCardProposalForm() {
    cancel_->store(true);
    watcher_->waitForFinished();
}

// Recognition begins at the first show rather than in the constructor. `started_` keeps later
// shows from starting it again.
void TCardProposalForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        start();
    }
}

// This runs at most once. With a null image it only sets the status, so the take buttons stay as
// showFields left them: disabled.
void TCardProposalForm::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (image_.isNull()) {
        status->setText("沒有圖案可以辨識.");
        return;
    }
    status->setText("辨識中...");
    progress->setVisible(true);
    takeAllButton->setEnabled(false);
    takeCheckedButton->setEnabled(false);
    // The lambda gets copies of the image and the flag pointer, so the worker thread never reads
    // this dialog's members.
    const QImage image = image_;
    const std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    watcher_->setFuture(
        QtConcurrent::run([image, cancel] { return recogniseCard(image, cancel.get()); }));
}

bool TCardProposalForm::busy() const {
    return watcher_->isRunning();
}

// A cancel is checked before an error, so a cancelled run shows no error dialog. An empty result
// is still passed to showFields, which clears the rows, before the warning.
void TCardProposalForm::finishRecognition() {
    progress->setVisible(false);
    const CardReading reading = watcher_->result();
    if (reading.cancelled) {
        status->setText("已取消辨識.");
        return;
    }
    if (!reading.error.isEmpty()) {
        status->setText(reading.error);
        showWarning(reading.error, this);
        return;
    }
    showFields(reading.fields);
    if (reading.fields.empty()) {
        status->setText("這張圖沒有辨識出客戶資料.");
        showWarning("這張圖沒有辨識出客戶資料.", this);
    }
}

// The title is appended to the person's name with a space, for example "王大明" and "經理" give "王大明
// 經理"; a title alone shows by itself. The person's confidence is used when a person was found,
// otherwise the title's.
void TCardProposalForm::showFields(const card::Fields& f) {
    fields_ = f;
    std::string person = f.person.text;
    if (f.title.found()) {
        person += (person.empty() ? "" : " ") + f.title.text;
    }
    const float personConfidence = f.person.found() ? f.person.confidence : f.title.confidence;
    const struct {
        Row* row;
        std::string text;
        float confidence;
    } rows[] = {{&nameRow, f.name.text, f.name.confidence},
                {&telRow, f.tel.text, f.tel.confidence},
                {&faxRow, f.fax.text, f.fax.confidence},
                {&addressRow, f.address.text, f.address.confidence},
                {&personRow, person, personConfidence},
                {&mobileRow, f.mobile.text, f.mobile.confidence},
                {&emailRow, f.email.text, f.email.confidence},
                {&webRow, f.web.text, f.web.confidence},
                {&taxIdRow, f.taxId.text, f.taxId.confidence},
                {&tollFreeRow, f.tollFree.text, f.tollFree.confidence}};
    int found = 0;
    for (const auto& r : rows) {
        r.row->text->setText(qt(r.text));
        r.row->text->setCursorPosition(0);  // a long address shows its start, not its end
        // Only rows with text start checked and show a confidence. For example, 87.6 is shown as
        // "88%". `found` counts those rows.
        r.row->take->setChecked(!r.text.empty());
        r.row->confidence->setText(r.text.empty() ? QString()
                                                  : QString::number(qRound(r.confidence)) + "%");
        found += r.text.empty() ? 0 : 1;
    }
    const bool any = found > 0;
    takeAllButton->setEnabled(any);
    takeCheckedButton->setEnabled(any);
    // When nothing was found the status is left alone here; finishRecognition writes its own
    // message.
    if (any) {
        status->setText("辨識出 " + QString::number(found) + " 項資料, 請核對後採用.");
    }
}

// The values come from the edit boxes, trimmed, not from `fields_`, so the user's corrections are
// kept. With `onlyChecked` set, unchecked rows give empty strings. The six extra rows become
// labelled lines in notes in a fixed order, and empty ones are skipped.
CardProposal TCardProposalForm::collect(bool onlyChecked) const {
    auto value = [onlyChecked](const Row& r) {
        const QString text = r.text->text().trimmed();
        return (!onlyChecked || r.take->isChecked()) ? text : QString();
    };
    CardProposal p;
    p.name = value(nameRow);
    p.tel = value(telRow);
    p.fax = value(faxRow);
    p.address = value(addressRow);
    QStringList notes;
    if (const QString v = value(personRow); !v.isEmpty()) {
        notes << "聯絡人: " + v;
    }
    if (const QString v = value(mobileRow); !v.isEmpty()) {
        notes << "手機: " + v;
    }
    if (const QString v = value(emailRow); !v.isEmpty()) {
        notes << "E-mail: " + v;
    }
    if (const QString v = value(webRow); !v.isEmpty()) {
        notes << "網址: " + v;
    }
    if (const QString v = value(taxIdRow); !v.isEmpty()) {
        notes << "統一編號: " + v;
    }
    if (const QString v = value(tollFreeRow); !v.isEmpty()) {
        notes << "免付費電話: " + v;
    }
    p.notes = notes.join("\n");
    return p;
}

// Take-all ignores the check boxes and keeps every non-empty row.
void TCardProposalForm::takeAllClick() {
    taken_ = collect(false);
    done(kest::mrOk);
}

void TCardProposalForm::takeCheckedClick() {
    taken_ = collect(true);
    done(kest::mrOk);
}

// Setting the flag makes a running worker's result come back marked cancelled. Clearing `taken_`
// leaves the caller with an empty proposal.
void TCardProposalForm::cancelClick() {
    cancel_->store(true);
    taken_ = CardProposal{};
    done(kest::mrCancel);
}
