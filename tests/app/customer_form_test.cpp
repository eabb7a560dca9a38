// The customer editor against a real kestd, opened the way the main window opens it (F2 for a
// new customer, F3 for the selected one): the save checks and the trimmed number, the editor
// shown again after a refused insert, the expiry box, pictures added, viewed and deleted with
// the version they raise, a stale save, the fields without permission bit 2, and bad pictures.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/customer_form.h"
#include "app/duplicate_form.h"
#include "client_test_support.h"
#include "editor_test_support.h"
#include "link/requests.h"
#include "scan/image_scan_form.h"
#include "scan/jpeg_codec.h"
#include "scan/picture.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/date_pickers.h"
#include "ui/line_edit.h"
#include "ui/string_grid.h"

using clienttest::EditorServer;
using clienttest::Forms;
using clienttest::LoggedInClient;
using clienttest::ServerLink;
using clienttest::TestFolder;
using kest::DialogScript;
using kest::testkit::KestdServer;

namespace {

QImage sample(int w, int h) {
    // A single flat colour, which compresses to a small JPEG.
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(30, 120, 200));
    return img;
}

// A picture that compresses badly: every pixel differs from its neighbours.
QImage noise(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    // A fixed seed gives the same noise on every run, so the size checks that depend on it are
    // repeatable.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int i = 0; i < w * 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Each byte takes the high byte of the new generator state, and every channel of every
            // pixel gets its own value.
            p[i] = uchar(seed >> 24);
        }
    }
    return img;
}

// The picture window as a user who opened a picture and named it.
int addPicture(TImageScanForm& scan, const QString& name, const QImage& img) {
    // The save action is enabled by hand, the way it is after a user opens a picture, and the
    // dialog's result after saving is returned to the modal handler.
    scan.setPicture(img);
    scan.saveAction->setEnabled(true);
    scan.name->setText(name);
    scan.saveActionExecute();
    return scan.result();
}

// ---------------------------------------------------------------- new customers

TEST_F(EditorServer, NewCustomerIsSavedTrimmedInUpperCaseWithNotesUpTo65535Bytes) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    DialogScript dialogs;
    // Runs inside the editor opened by insertActionExecute. It walks through the refusals in
    // order, category, picture before save and notes too long, and only then saves for real.
    forms.editor = [&](TCustomerForm& e) {
        EXPECT_EQ(e.customerOid, 0);
        EXPECT_EQ(e.followEmployee->currentText(), "未設定");
        EXPECT_EQ(e.category->currentIndex(), -1);  // "所有" selected in the main window
        e.saveActionExecute();
        EXPECT_EQ(dialogs.warnings().value(0), "請選擇類別.");
        e.category->setCurrentIndex(0);
        e.addButtonClick();  // not on the server yet
        EXPECT_EQ(dialogs.warnings().value(1), "必須先儲存建立客戶資料, 才能加圖案.");
        // Spaces around the number and lower case are typed on purpose: the grid and server must
        // show "AB12".
        kest::testkit::typeText(e.id, " ab12 ");
        e.name->setText("  新客戶  ");
        // 65536 one-byte characters is one over the limit. The save is refused and result() stays
        // 0, then 65535 goes through.
        e.info->setPlainText(QString(65536, 'n'));
        e.saveActionExecute();
        EXPECT_EQ(dialogs.warnings().value(2), "客戶資料太長.");
        EXPECT_EQ(e.result(), 0);
        e.info->setPlainText(QString(65535, 'n'));
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    // The three warnings are the missing category, the picture before saving and the notes that
    // are too long.
    EXPECT_EQ(dialogs.warnings().size(), 3);
    EXPECT_EQ(forms.editorsShown, 1);

    // The new customer is expected in grid row 1, with its oid in column 0, which is used to read
    // it back from the server.
    const QStringList row = form().grid->rowTexts(1);
    ASSERT_EQ(row.size(), 10);
    EXPECT_EQ(row[2], "AB12");
    EXPECT_EQ(row[3], "新客戶");
    EXPECT_EQ(row[9], "NA");
    const wire::Customer saved = onServer(row[0].toInt());
    EXPECT_EQ(saved.id, "AB12");
    EXPECT_EQ(saved.name, "新客戶");
    EXPECT_EQ(saved.info.size(), 65535u);
    EXPECT_EQ(saved.updateEmployee, form().login.employeeOid);
    // 0 is what "未設定" in the follow-employee box is saved as.
    EXPECT_EQ(saved.followEmployee, 0);
}

TEST_F(EditorServer, RefusedInsertShowsTheEditorAgainWithTheInput) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    DialogScript dialogs;
    QString secondName;
    forms.editor = [&](TCustomerForm& e) {
        // The second showing is the editor opened again after the failed insert. It records what
        // it still holds and cancels.
        if (forms.editorsShown == 2) {
            secondName = e.name->text();
            return int(kest::mrCancel);
        }
        e.category->setCurrentIndex(0);
        e.name->setText("不會加入");
        // The server is stopped from inside the modal editor so that the save, not the opening,
        // loses the link.
        server.stop();  // the insert cannot reach the server
        e.saveActionExecute();
        return e.result();
    };
    const int rows = form().grid->gridRowCount();
    kest::ModalHandlerScope scope(forms.handler());
    // The answer is queued before the action because the question comes up while
    // insertActionExecute is still running.
    dialogs.answerNo();  // do not reconnect now
    form().insertActionExecute();
    EXPECT_EQ(dialogs.questions(), QStringList{kSaveLinkLostQuestion});
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(forms.editorsShown, 2);
    EXPECT_EQ(secondName, "不會加入");
    // The refused insert must not leave a row behind.
    EXPECT_EQ(form().grid->gridRowCount(), rows);
}

// ---------------------------------------------------------------- existing customers

TEST_F(EditorServer, ExpiryZeroShowsUntickedAndTickingRevealsTheConstructionDate) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    wire::Customer c = onServer(rowOid(1));
    // The expiry is set to 0 through the second link before the editor opens, so the editor reads
    // the change from the server.
    c.expireDate = 0;
    ASSERT_EQ(wire::updateCustomer(other->channel, rowOid(1), c), wire::kStatusOk);
    Forms forms;
    forms.editor = [&](TCustomerForm& e) {
        EXPECT_EQ(e.customerOid, rowOid(1));
        EXPECT_EQ(e.name->text(), QString::fromStdString(c.name));
        EXPECT_FALSE(e.hasExpire->isChecked());
        EXPECT_TRUE(e.expireDate->isHidden());
        EXPECT_EQ(e.updateEmployee->text(), "ADMIN");
        e.hasExpire->click();
        EXPECT_FALSE(e.expireDate->isHidden());
        // Ticking the box fills in today's date.
        EXPECT_EQ(e.expireDate->date(), QDate::currentDate());
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    EXPECT_EQ(forms.editorsShown, 1);
}

TEST_F(EditorServer, TwoPicturesRaiseTheVersionSoTheSaveIsAccepted) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    // version is a uint8_t, so the expected values below are cast back to uint8_t. With before =
    // 255, two pictures give 1.
    const uint8_t before = onServer(oid).version;
    Forms forms;
    DialogScript dialogs;
    QImage viewed;
    QString viewedName;
    forms.picture = [&](TImageScanForm& scan) {
        // The window opened by editButtonClick shows a picture with its save button hidden. This
        // tells it apart from the window for adding one.
        if (scan.uSave->isHidden()) {  // view mode
            viewed = scan.picture();
            viewedName = scan.name->text();
            return int(kest::mrCancel);
        }
        // picturesShown already counts this window, so the first add is named 名片正面 and the second
        // 名片背面.
        return addPicture(scan, forms.picturesShown == 1 ? "名片正面" : "名片背面",
                          sample(300, 200));
    };
    forms.editor = [&](TCustomerForm& e) {
        e.addButtonClick();
        e.addButtonClick();
        EXPECT_EQ(e.grid->dataRowCount(), 2);
        // Column 2 holds the picture name and column 1 the date, and the most recent picture is in
        // row 1.
        EXPECT_EQ(e.grid->cells(2, 1), "名片背面");  // the newest on top
        EXPECT_EQ(e.grid->cells(1, 1), QDate::currentDate().toString("yyyy/MM/dd"));
        EXPECT_EQ(e.version, uint8_t(before + 2));
        // Row 2 is the older 名片正面, which is viewed. The yes is queued before row 1, 名片背面, is
        // deleted, since the delete asks first.
        e.grid->selectGridRow(2);
        e.editButtonClick();
        dialogs.answerYes();
        e.grid->selectGridRow(1);
        e.deleteButtonClick();
        EXPECT_EQ(e.grid->dataRowCount(), 1);
        EXPECT_EQ(e.version, uint8_t(before + 2));  // a delete leaves it
        e.name->setText("改過的名稱");
        // The save carries version before + 2, which the server must accept after the two inserts.
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty()) << dialogs.warnings().join(" ").toStdString();
    EXPECT_EQ(dialogs.questions(), QStringList{"刪除 名片背面 嗎?"});
    EXPECT_EQ(viewedName, "名片正面");
    EXPECT_EQ(viewed.size(), QSize(300, 200));
    EXPECT_EQ(form().grid->cells(3, 1), "改過的名稱");
    EXPECT_EQ(onServer(oid).name, "改過的名稱");
    // Only the picture that was not deleted is left on the server.
    const wire::CustomerReply reply = wire::getCustomer(other->channel, oid);
    ASSERT_EQ(reply.pictures.size(), 1u);
    EXPECT_EQ(reply.pictures[0].name, "名片正面");
}

// kestd restarted while the editor is open: the save keeps the editor with what was typed,
// says the link is lost and offers to reconnect; after reconnecting the same input is saved.
TEST_F(EditorServer, ASaveAfterKestdRestartedKeepsTheInputAndSavesAfterReconnecting) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    Forms forms;
    DialogScript dialogs;
    dialogs.answerYes();  // reconnect
    QString shownAgain;
    forms.editor = [&](TCustomerForm& e) {
        // On the first showing, kestd is restarted behind the open editor, so the save that
        // follows goes to a new process that does not know this session.
        if (forms.editorsShown == 1) {
            e.info->setPlainText("打了很久的備註");
            server.stop();
            EXPECT_TRUE(server.start()) << qPrintable(server.error());
        } else {
            shownAgain = e.info->toPlainText();
        }
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    EXPECT_EQ(dialogs.questions(), QStringList{kSaveLinkLostQuestion});
    // "己成功連線" is the message after the reconnect, and it is the only warning.
    EXPECT_EQ(dialogs.warnings(), QStringList{"己成功連線"});
    EXPECT_EQ(forms.editorsShown, 2);
    EXPECT_EQ(shownAgain, "打了很久的備註");
    // The old second link belonged to the stopped process, so a new one is made before reading the
    // saved notes.
    other.emplace(server);  // the old link went with the old process
    ASSERT_TRUE(other->ok());
    EXPECT_EQ(onServer(oid).info, "打了很久的備註");
    // Column 7 of the main grid shows the notes.
    EXPECT_EQ(form().grid->cells(7, 1), "打了很久的備註");
}

TEST_F(EditorServer, AStaleSaveSaysSomeoneElseChangedIt) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    const QStringList rowBefore = form().grid->rowTexts(1);
    Forms forms;
    DialogScript dialogs;
    forms.editor = [&](TCustomerForm& e) {
        // Another user changes the telephone while the editor is open, so the version the editor
        // loaded is stale when it saves.
        wire::Customer changed = onServer(oid);
        changed.tel = "22223333";
        EXPECT_EQ(wire::updateCustomer(other->channel, oid, changed), wire::kStatusOk);
        e.name->setText("晚了一步");
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    // Two warnings follow the stale save: the one saying another user changed the record and a
    // general refusal.
    EXPECT_EQ(dialogs.warnings(),
              QStringList({"這記錄已有其他使用者更改了, 不能更改.", "不能更改."}));
    // The row keeps its old texts, and the other user's change stays on the server.
    EXPECT_EQ(form().grid->rowTexts(1), rowBefore);
    EXPECT_EQ(onServer(oid).tel, "22223333");
}

TEST_F(EditorServer, WithoutBit2TheDataFieldsAndPictureDeleteAreDisabled) {
    wire::Employee clerk;
    clerk.id = "VIEWER";
    clerk.name = "只看員工";
    clerk.password = "PW";
    // The permission has login and all-customers but not bit 2. The employee is added through the
    // ADMIN link before logging in as it.
    clerk.permission = wire::kPermLogin | wire::kPermAllCustomers;
    ASSERT_GE(wire::insertEmployee(other->channel, clerk), 0);
    ASSERT_NO_FATAL_FAILURE(openAs("VIEWER", "PW"));
    Forms forms;
    forms.editor = [&](TCustomerForm& e) {
        // These are the customer's own data fields and the picture delete, which bit 2 governs.
        for (QWidget* w : std::initializer_list<QWidget*>{e.category, e.id, e.name, e.email, e.tel,
                                                          e.fax, e.info, e.deleteButton}) {
            EXPECT_FALSE(w->isEnabled()) << qPrintable(w->objectName());
        }
        // The employee, follow-up and expiry controls, picture add and view, and the save and
        // cancel buttons stay usable.
        for (QWidget* w :
             std::initializer_list<QWidget*>{e.employee, e.followEmployee, e.hasExpire, e.addButton,
                                             e.editButton, e.uSave, e.uCancel}) {
            EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
        }
        EXPECT_TRUE(e.saveAction->isEnabled());
        EXPECT_TRUE(e.printAction->isEnabled());  // printing changes nothing
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    EXPECT_EQ(forms.editorsShown, 1);
}

// ---------------------------------------------------------------- bad pictures

TEST_F(EditorServer, APictureTooLargeForTheServerIsRefusedBeforeSending) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    Forms forms;
    DialogScript dialogs;
    forms.picture = [&](TImageScanForm& scan) {
        // A second showing is the picture window opened again after the refusal.
        if (forms.picturesShown > 1) {
            return int(kest::mrCancel);  // shown again after the refusal: the user gives up
        }
        return addPicture(scan, "太大", noise(100, 100));
    };
    uint8_t version = 0;
    forms.editor = [&](TCustomerForm& e) {
        // 2048 bytes is shown to the user as 2 KB. A 100×100 noise image is 30000 raw RGB bytes,
        // and its JPEG is expected to stay above that limit.
        e.maxPictureBytes = 2048;
        version = e.version;
        e.addButtonClick();
        EXPECT_EQ(e.grid->dataRowCount(), 0);
        // The refused picture adds no row and leaves the version unchanged.
        EXPECT_EQ(e.version, version);
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    EXPECT_EQ(forms.picturesShown, 2);
    ASSERT_EQ(dialogs.warnings().size(), 1);
    EXPECT_TRUE(dialogs.warnings()[0].startsWith("圖案太大 ("))
        << dialogs.warnings()[0].toStdString();
    EXPECT_TRUE(dialogs.warnings()[0].contains("伺服器最多接受 2 KB"));
    // Nothing reached the server, because the refusal happens before sending.
    EXPECT_TRUE(wire::getCustomer(other->channel, oid).pictures.empty());
}

TEST_F(EditorServer, BrokenStoredPicturesAreReportedNotShown) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    std::vector<uint8_t> jpeg;
    std::string error;
    ASSERT_TRUE(kest::scan::encodeJpeg(kest::scan::RgbImage(64, 64), jpeg, error));
    // The first half of a valid 64×64 JPEG.
    const std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    // Starts like a JPEG (the server checks that much) and goes on with nonsense.
    std::vector<uint8_t> garbage(300, 0x42);
    garbage[0] = 0xFF;
    garbage[1] = 0xD8;
    // Each insert passes the current version and then counts it up. From version v, the three
    // inserts send v, v+1 and v+2.
    uint8_t version = onServer(oid).version;
    wire::CustomerImage image;
    image.customer = oid;
    for (const auto& [name, bytes] :
         {std::pair{"半張", truncated}, std::pair{"亂碼", garbage}, std::pair{"已刪除", jpeg}}) {
        image.name = name;
        ASSERT_GE(wire::insertCustomerImage(other->channel, version++, image, bytes), 0);
    }
    Forms forms;
    DialogScript dialogs;
    QStringList names;
    forms.editor = [&](TCustomerForm& e) {
        EXPECT_EQ(e.grid->dataRowCount(), 3);
        for (int row = 1; row <= 3; ++row) {
            names << e.grid->cells(2, row);
            // The delete goes through the other link after the editor has listed the row, so
            // viewing it finds nothing on the server. Column 0 holds the picture's oid.
            if (e.grid->cells(2, row) == "已刪除") {  // another user deletes it meanwhile
                EXPECT_EQ(wire::deleteCustomerImage(other->channel, e.grid->cells(0, row).toInt()),
                          wire::kStatusOk);
            }
            e.grid->selectGridRow(row);
            e.editButtonClick();
        }
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    // None of the three opens a picture window: each view ends in a warning.
    EXPECT_EQ(forms.picturesShown, 0);
    ASSERT_EQ(dialogs.warnings().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString& w = dialogs.warnings()[i];
        // Rows are viewed in order, so names.value(i) pairs each warning with the picture that
        // caused it.
        if (names.value(i) == "已刪除") {
            EXPECT_EQ(w, "無法讀取圖案.");
        } else {
            EXPECT_EQ(w, "圖案資料已損壞, 無法顯示.");  // the decoder's words go to the log
        }
    }
}

}  // namespace

namespace {

// Another window (the reports) opens a customer by oid for reading only.
TEST_F(EditorServer, OpenedReadOnlyByOidShowsTheCustomerAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid oid = rowOid(1);
    const wire::Customer before = onServer(oid);
    // The context is filled from the second link the way the reports window would fill it.
    // employees and employeeOids are parallel lists, indexed alike.
    CustomerEditorContext ctx;
    ctx.channel = &other->channel;
    for (const std::string& c : wire::queryCustomerCategories(other->channel)) {
        ctx.categories << QString::fromStdString(c);
    }
    for (const wire::EmployeeRow& e : wire::queryEmployees(other->channel)) {
        ctx.employees << QString::fromStdString(e.name);
        ctx.employeeOids.push_back(QString::fromStdString(e.oid).toInt());
    }
    ctx.readOnly = true;
    Forms forms;
    forms.editor = [&](TCustomerForm& e) {
        EXPECT_EQ(e.name->text(), QString::fromStdString(before.name));
        EXPECT_EQ(e.category->currentIndex(), before.category);
        // The employee box index is looked up in employeeOids to compare oids instead of names.
        EXPECT_EQ(ctx.employeeOids.at(size_t(e.employee->currentIndex())), before.employee);
        EXPECT_FALSE(e.saveAction->isEnabled());
        EXPECT_FALSE(e.addButton->isEnabled());
        EXPECT_FALSE(e.deleteButton->isEnabled());
        EXPECT_TRUE(e.editButton->isEnabled());
        e.name->setText("不該儲存");
        e.saveActionExecute();  // F4 does nothing
        EXPECT_EQ(e.result(), 0);
        return int(kest::mrOk);
    };
    kest::ModalHandlerScope scope(forms.handler());
    DialogScript dialogs;
    // No parent window is passed, and the editor reads and writes only through ctx.channel.
    const CustomerEditorResult result = openCustomerEditor(nullptr, ctx, oid);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(forms.editorsShown, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // Comparing the whole record shows that nothing was written, not even the update employee.
    EXPECT_EQ(onServer(oid), before);
}

}  // namespace

namespace {

TEST_F(EditorServer, ARefusedPictureSaysSoAndShowsThePictureWindowAgain) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    DialogScript dialogs;
    QString nameShownAgain;
    forms.picture = [&](TImageScanForm& scan) {
        if (forms.picturesShown > 1) {
            nameShownAgain = scan.name->text();
            return int(kest::mrCancel);
        }
        // The server is stopped from inside the picture window, so the insert fails while the
        // editor waits for it.
        server.stop();  // the Insert cannot reach the server
        return addPicture(scan, "第二頁", sample(50, 50));
    };
    forms.editor = [&](TCustomerForm& e) {
        const uint8_t version = e.version;
        e.addButtonClick();
        EXPECT_EQ(e.grid->dataRowCount(), 0);
        EXPECT_EQ(e.version, version);
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    // One warning is shown, then the picture window opens again still holding the typed name.
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法加入."});
    EXPECT_EQ(forms.picturesShown, 2);
    EXPECT_EQ(nameShownAgain, "第二頁");
}

}  // namespace

namespace {

// The keyboard path: F2 in the main window, Enter moving on in the editor, F4 saving.
TEST_F(EditorServer, F2OpensTheEditorWhereEnterMovesOnAndF4Saves) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    // The main window must be active for the F2 key click below to reach it.
    ASSERT_TRUE(kest::testkit::showActive(form()));
    QString afterEnter;  // the editor's focus after Enter in `id`
    kest::ModalHandlerScope scope(kest::testkit::playUser([&](QDialog& d) {
        // dynamic_cast on a reference throws if the dialog is not the customer editor, which fails
        // the test loudly.
        auto& e = dynamic_cast<TCustomerForm&>(d);
        e.category->setCurrentIndex(0);
        e.id->setFocus();
        kest::testkit::typeText(e.id, "k9");
        QTest::keyClick(e.id, Qt::Key_Return);
        // The name of the widget that has focus after Enter is kept, and "(none)" is recorded when
        // nothing has focus.
        afterEnter = e.focusWidget() ? e.focusWidget()->objectName() : "(none)";
        kest::testkit::typeText(e.name, "鍵盤客戶");
        QTest::keyClick(&e, Qt::Key_F4);
    }));
    DialogScript dialogs;
    // F2 opens the editor modally, and the handler above plays the user's keys inside it before
    // this returns.
    QTest::keyClick(&form(), Qt::Key_F2);
    EXPECT_EQ(afterEnter, "name");
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // "k9" was typed in lower case and is listed in upper case.
    EXPECT_EQ(form().grid->cells(2, 1), "K9");
    EXPECT_EQ(form().grid->cells(3, 1), "鍵盤客戶");
}

}  // namespace

// ---------------------------------------------------------------- business cards

namespace {

card::Fields cardFields() {
    card::Fields f;
    // Each field pairs its text with a number that the proposal form is given along with it.
    f.name = {"永盛貿易股份有限公司", 93};
    f.tel = {"02-2345-6789", 88};
    f.fax = {"02-2345-6790", 87};
    f.address = {"台北市大安區忠孝東路四段100號5樓", 91};
    f.person = {"王大明", 80};
    f.mobile = {"0912-345-678", 90};
    return f;
}

TEST_F(EditorServer, ANewCustomerFromACardGetsTheTakenFieldsAndKeepsTheCard) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    DialogScript dialogs;
    forms.picture = [&](TImageScanForm& scan) {
        return addPicture(scan, "客戶名片", sample(400, 240));
    };
    forms.proposal = [&](TCardProposalForm& c) {
        c.showFields(cardFields());  // what the recogniser would have found
        // Fax is the only field left unticked before taking the ticked ones.
        c.faxRow.take->setChecked(false);
        c.takeCheckedClick();
        return c.result();
    };
    forms.editor = [&](TCustomerForm& e) {
        e.category->setCurrentIndex(0);
        e.info->setPlainText("老客戶介紹");
        e.recognizeButtonClick();
        EXPECT_EQ(e.name->text(), "永盛貿易股份有限公司");
        EXPECT_EQ(e.tel->text(), "02-2345-6789");
        EXPECT_EQ(e.fax->text(), "");  // not taken
        // The email field holds the address, as storeCompany below also uses it.
        EXPECT_EQ(e.email->text(), "台北市大安區忠孝東路四段100號5樓");
        EXPECT_EQ(e.email->cursorPosition(), 0);  // a long address shows its city
        // The person and mobile have no field of their own, so they go into the notes as lines
        // after the existing text.
        EXPECT_EQ(e.info->toPlainText(), "老客戶介紹\n聯絡人: 王大明\n手機: 0912-345-678");
        // The card picture is held until the customer exists, then saved with it.
        EXPECT_FALSE(e.pendingPicture.isNull());
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // The new customer is in row 1, and column 0 gives its oid.
    const wire::Oid oid = form().grid->cells(0, 1).toInt();
    const wire::CustomerReply saved = wire::getCustomer(other->channel, oid);
    ASSERT_EQ(saved.status, wire::kStatusOk);
    EXPECT_EQ(saved.customer.name, "永盛貿易股份有限公司");
    ASSERT_EQ(saved.pictures.size(), 1u);  // the card stays with the new customer
    EXPECT_EQ(saved.pictures[0].name, "客戶名片");
}

TEST_F(EditorServer, ReadingACardAgainReplacesWhatItAddedToTheNotes) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    forms.picture = [&](TImageScanForm& scan) { return addPicture(scan, "卡", sample(400, 240)); };
    int readings = 0;
    forms.proposal = [&](TCardProposalForm& c) {
        c.showFields(cardFields());
        // Only the second reading is corrected, so the notes show which reading was kept.
        if (++readings == 2) {
            c.personRow.text->setText("王大名");  // the user corrects the second reading
        }
        c.takeAllClick();
        return c.result();
    };
    forms.editor = [&](TCustomerForm& e) {
        e.info->setPlainText("老客戶介紹");
        e.recognizeButtonClick();
        e.recognizeButtonClick();
        // The second reading replaced what the first one added instead of appending to it.
        EXPECT_EQ(e.info->toPlainText(), "老客戶介紹\n聯絡人: 王大名\n手機: 0912-345-678");
        e.recognizeButtonClick();  // a third reading replaces the second one
        EXPECT_EQ(e.info->toPlainText(), "老客戶介紹\n聯絡人: 王大明\n手機: 0912-345-678");
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    EXPECT_EQ(readings, 3);
}

TEST_F(EditorServer, CancellingTheProposalChangesNoField) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    Forms forms;
    forms.picture = [&](TImageScanForm& scan) { return addPicture(scan, "卡", sample(400, 240)); };
    forms.proposal = [&](TCardProposalForm& c) {
        c.showFields(cardFields());
        // Cancelling the proposal takes none of the fields shown.
        c.cancelClick();
        return c.result();
    };
    forms.editor = [&](TCustomerForm& e) {
        e.name->setText("原來的名稱");
        e.recognizeButtonClick();
        EXPECT_EQ(e.name->text(), "原來的名稱");
        EXPECT_EQ(e.tel->text(), "");
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    EXPECT_EQ(forms.editorsShown, 1);
}

// ---------------------------------------------------------------- likely duplicates

// A stored customer that a new entry of the same company matches by name and telephone.
wire::Oid storeCompany(WWWconnection& channel, const std::string& number) {
    wire::Customer c;
    c.id = number;
    c.name = "永盛貿易股份有限公司";
    c.tel = "02-2345-6789";
    c.email = "台北市大安區";  // the address
    // The insert reply's status is returned as the new customer's oid. Tests compare it with oids
    // shown in grids.
    const wire::InsertCustomerReply r = wire::insertCustomer(channel, c);
    EXPECT_GE(r.status, wire::kStatusOk);
    return r.status;
}

TEST_F(EditorServer, ANewEntryOfAStoredCompanyIsListedAndSavedOnlyWhenTheUserSaysSo) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid stored = storeCompany(other->channel, "YS01");
    Forms forms;
    DialogScript dialogs;
    forms.editor = [&](TCustomerForm& e) {
        if (forms.editorsShown == 1) {
            e.category->setCurrentIndex(0);
            // Spacing in the name and an international telephone format still have to match the
            // stored company.
            e.name->setText("永盛 貿易 有限公司");
            e.tel->setText("+886 2 2345 6789");
        } else {
            EXPECT_EQ(e.name->text(), "永盛 貿易 有限公司");  // back with what was typed
        }
        e.saveActionExecute();
        return e.result();
    };
    forms.duplicates = [&](TDuplicateForm& f) {
        EXPECT_EQ(f.windowTitle(), "可能重複的客戶");
        // Row 0 is the header, so 2 rows means a single match. The last column lists what matched.
        EXPECT_EQ(f.grid->gridRowCount(), 2);
        EXPECT_EQ(f.grid->rowTexts(1),
                  QStringList({QString::number(stored), "YS01", "永盛貿易股份有限公司",
                               "02-2345-6789", "", "台北市大安區", "", "名稱, 電話"}));
        EXPECT_TRUE(f.openButton->isEnabled());
        if (forms.duplicateFormsShown == 1) {
            f.cancelButtonClick();  // 返回修改
        } else {
            f.saveButtonClick();  // 仍要儲存
        }
        return f.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    EXPECT_EQ(forms.editorsShown, 2);
    EXPECT_EQ(forms.duplicateFormsShown, 2);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // The saved entry is the new row 1, not the stored customer.
    const wire::Oid added = rowOid(1);
    EXPECT_NE(added, stored);
    EXPECT_EQ(onServer(added).name, "永盛 貿易 有限公司");
}

// A change saved in the customer opened from the duplicate list shows in the main list at once.
TEST_F(EditorServer, SavingTheStoredCustomerFromTheDuplicateListRefreshesItsRow) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid stored = storeCompany(other->channel, "YS05");
    // A search refreshes the main list so the stored customer has a row. If the oid appears more
    // than once, the loop keeps the last row.
    form().searchButtonClick();
    int storedRow = 0;
    for (int r = 1; r < form().grid->gridRowCount(); ++r) {
        if (rowOid(r) == stored) {
            storedRow = r;
        }
    }
    ASSERT_GT(storedRow, 0);
    Forms forms;
    forms.editor = [&](TCustomerForm& e) {
        if (forms.editorsShown == 1) {
            e.category->setCurrentIndex(0);
            e.name->setText("新的名稱");
            // The fax is typed as the stored customer's telephone so that the fax field matches
            // it.
            e.fax->setText("(02)23456789");  // the stored one's telephone
        } else if (forms.editorsShown == 2) {
            e.email->setText("新北市板橋區");  // the stored customer, changed and saved
        } else {
            return int(kest::mrCancel);
        }
        e.saveActionExecute();
        return e.result();
    };
    forms.duplicates = [&](TDuplicateForm& f) {
        // Opening the match shows its editor. The change saved there must reach the main list row
        // found above.
        f.openButtonClick();
        return f.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    ASSERT_EQ(forms.editorsShown, 3);
    EXPECT_EQ(onServer(stored).email, "新北市板橋區");
    // Column 6 of the main grid shows the address.
    EXPECT_EQ(form().grid->cells(6, storedRow), "新北市板橋區");
}

TEST_F(EditorServer, OpeningTheStoredCustomerShowsItThenTheNewEntryAgain) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid stored = storeCompany(other->channel, "YS02");
    Forms forms;
    std::vector<wire::Oid> editorOids;
    forms.editor = [&](TCustomerForm& e) {
        editorOids.push_back(e.customerOid);
        if (forms.editorsShown == 1) {
            e.category->setCurrentIndex(0);
            e.name->setText("新的名稱");
            e.fax->setText("(02)23456789");  // the stored one's telephone
            e.saveActionExecute();
            return e.result();
        }
        if (forms.editorsShown == 2) {
            EXPECT_EQ(e.name->text(), "永盛貿易股份有限公司");
        } else {
            EXPECT_EQ(e.name->text(), "新的名稱");
        }
        return int(kest::mrCancel);
    };
    forms.duplicates = [&](TDuplicateForm& f) {
        // A match through the fax is labelled 傳真 in column 7.
        EXPECT_EQ(f.grid->cells(7, 1), "傳真");
        f.openButtonClick();
        EXPECT_EQ(f.chosenOid(), stored);
        return f.result();
    };
    const int rows = form().grid->gridRowCount();
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    // The editors shown are the new entry (oid 0), the stored customer, then the new entry again.
    EXPECT_EQ(editorOids, (std::vector<wire::Oid>{0, stored, 0}));
    EXPECT_EQ(form().grid->gridRowCount(), rows);  // nothing was added
}

TEST_F(EditorServer, AChangeIsCheckedOnlyWhenItTouchesNumberNameTelOrFax) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const wire::Oid stored = storeCompany(other->channel, "YS03");
    const wire::Oid oid = rowOid(1);
    ASSERT_NE(oid, stored);
    wire::Customer mine = onServer(oid);
    // The customer already shares the telephone before any edit. Step 1 changes only the address,
    // which must not trigger a check.
    mine.tel = "02 2345 6789";  // already shares the stored one's telephone
    ASSERT_EQ(wire::updateCustomer(other->channel, oid, mine), wire::kStatusOk);

    Forms forms;
    DialogScript dialogs;
    int step = 0;
    forms.editor = [&](TCustomerForm& e) {
        ++step;
        if (step == 1) {
            e.email->setText("新地址");  // the address field: no key changes
        } else if (step == 2) {
            e.name->setText("永盛貿易");  // the stored one's name key
        }
        e.saveActionExecute();
        return e.result();
    };
    forms.duplicates = [&](TDuplicateForm& f) {
        // The customer being changed is never its own duplicate.
        EXPECT_EQ(f.grid->gridRowCount(), 2);
        EXPECT_EQ(f.grid->cells(0, 1), QString::number(stored));
        EXPECT_EQ(f.grid->cells(7, 1), "名稱, 電話");
        if (forms.duplicateFormsShown == 1) {
            f.cancelButtonClick();
        } else {
            f.saveButtonClick();
        }
        return f.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().updateActionExecute();
    // Step 1 saved without a duplicate window.
    EXPECT_EQ(forms.duplicateFormsShown, 0);
    EXPECT_EQ(onServer(oid).email, "新地址");

    form().updateActionExecute();  // step 2: the name, back to the editor, step 3: save anyway
    EXPECT_EQ(step, 3);
    EXPECT_EQ(forms.duplicateFormsShown, 2);
    EXPECT_EQ(onServer(oid).name, "永盛貿易");
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

TEST_F(EditorServer, AnotherEmployeesCustomerIsNamedButCannotBeOpened) {
    // The stored customer is added through the ADMIN link. The clerk below has no all-customers
    // permission, so it is someone else's customer to the clerk.
    const wire::Oid stored = storeCompany(other->channel, "YS04");
    wire::Employee clerk;
    clerk.id = "CLERK";
    clerk.name = "小張";
    clerk.password = "PW";
    clerk.permission = wire::kPermLogin | wire::kPermInsertCustomer | wire::kPermChangeCustomer;
    ASSERT_GE(wire::insertEmployee(other->channel, clerk), 0);
    // The client is logged in again as the clerk, so the insert runs with the clerk's permissions.
    client.emplace(folder, server, "CLERK", "PW");
    ASSERT_TRUE(client->started());

    Forms forms;
    forms.editor = [&](TCustomerForm& e) {
        if (forms.editorsShown > 1) {
            return int(kest::mrCancel);
        }
        e.category->setCurrentIndex(0);
        e.name->setText("另一家");
        e.tel->setText("0223456789");
        e.saveActionExecute();
        return e.result();
    };
    forms.duplicates = [&](TDuplicateForm& f) {
        EXPECT_EQ(f.grid->rowTexts(1), QStringList({"0", "YS04", "永盛貿易股份有限公司",
                                                    "(其他員工的客戶)", "", "", "", "電話"}));
        EXPECT_FALSE(f.openButton->isEnabled());
        // The button is disabled, so the click leaves result() at 0.
        f.openButtonClick();  // does nothing
        EXPECT_EQ(f.result(), 0);
        f.cancelButtonClick();
        return f.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().insertActionExecute();
    EXPECT_EQ(forms.duplicateFormsShown, 1);
    // Cancelling the duplicate window returns to the editor, whose second showing cancels.
    EXPECT_EQ(forms.editorsShown, 2);
    EXPECT_NE(stored, 0);
}

}  // namespace

// ---------------------------------------------------------------- keys

// Enter in a control that does not move on to the next one presses no button: for a new
// customer 加入 would say "必須先儲存建立客戶資料, 才能加圖案.", for a saved one it would open
// the picture window.
TEST(EditorKeys, EnterOutsideTheMovingFieldsPressesNoButton) {
    // 0 is a new customer and 7 is an existing one, and each needs a different button to stay
    // unpressed.
    for (const wire::Oid oid : {0, 7}) {
        SCOPED_TRACE(oid);
        TCustomerForm e;
        e.customerOid = oid;
        // The combo boxes get items so they can hold focus and take keys as they do in use.
        e.employee->addItems({"甲", "乙"});
        e.followEmployee->addItems({"未設定", "甲"});
        // Ticking the box shows the expiry picker, so it can take focus.
        e.hasExpire->setChecked(true);
        Forms forms;
        kest::ModalHandlerScope scope(forms.handler());
        DialogScript dialogs;
        ASSERT_TRUE(kest::testkit::showActive(e));
        for (QWidget* w :
             {static_cast<QWidget*>(e.employee), static_cast<QWidget*>(e.followEmployee),
              static_cast<QWidget*>(e.expireDate), static_cast<QWidget*>(e.hasExpire),
              static_cast<QWidget*>(e.grid)}) {
            SCOPED_TRACE(w->metaObject()->className());
            w->setFocus();
            // Return and keypad Enter are both tried, since they arrive as different keys.
            QTest::keyClick(w, Qt::Key_Return);
            QTest::keyClick(w, Qt::Key_Enter);
            // No dialog of any kind may appear, whichever of the five widgets has focus.
            EXPECT_TRUE(dialogs.shown.empty()) << qPrintable(dialogs.warnings().join("|"));
            EXPECT_EQ(forms.picturesShown, 0);
            EXPECT_TRUE(e.isVisible());
        }
    }
}

// Tab leaves the picture grid and the notes for the next control, as in a form; Ctrl+Tab types
// a tab in the notes.
TEST(EditorKeys, TabLeavesTheGridAndTheNotes) {
    TCustomerForm e;
    // The grid needs rows before it can hold focus and take Tab.
    e.addPictureRows({{"1", "2024/01/02", "正面"}, {"2", "2024/01/03", "背面"}});
    ASSERT_TRUE(kest::testkit::showActive(e));
    for (QWidget* w : {static_cast<QWidget*>(e.grid), static_cast<QWidget*>(e.info)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        w->setFocus();
        ASSERT_TRUE(w->hasFocus());
        QTest::keyClick(w, Qt::Key_Tab);
        EXPECT_FALSE(w->hasFocus());
    }
    EXPECT_EQ(e.info->toPlainText(), "");
    e.info->setFocus();
    // Ctrl+Tab types a tab character and leaves focus in the notes.
    QTest::keyClick(e.info, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(e.info->toPlainText(), "\t");
    EXPECT_TRUE(e.info->hasFocus());
}

// The wire holds a date as 32-bit seconds: the expiry picker stops at the last day it can hold
// and says why.
TEST(EditorKeys, TheExpiryPickerEndsAtTheLastDayThe32BitStampHolds) {
    TCustomerForm e;
    e.hasExpire->setChecked(true);
    // The last day at whatever time of day the picker keeps (it keeps the time it opened at).
    const QDate last = e.expireDate->maximumDate();
    // 2^31 − 1 seconds after 1970-01-01 falls on 2038-01-19 UTC. The window of three days allows
    // for the time zone and the time of day the picker keeps.
    EXPECT_GE(last, QDate(2038, 1, 17));
    EXPECT_LE(last, QDate(2038, 1, 19));
    // The latest time of day is set so the last day is tested at its largest stamp.
    e.expireDate->setTimeOfDay(QTime(23, 59, 59));
    // Dates past the limit are clamped to the last day, and the last day itself is kept as typed.
    for (const QDate& typed : {QDate(2040, 1, 1), QDate(2038, 1, 20), last}) {
        e.expireDate->setDate(typed);
        EXPECT_EQ(e.expireDate->date(), last);
        EXPECT_LE(e.expireDate->stamp(), INT32_MAX);
        EXPECT_GT(e.expireDate->stamp(), 0);
    }
    // The tooltip names the last day, which tells the user why the picker stops there.
    EXPECT_TRUE(e.expireDate->toolTip().contains(last.toString("yyyy/MM/dd")));
}

// A match on the number cannot be saved anyway (kestd keeps one customer per number): the
// window says the number is taken and offers only 開啟現有客戶 and 返回修改.
TEST(DuplicateWindow, ANumberTakenOffersNoSaveAnyway) {
    // Each case lists the match flags of its rows, one row per entry. NumberFirst has a number
    // match followed by a name match.
    struct {
        const char* name;
        std::vector<int32_t> matches;
        bool canSave;
    } cases[] = {{"NameAndTel", {wire::kMatchName | wire::kMatchTel}, true},
                 {"NumberFirst", {wire::kMatchNumber, wire::kMatchName}, false},
                 {"NumberWithTel", {wire::kMatchNumber | wire::kMatchTel}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wire::DuplicateRow> rows;
        for (const int32_t m : c.matches) {
            rows.push_back({7, "YS01", "永盛", "", "", "", "", m});
        }
        TDuplicateForm f(rows);
        // isVisibleTo is used because the window is never shown.
        EXPECT_EQ(f.saveButton->isVisibleTo(&f), c.canSave);
        EXPECT_EQ(f.message->text().contains("YS01 已有客戶使用"), !c.canSave)
            << qPrintable(f.message->text());
        f.saveButtonClick();
        // When the number is taken, the save click leaves result() at 0.
        EXPECT_EQ(f.result(), c.canSave ? int(kest::mrOk) : 0);
        EXPECT_TRUE(f.openButton->isEnabled());
        EXPECT_TRUE(f.cancelButton->isVisibleTo(&f));
    }
}

// ---------------------------------------------------------------- an editor left open (slow)

// kestd ends a session silent for --idle-timeout seconds; the main window's link check keeps it
// alive while a real modal editor is open, so a save after 40 s goes through without a word.
TEST(EditorLeftOpenSlow, SavesAfterLongerThanKestdsIdleTimeOut) {
    TestFolder folder;
    KestdServer server;
    // The idle timeout of 31 s is below the 40 s the editor is left open.
    ASSERT_TRUE(server.start({"--demo", "5", "--idle-timeout", "31"}))
        << qPrintable(server.error());
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    client.showAllCustomers();
    client.form.grid->selectGridRow(1);
    const wire::Oid oid = client.form.grid->cells(0, 1).toInt();
    // Timer1 is the main window's link check, which must be running for the session to stay alive.
    ASSERT_TRUE(client.form.Timer1->isActive());
    Forms forms;
    DialogScript dialogs;
    forms.editor = [&](TCustomerForm& e) {
        // The editor is shown as a real application-modal window, so the wait below runs the event
        // loop with a modal widget active.
        e.setWindowModality(Qt::ApplicationModal);
        e.show();
        EXPECT_EQ(QApplication::activeModalWidget(), &e);
        e.info->setPlainText("四十秒後儲存");
        // qWait processes events, so the main window's timer keeps firing during the 40 s.
        QTest::qWait(40000);
        e.saveActionExecute();
        return e.result();
    };
    kest::ModalHandlerScope scope(forms.handler());
    client.form.updateActionExecute();
    EXPECT_TRUE(dialogs.shown.empty()) << qPrintable(dialogs.warnings().join("|"));
    // An empty link panel means the main window never reported a link problem.
    EXPECT_TRUE(client.form.linkPanel->text().isEmpty());
    // A separate link reads the saved notes from the server, independent of the client's session.
    ServerLink check(server);
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(wire::getCustomer(check.channel, oid).customer.info, "四十秒後儲存");
}
