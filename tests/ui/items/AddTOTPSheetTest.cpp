/*
 * Tests drive the Add Code sheet through its child widgets, found by object name, and check both
 * what they show and what the vault holds afterwards. ScriptedScanner supplies scan results and
 * records each image path it was asked to read, so a test can see which file was read and which
 * error followed. Screen scans and adds run as coroutine tasks, so the tests spin the event loop
 * until the model's scanning flag drops or the add callback has run. Each sheet is held in a
 * QPointer, because a sheet that closes may also be deleted.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ui/ItemUiFixtures.h"
#include "ui/ScriptedFileChooser.h"
#include "app/ui/items/AddTOTPSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "model/ItemFixtures.h"

namespace vael {
namespace {

using namespace vael::testing;
using ScanError = QRScan::ScanError;

const std::string kLink = "otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV&issuer=ACME";

// Its default screen scan yields an empty string; a test replaces screen with a lambda that throws
// to script a failed capture.
class ScriptedScanner final : public QRScanner {
public:
    std::function<std::string()> screen = [] { return std::string(); };
    std::vector<std::string> files;
    // Anything screen() throws leaves through the returned task, so the sheet meets the failure
    // when it awaits the scan.
    QCoro::Task<std::string> onScreen() override { co_return screen(); }
    // Each path is recorded before the result is decided, so the list also shows files that held
    // no code.
    std::string inFile(const std::string& path) override {
        files.push_back(path);
        // Only the file name is matched, so "/pictures/setup.png" and "/tmp/setup.png" both yield
        // kLink; every other path throws noQRFound.
        if (path.ends_with("setup.png")) return kLink;
        throw ScanError(ScanError::Case::noQRFound);
    }
};

// As a desktop delivers a drop: the drag enters, then drops on whoever accepted it.
void drop(QWidget& target, QMimeData* mime) {
    // A widget gets the drop only if it accepted the drag-enter, so the helper sends the enter
    // event first, as a desktop would.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
    // The events only point at the mime data, so the helper deletes it once both have been
    // delivered.
    delete mime;
}

TEST(AddTOTPSheet, ANewItemNeedsASeedAndANameThenSavesAndCloses) {
    OpenVault v;
    const auto existing = v.item("Existing");
    auto scanner = std::make_shared<ScriptedScanner>();
    auto chooser = std::make_shared<ScriptedFileChooser>();
    int added = 0;
    // The callback only counts its calls, so the test can tell whether Return or Add Code actually
    // added anything.
    QPointer<AddTOTPSheet> sheet = new AddTOTPSheet(
        v.m, std::nullopt,
        [&]() -> QCoro::Task<> {
            ++added;
            co_return;
        },
        nullptr, scanner, chooser);
    sheet->open();
    settle();
    EXPECT_EQ(sheet->size(), QSize(460, 470));

    auto* seed = child<QPlainTextEdit>(sheet, "seed");
    auto* add = child<QPushButton>(sheet, "addCode");
    auto* picker = child<QComboBox>(sheet, "itemPicker");
    auto* name = child<QLineEdit>(sheet, "name");
    EXPECT_TRUE(add->isDefault());
    EXPECT_FALSE(add->isEnabled());
    // With one item in the vault the picker holds two entries: "New item" first, then that item.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "New item");
    EXPECT_EQ(picker->itemText(1), "Existing");

    // Not a seed: the orange line, no preview, Add Code off.
    seed->setPlainText("nonsense!");
    EXPECT_TRUE(child(sheet, "invalidSeedPreview")->isVisible());
    EXPECT_FALSE(child(sheet, "preview")->isVisible());
    EXPECT_FALSE(add->isEnabled());

    // A failed scan says why and keeps the seed.
    scanner->screen = [] () -> std::string { throw ScanError(ScanError::Case::screenCaptureDenied); };
    child<QPushButton>(sheet, "scanScreen")->click();
    // The scan is asynchronous, so the test spins until the model stops scanning before it reads
    // the error.
    ASSERT_TRUE(spinUntil([&] { return !sheet->model().scanning(); }));
    EXPECT_EQ(child<ErrorLabel>(sheet, "sheetError")->message().toStdString(),
              AddTOTPSheetModel::kScreenCaptureDenied);
    EXPECT_EQ(seed->toPlainText(), "nonsense!");
    // With Add Code disabled, Return neither adds nor puts a line break into the seed.
    QTest::keyClick(seed, Qt::Key_Return);  // no code to add: Return does nothing
    EXPECT_EQ(seed->toPlainText(), "nonsense!");
    EXPECT_EQ(added, 0);

    // A chosen image fills the seed and the name; the filter offers PNG.
    chooser->answer(QString("/pictures/setup.png"));
    child<QPushButton>(sheet, "fromImage")->click();
    ASSERT_EQ(chooser->files.size(), 1u);
    EXPECT_TRUE(chooser->files[0].filtersOrStartFolder.contains("*.png"));
    // The chooser is asked to start in the pictures folder, whatever the process's current
    // directory.
    EXPECT_EQ(chooser->files[0].startFolder, FileChooser::picturesFolder());  // never the working folder
    EXPECT_EQ(seed->toPlainText().toStdString(), kLink);
    EXPECT_EQ(name->text(), "ACME");
    EXPECT_FALSE(child<ErrorLabel>(sheet, "sheetError")->isVisible());
    EXPECT_TRUE(child(sheet, "preview")->isVisible());
    EXPECT_TRUE(add->isEnabled());
    settle();
    snapshot(*sheet, "add-code-sheet");

    // Shift+Return in the seed breaks the line; the sheet's default action stays unrun.
    seed->setFocus();
    seed->moveCursor(QTextCursor::End);
    // Shift+Return inserts a newline at the end of kLink, as the expected text below shows.
    QTest::keyClick(seed, Qt::Key_Return, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(seed->toPlainText().toStdString(), kLink + "\n");
    EXPECT_EQ(added, 0);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(add->isEnabled());  // judged without the line break

    // Picking an item hides the name.
    picker->setCurrentIndex(1);
    // Index 1 of the picker maps to the id of "Existing", the only item created before the sheet
    // opened.
    EXPECT_EQ(sheet->model().targetItemID(), existing);
    EXPECT_FALSE(name->isVisible());
    picker->setCurrentIndex(0);
    EXPECT_TRUE(name->isVisible());

    // Return in the seed is "Add Code".
    QTest::keyClick(seed, Qt::Key_Return);
    // The add callback is a coroutine, so the test waits for it instead of checking right after
    // the key press.
    ASSERT_TRUE(spinUntil([&] { return added == 1; }));
    settle();
    // After saving, the sheet is either deleted, which nulls the QPointer, or at least hidden.
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    const auto rows = await(v.m.listItems());
    // Two rows: "Existing" plus the new item, named "ACME" from the scanned link.
    EXPECT_EQ(rows.size(), 2u);
}

// The link's label is anyone's text: the preview shows it on one line, without bidi controls,
// and a page of it neither widens the sheet nor reaches the screen reader whole.
TEST(AddTOTPSheet, ThePreviewCaptionShowsTheLinkLabelPlainAndBounded) {
    OpenVault v;
    QPointer<AddTOTPSheet> sheet = new AddTOTPSheet(v.m, std::nullopt, []() -> QCoro::Task<> { co_return; });
    sheet->open();
    settle();
    const QSize size = sheet->size();
    auto* seed = child<QPlainTextEdit>(sheet, "seed");
    auto* caption = child<ElidedLabel>(sheet, "previewCaption");
    // Both the label and the issuer carry percent-escaped characters; the expected caption shows
    // what remains once they are removed or flattened, with issuer and account joined by a
    // separator.
    seed->setPlainText("otpauth://totp/Evil%E2%80%AEcorp%0Anext:bob%E2%80%8B?secret=JBFHX9CSUMMI2IFV&issuer=Evil%E2%80%AEcorp%0Anext");
    settle();
    EXPECT_EQ(caption->fullText(), QString::fromUtf8("Evilcorp next \u00b7 bob"));
    EXPECT_EQ(caption->accessibleName(), caption->fullText());
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);

    // This 10,000-character run is used as both the label and the issuer, far more than the
    // caption may show.
    const std::string page(10'000, 'W');
    seed->setPlainText(QString::fromStdString("otpauth://totp/" + page + ":bob?secret=JBFHX9CSUMMI2IFV&issuer=" + page));
    settle();
    EXPECT_TRUE(caption->fullText().endsWith(QChar(0x2026)));
    // The caption ends in an elision mark and holds at most kShownNameCharacters plus that one
    // mark.
    EXPECT_LE(caption->fullText().size(), static_cast<qsizetype>(kShownNameCharacters + 1));
    // The long label must not change the size the sheet had before the seed was set.
    EXPECT_EQ(sheet->size(), size);
    snapshot(*sheet, "add-code-long-label");
    sheet->close();
}

TEST(AddTOTPSheet, ReadsTheFirstDroppedFileAndIgnoresDropsWithoutOne) {
    OpenVault v;
    const auto id = v.item("Target");
    std::optional<AppModel::ItemRow> target;
    for (auto& row : await(v.m.listItems()))
        if (row.id == id) target = row;
    auto scanner = std::make_shared<ScriptedScanner>();
    // With a target item, the sheet names that item in a label instead of offering the item
    // picker.
    QPointer<AddTOTPSheet> sheet = new AddTOTPSheet(v.m, target, {}, nullptr, scanner);
    sheet->open();
    EXPECT_EQ(child<QLabel>(sheet, "targetName")->text(), "Target");
    EXPECT_EQ(sheet->findChild<QComboBox*>("itemPicker"), nullptr);

    auto* image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    // Image data without a file URL, then a remote URL: neither drop reaches the scanner or shows
    // an error.
    drop(*sheet, image);
    auto* remote = new QMimeData;
    remote->setUrls({QUrl("https://example.com/setup.png")});
    drop(*sheet, remote);
    EXPECT_TRUE(scanner->files.empty());
    EXPECT_FALSE(child<ErrorLabel>(sheet, "sheetError")->isVisible());

    auto* files = new QMimeData;
    // Only the first local file is read, even though the second would scan, so the error is the
    // no-QR one for "/tmp/other.png".
    files->setUrls({QUrl::fromLocalFile("/tmp/other.png"), QUrl::fromLocalFile("/tmp/setup.png")});
    drop(*sheet, files);
    EXPECT_EQ(scanner->files, std::vector<std::string>{"/tmp/other.png"});
    EXPECT_EQ(child<ErrorLabel>(sheet, "sheetError")->message().toStdString(), AddTOTPSheetModel::kImageNoQR);

    files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/setup.png")});
    drop(*sheet, files);
    EXPECT_EQ(child<QPlainTextEdit>(sheet, "seed")->toPlainText().toStdString(), kLink);
    // With a target only a valid seed is needed.
    EXPECT_TRUE(child<QPushButton>(sheet, "addCode")->isEnabled());
    // reject closes the sheet without adding anything.
    sheet->reject();
    settle();
}

// A link pasted in one go, at large fonts: the sheet grows with the seed box and the account's
// lines, so the buttons never cover the box and no line is cut.
TEST(AddTOTPSheet, APastedLinkLeavesEveryRowWhole) {
    OpenVault v;
    const QFont before = QApplication::font();
    // Each font size gets a fresh sheet; the application font is restored after the loop so later
    // tests see the default.
    for (const int points : {14, 16}) {
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        QPointer<AddTOTPSheet> sheet = new AddTOTPSheet(v.m, std::nullopt, []() -> QCoro::Task<> { co_return; }, nullptr,
                                                       std::make_shared<ScriptedScanner>(), std::make_shared<ScriptedFileChooser>());
        sheet->open();
        settle();
        auto* seed = child<QPlainTextEdit>(sheet, "seed");
        seed->setFocus();
        // Pasting from the clipboard delivers the whole link in one edit rather than one key at a
        // time.
        QGuiApplication::clipboard()->setText("otpauth://totp/ACME%20Corporation:operations-team@acme.example"
                                              "?secret=JBJSF1KNJFDB6CCI&issuer=ACME%20Corporation");
        seed->paste();
        settle();
        const auto* scan = child<QWidget>(sheet, "scanScreen");
        const auto* caption = child<QWidget>(sheet, "previewCaption");
        // The sheet must be at least as tall as its layout asks for, or rows would be squeezed.
        EXPECT_GE(sheet->height(), sheet->layout()->totalSizeHint().height()) << points;
        // The top of the scan button must lie at or below the bottom of the seed box, so the
        // buttons never overlap the box.
        EXPECT_GE(scan->mapTo(sheet, QPoint()).y(), seed->mapTo(sheet, QPoint(0, seed->height())).y()) << points;
        EXPECT_GE(scan->height(), scan->sizeHint().height()) << points;
        EXPECT_GE(caption->height(), caption->minimumSizeHint().height()) << points;  // every line it shows
        // The sheet is deleted explicitly so it does not linger into the next font size's run.
        delete sheet.data();
    }
    QApplication::setFont(before);
}

}  // namespace
}  // namespace vael
