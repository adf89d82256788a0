/*
 * Drives the password-export import sheet through a scripted file chooser. Each test writes a CSV
 * into the vault harness's home folder and answers the chooser with its path. It then checks the
 * summary, the preview and the import run through the sheet's named child widgets. SheetHarness
 * owns one open vault, one chooser and one sheet, and choose() must queue the answer before
 * clicking, since the click is what asks for it. Progress is watched through the sheet model's
 * progressChanged signal, and completion by polling the model's result.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "ui/ScriptedFileChooser.h"
#include "ui/UiFixtures.h"
#include "app/model/items/ImportSheetModel.h"
#include "app/ui/items/ImportSheet.h"
#include "model/ItemFixtures.h"

namespace vael {
namespace {

using testing::child;
using testing::OpenVault;
using testing::ScriptedFileChooser;

// Writes the text byte for byte, since binary mode does no newline translation, and returns the
// path for the chooser to answer with.
QString exportFile(const OpenVault& v, const std::string& name, const std::string& text) {
    const auto path = v.h.home.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return QString::fromStdString(path);
}

// Builds a header plus rows numbered from 1. Each row carries a "secret-N" password and an otp
// value with a fixed prefix, so labels can later be searched for either. exportOf(7) gives 8
// lines: the header and sites 1 to 7.
std::string exportOf(int rows) {
    std::string text = "name,username,password,otp\n";
    for (int i = 1; i <= rows; ++i) {
        const auto n = std::to_string(i);
        text += "site " + n + ",user" + n + ",secret-" + n + ",JBSWY3DP" + n + "\n";
    }
    return text;
}

struct SheetHarness {
    OpenVault v;
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    // The sheet has no parent. The QPointer turns null if the sheet deletes itself on closing, so
    // tests can check for that, and the destructor's delete of a null pointer then does nothing.
    QPointer<ImportSheet> sheet = new ImportSheet(v.m, nullptr, chooser);

    SheetHarness() { sheet->show(); }
    ~SheetHarness() { delete sheet.data(); }

    // The answer is queued before the click because the click is what asks the chooser. Settling
    // lets the sheet read and summarise the file before the caller looks.
    void choose(const QString& path) {
        chooser->answer(path);
        child<QPushButton>(sheet, "chooseFile")->click();
        testing::settle();
    }
};

TEST(ImportSheet, PreviewsNamesAndLabelsThenImportsWithoutLettingGo) {
    SheetHarness s;
    s.choose(exportFile(s.v, "export.csv", exportOf(7)));
    ASSERT_EQ(s.chooser->files.size(), 1u);
    EXPECT_EQ(s.chooser->files[0].filtersOrStartFolder, "Password exports (*.csv *.txt)");

    EXPECT_EQ(child<QLabel>(s.sheet, "summaryFile")->text(), "export.csv");
    EXPECT_EQ(child<QLabel>(s.sheet, "summaryItems")->text(), "7");
    // With nothing skipped, the skipped line is absent altogether rather than reading "0".
    EXPECT_EQ(s.sheet->findChild<QLabel*>("summarySkipped"), nullptr);
    EXPECT_EQ(child<QLabel>(s.sheet, "previewRow.0.label")->text(), "site 1");
    // Preview rows run from 0 to 5, six in all. A row's label child holds the item name, and the
    // row's own text holds its field labels joined by separators, never their values.
    EXPECT_EQ(child<QLabel>(s.sheet, "previewRow.5")->text(), "username \u00B7 password \u00B7 otp");
    EXPECT_EQ(s.sheet->findChild<QLabel*>("previewRow.6"), nullptr);
    // Seven items less six preview rows leaves one, which this line counts.
    EXPECT_EQ(child<QLabel>(s.sheet, "previewMore")->text(), "\u2026and 1 more");
    // Walks every label on the sheet, so a value leaking into any of them fails the test.
    for (const auto* label : s.sheet->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("secret-") || label->text().contains("JBSWY3DP")) << label->text().toStdString();
    }

    auto* cancel = child<QPushButton>(s.sheet, "importCancel");
    auto* import = child<QPushButton>(s.sheet, "importRun");
    auto* counter = child<QLabel>(s.sheet, "importProgressText");
    EXPECT_TRUE(import->isDefault());
    std::vector<QString> counts;
    // Records the counter's text at each progress signal, to see how often it moves and what it
    // reads then.
    QObject::connect(&s.sheet->model(), &ImportSheetModel::progressChanged, [&] { counts.push_back(counter->text()); });
    import->click();
    // Right after the click the run has started: both buttons are off, and the counter reads 0 of
    // 7 before any batch is stored.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(counter->text(), "0/7");
    EXPECT_TRUE(child<QProgressBar>(s.sheet, "importProgress")->isVisible());
    // Neither Escape nor the close button ends a running import.
    QTest::keyClick(s.sheet, Qt::Key_Escape);
    s.sheet->close();
    EXPECT_TRUE(s.sheet->isVisible());

    // Polls until the model holds a result, then settles so the sheet can switch to its finished
    // state.
    ASSERT_TRUE(testing::spinUntil([&] { return s.sheet->model().result().has_value(); }));
    testing::settle();
    // Seven rows are one batch: the counter moves once, when they are stored.
    EXPECT_EQ(counts, (std::vector<QString>{"7/7"}));
    EXPECT_EQ(child<QLabel>(s.sheet, "importResult")->text(), "Imported 7 items into your vault.");
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(import->isVisible());
    auto* done = child<QPushButton>(s.sheet, "importDone");
    EXPECT_TRUE(done->isVisible());
    EXPECT_TRUE(done->isDefault());
    QTest::keyClick(s.sheet, Qt::Key_Return);
    // Return presses the default Done button. The sheet may already be deleted, so the QPointer is
    // checked before it is used.
    EXPECT_FALSE(s.sheet && s.sheet->isVisible());
}

TEST(ImportSheet, AnUnreadableFileKeepsTheChooserWithItsMessage) {
    SheetHarness s;
    // The 0xE9 byte is not valid UTF-8, so reading fails and the sheet stays on its choosing step
    // with the error.
    s.choose(exportFile(s.v, "latin1.csv", "name,password\ncaf\xE9,pw\n"));
    EXPECT_TRUE(s.sheet->findChild<QWidget*>("chooseSection"));
    EXPECT_EQ(child<QWidget>(s.sheet, "importError")->accessibleName(), "Couldn't read that file.");
    EXPECT_FALSE(child<QPushButton>(s.sheet, "importRun")->isVisible());

    // A second choice on the same sheet clears the error. Of its two rows, the one with no values
    // at all is the one counted as skipped.
    s.choose(exportFile(s.v, "export.csv", "url,password\n,pw\n,\n"));
    EXPECT_EQ(s.sheet->findChild<QWidget*>("importError"), nullptr);
    EXPECT_EQ(child<QLabel>(s.sheet, "summarySkipped")->text(), "1");
    // Escape closes the sheet while nothing runs.
    QTest::keyClick(s.sheet, Qt::Key_Escape);
    EXPECT_FALSE(s.sheet && s.sheet->isVisible());

    // Long look-alike names are shortened to the sheet, never widening it.
    SheetHarness twins;
    const std::string longName(300, 'w');
    twins.choose(exportFile(twins.v, "twins.csv", "name,password\n" + longName + ",a\n" + longName + ",b\n"));
    const auto* line = child<QLabel>(twins.sheet, "summaryLookAlikes");
    // The accessible name keeps the whole 300-character name even where the visible text is
    // shortened.
    EXPECT_TRUE(line->accessibleName().startsWith("Names that look alike (rename them apart): "));
    EXPECT_TRUE(line->accessibleName().contains(QString::fromStdString(longName)));
    EXPECT_EQ(twins.sheet->width(), ImportSheet::kWidth);
}

// Return on the focused "Choose CSV File…" opens the chooser, as Space and a click do.
TEST(ImportSheet, ReturnOnTheFocusedChooseButtonOpensTheChooser) {
    SheetHarness s;
    auto* choose = child<QPushButton>(s.sheet, "chooseFile");
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Return);
    testing::settle();
    // The chooser records exactly one file request, as a click would make.
    EXPECT_EQ(s.chooser->files.size(), 1u);
}

}  // namespace
}  // namespace vael
