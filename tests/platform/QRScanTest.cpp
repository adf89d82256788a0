/*
 * Tests the path that turns an image, an image file or the screens into an authenticator (otpauth)
 * link. ScriptedDetector and ScriptedCapturer answer from tables keyed by display and image width,
 * so the tests can check the order displays are scanned in and how each failure maps to a
 * ScanError case. ZXingQrDetector reads codes that qrImage draws in other colours, mirrored,
 * inverted, on a page or speckled with noise. awaitTask runs the coroutine scans by pumping the Qt
 * event loop, and failureOf turns a thrown ScanError into its case, so each table row compares a
 * single optional.
 */
#include "app/platform/QRScan.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <map>
#include <random>

// fontconfig keeps a cache for the life of the process; it is not ours to free. Qt's global
// thread pool may still hold a few bytes at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6Core.so\n"; }

namespace vael::QRScan {
namespace {

using Case = ScanError::Case;

const std::string kLink = "otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV&issuer=ACME";
// Long enough for a QR version that carries version information (7 and up).
const std::string kLongLink =
    "otpauth://totp/ACME%20Corporation:operations-team@acme.example?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"
    "&issuer=ACME%20Corporation&algorithm=SHA256&digits=8&period=30";

// Answers by the image's width: the payloads listed for it, or the detector's own failure.
class ScriptedDetector final : public QrDetector {
public:
    // Keyed by width because ScriptedCapturer makes display i an image i + 1 pixels wide: key 1
    // answers display 0 and key 2 answers display 1.
    std::map<int, std::vector<std::string>> byWidth;
    std::vector<std::string> payloads(const QImage& image) const override {
        auto found = byWidth.find(image.width());
        // A width that is not listed throws, which is how the rows check that a detector failure
        // is counted as no QR found rather than passed on.
        if (found == byWidth.end()) throw std::runtime_error("detector failed");
        return found->second;
    }
};

// Display i is an image i + 1 pixels wide; a listed failure gives a null grab.
class ScriptedCapturer final : public DisplayCapturer {
public:
    // nullopt means the displays cannot be listed; the rows expect screenCaptureDenied for it, and
    // a count of 0 gives noQRFound instead.
    std::optional<int> count;
    std::vector<int> failing;
    // Records each display asked for, in order, so the rows can check that scanning stops at the
    // first link: "first display wins" expects {0} only.
    std::vector<int> grabbed;
    std::optional<int> displayCount() override { return count; }
    QImage grab(int display) override {
        grabbed.push_back(display);
        // A null QImage is the failed grab the scan must skip.
        if (std::find(failing.begin(), failing.end(), display) != failing.end()) return {};
        QImage image(display + 1, 1, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
};

// Runs a coroutine scan to its end from plain test code: a wrapper coroutine awaits it and records
// its value or exception, while this thread pumps events until the wrapper is done.
template <class T>
T awaitTask(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            // The exception is caught here and rethrown after the loop, so a ScanError reaches
            // failureOf as if the call had been synchronous.
            value = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = run();
    QElapsedTimer limit;
    limit.start();
    // The 20-second cap only keeps a broken scan from hanging. Its runtime_error is not a
    // ScanError, so failureOf lets it through and the test errors instead of matching a case.
    while (!done && limit.elapsed() < 20'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    if (!done) throw std::runtime_error("timed out");
    if (error) std::rethrow_exception(error);
    // value is set whenever done is true and no error was caught, because co_await returned
    // normally.
    return std::move(*value);
}

// nullopt when the action returns normally. Exceptions other than ScanError propagate.
std::optional<Case> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ScanError& error) {
        return error.code();
    }
    return std::nullopt;
}

// A QR code of `text`, `dark` on `light` (black on white unless told), `scale` pixels per module
// with a quiet zone.
QImage qrImage(const std::string& text, int scale = 6, QRgb dark = qRgb(0, 0, 0), QRgb light = qRgb(255, 255, 255)) {
    // A margin of 4 gives the quiet zone. The loop below reads one matrix cell per module and
    // paints it as a scale × scale block: at scale 6, pixel (13, 7) takes cell (2, 1).
    const auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 0, 0);
    QImage image(matrix.width() * scale, matrix.height() * scale, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, matrix.get(x / scale, y / scale) ? dark : light);
    return image;
}

// Bitwise CRC with no lookup table, as PNG chunks carry it: start all ones, fold in each byte's
// eight bits, and invert at the end.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        // 0u - (crc & 1u) is all ones when the low bit is 1 and zero otherwise, so the constant is
        // XORed in only when a 1 bit is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first: 0x01020304 gives the bytes 01 02 03 04, because i = 0 takes value
// >> 24.
QByteArray bigEndian(std::uint32_t value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    // The length counts only the data, and the CRC covers the type and the data but not the
    // length.
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A well-formed PNG announcing `side` × `side` RGBA pixels, with a token of pixel data behind it.
QByteArray hugePng(std::uint32_t side) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // side is written twice, as width and height. The data chunk that follows is a few bytes, so
    // the file stays tiny while it announces 40,000 × 40,000 × 4 = 6.4 billion bytes of pixels.
    png += chunk("IHDR", bigEndian(side) + bigEndian(side) + QByteArray("\x08\x06\x00\x00\x00", 5));
    png += chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    png += chunk("IEND", {});
    return png;
}

}  // namespace

TEST(QRScan, PicksTheFirstAuthenticatorLinkAsDecoded) {
    struct Row {
        std::vector<std::string> payloads;
        std::optional<std::string> link;
        std::optional<Case> failure;
    };
    // Rows in order: the scheme matches in any letter case, a leading space rejects the link, the
    // first link wins over later ones, a non-link before a link is passed over, and an empty list
    // is noQRFound, not notAnOTPAuthCode.
    const std::vector<Row> rows = {
        {{"OTPAUTH://TOTP/X?secret=ABC"}, "OTPAUTH://TOTP/X?secret=ABC", {}},
        {{" otpauth://totp/x?secret=ABC"}, {}, Case::notAnOTPAuthCode},
        {{"https://example.com", kLink}, kLink, {}},
        {{kLink, "otpauth://totp/second?secret=ABC"}, kLink, {}},
        {{"otpauth:/"}, {}, Case::notAnOTPAuthCode},
        {{}, {}, Case::noQRFound},
    };
    for (const auto& row : rows) {
        // Stays empty when the call throws, which is why the expected link is value_or("").
        std::string link;
        EXPECT_EQ(failureOf([&] { link = firstOTPAuthLink(row.payloads); }), row.failure);
        EXPECT_EQ(link, row.link.value_or(""));
    }
}

TEST(QRScan, ScansDisplaysInOrderAndStopsAtTheFirstLink) {
    struct Row {
        const char* what;
        std::optional<int> count;
        std::vector<int> failing;
        std::map<int, std::vector<std::string>> byWidth;  // unlisted widths make the detector fail
        std::optional<std::string> link;
        std::optional<Case> failure;
        std::vector<int> grabbed;
    };
    // Traces: in "failed grab skipped", display 0 grabs null and display 1, two pixels wide,
    // yields kLink. In "no setup code, then nothing", a non-link on display 0 outranks the empty
    // list on display 1, so the result is notAnOTPAuthCode.
    const std::vector<Row> rows = {
        {"first display wins", 2, {}, {{1, {kLink}}, {2, {"otpauth://totp/other?secret=ABC"}}}, kLink, {}, {0}},
        {"failed grab skipped", 2, {0}, {{2, {kLink}}}, kLink, {}, {0, 1}},
        {"no setup code, then nothing", 2, {}, {{1, {"https://example.com"}}, {2, {}}}, {}, Case::notAnOTPAuthCode, {0, 1}},
        {"detector failure is no QR", 2, {}, {{2, {}}}, {}, Case::noQRFound, {0, 1}},
        {"every grab fails", 2, {0, 1}, {}, {}, Case::noQRFound, {0, 1}},
        {"no display", 0, {}, {}, {}, Case::noQRFound, {}},
        {"displays not listed", std::nullopt, {}, {}, {}, Case::screenCaptureDenied, {}},
    };
    for (const auto& row : rows) {
        // A fresh capturer and detector per row, so grabbed holds only this row's grabs.
        auto capturer = std::make_shared<ScriptedCapturer>();
        capturer->count = row.count;
        capturer->failing = row.failing;
        auto detector = std::make_shared<ScriptedDetector>();
        detector->byWidth = row.byWidth;
        std::string link;
        EXPECT_EQ(failureOf([&] { link = awaitTask(otpauthPayloadOnScreen(capturer, detector)); }), row.failure)
            << row.what;
        EXPECT_EQ(link, row.link.value_or("")) << row.what;
        EXPECT_EQ(capturer->grabbed, row.grabbed) << row.what;
    }
}

TEST(QRScan, ReadsALinkBackFromAPngAndRefusesWhatIsNoImage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto png = folder.filePath("setup.png");
    // QImage::save picks PNG from the suffix.
    ASSERT_TRUE(qrImage(kLink).save(png));
    ZXingQrDetector detector;
    EXPECT_EQ(otpauthPayloadInFile(png, detector), kLink);

    const auto other = folder.filePath("site.png");
    ASSERT_TRUE(qrImage("https://example.com/setup").save(other));
    EXPECT_EQ(failureOf([&] { otpauthPayloadInFile(other, detector); }), Case::notAnOTPAuthCode);

    // A text file with a .png name cannot be decoded. Like a missing file, it gives noQRFound
    // rather than an I/O error.
    const auto text = folder.filePath("notes.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some text\n");
    file.close();
    EXPECT_EQ(failureOf([&] { otpauthPayloadInFile(text, detector); }), Case::noQRFound);
    EXPECT_EQ(failureOf([&] { otpauthPayloadInFile(folder.filePath("missing.png"), detector); }), Case::noQRFound);
    // Too large to decode within Qt's allocation limit: refused before any allocation.
    QFile huge(folder.filePath("huge.png"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(hugePng(40'000));
    huge.close();
    EXPECT_EQ(failureOf([&] { otpauthPayloadInFile(huge.fileName(), detector); }), Case::noQRFound);

    // The scanner's own entry point takes a std::string path and must give the same link as the
    // free function.
    LiveQRScanner scanner;
    EXPECT_EQ(scanner.inFile(png.toStdString()), kLink);
}

// Setup pages in a dark theme draw their code light on dark; photos of a screen in a mirror or
// through a selfie camera come out mirrored. Each is read as the plain code is, from a file too.
TEST(QRScan, ReadsCodesLightOnDarkAndMirrored) {
    const QImage plain = qrImage(kLink);
    const QImage longer = qrImage(kLongLink);
    // Flips left to right, as a mirror or a selfie camera does.
    const auto mirrored = [](const QImage& image) { return image.mirrored(true, false); };
    const auto lightOnDark = [](const QImage& image) {
        // Pale yellow on deep blue: the grey levels invert, not only black and white.
        QImage out(image.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                out.setPixel(x, y, qGray(image.pixel(x, y)) < 128 ? qRgb(255, 244, 200) : qRgb(16, 32, 72));
        return out;
    };
    const struct {
        const char* what;
        QImage image;
        std::string link;
    } cases[] = {
        {"light on dark", lightOnDark(plain), kLink},
        {"mirrored", mirrored(plain), kLink},
        {"mirrored, a larger code", mirrored(longer), kLongLink},
        {"mirrored, light on dark", mirrored(lightOnDark(plain)), kLink},
        {"upside down, light on dark", lightOnDark(longer).mirrored(false, true), kLongLink},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZXingQrDetector detector;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string link;
        EXPECT_EQ(failureOf([&] { link = otpauthPayload(c.image, detector); }), std::nullopt);
        EXPECT_EQ(link, c.link);
        const auto png = folder.filePath("code.png");
        ASSERT_TRUE(c.image.save(png));
        // Cleared so that the file read cannot pass on the value left by the image read.
        link.clear();
        EXPECT_EQ(failureOf([&] { link = otpauthPayloadInFile(png, detector); }), std::nullopt);
        EXPECT_EQ(link, c.link);
    }
    // A QR code that is no setup code stays one, however it is drawn.
    EXPECT_EQ(failureOf([&] { otpauthPayload(mirrored(lightOnDark(qrImage("https://example.com"))), detector); }),
              Case::notAnOTPAuthCode);
    // All black holds no code at all, so this case expects noQRFound, unlike the non-link code
    // just above.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::black);
    EXPECT_EQ(failureOf([&] { otpauthPayload(blank, detector); }), Case::noQRFound);
}

// Codes drawn in pale colours, or strewn with specks of colour, are read as a plain one is.
TEST(QRScan, ReadsCodesInLightColoursAndThroughSpecksOfNoise) {
    const auto specked = [](QImage image, int percent) {
        // A fixed seed makes the same specks every run. Each pixel is replaced, with a chance of
        // percent in 100, by a random 24-bit colour.
        std::mt19937 random(79);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (static_cast<int>(random() % 100) < percent) image.setPixel(x, y, random() & 0xFFFFFF);
        return image;
    };
    // A setup page: a dark title bar and sidebar, the code in the open space beside them.
    const auto onAPage = [](const QImage& code) {
        QImage page(1000, 700, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.fillRect(0, 0, 1000, 50, QColor(40, 40, 40));
        painter.fillRect(0, 50, 200, 650, QColor(230, 230, 230));
        // Twelve black bars at x 240 to 540 mimic lines of text. The code is drawn at x 600, clear
        // of them and of the sidebar.
        for (int line = 0; line < 12; ++line) painter.fillRect(240, 90 + 30 * line, 300, 12, Qt::black);
        painter.drawImage(600, 150, code);
        return page;
    };
    const QRgb lightGrey = qRgb(0xd3, 0xd3, 0xd3), orange = qRgb(0xff, 0x99, 0x00);
    const struct {
        const char* what;
        QImage image;
        std::string link;
    } cases[] = {
        {"light grey", qrImage(kLink, 6, lightGrey), kLink},
        {"light grey on a page", onAPage(qrImage(kLink, 6, lightGrey)), kLink},
        {"orange", qrImage(kLongLink, 6, orange), kLongLink},
        {"green", qrImage(kLink, 8, qRgb(0x34, 0xa8, 0x53)), kLink},
        {"#888", qrImage(kLongLink, 8, qRgb(0x88, 0x88, 0x88)), kLongLink},
        {"#aaa", qrImage(kLink, 6, qRgb(0xaa, 0xaa, 0xaa)), kLink},
        {"#aaa, mirrored", qrImage(kLink, 6, qRgb(0xaa, 0xaa, 0xaa)).mirrored(true, false), kLink},
        {"specks of colour, 8 px a module", specked(qrImage(kLink, 8), 5), kLink},
        {"specks of colour, a larger code", specked(qrImage(kLongLink, 8), 8), kLongLink},
        {"orange with specks", specked(qrImage(kLink, 8, orange), 3), kLink},
    };
    ZXingQrDetector detector;
    for (const auto& c : cases) {
        // The link is checked inside the action, and the outer check asserts that no ScanError was
        // thrown along the way.
        EXPECT_EQ(failureOf([&] { EXPECT_EQ(otpauthPayload(c.image, detector), c.link) << c.what; }), std::nullopt)
            << c.what;
    }
}

// The further looks cost nothing when the first one reads the code.
TEST(QRScan, ReadsAPlainCodeInOneDetectorPass) {
    // Forwards to ZXing and counts calls; passes is mutable because payloads is const.
    struct CountingDetector final : QrDetector {
        ZXingQrDetector zxing;
        mutable int passes = 0;
        std::vector<std::string> payloads(const QImage& image) const override {
            ++passes;
            return zxing.payloads(image);
        }
    } detector;
    EXPECT_EQ(otpauthPayload(qrImage(kLink), detector), kLink);
    // One pass means a plain black-on-white code never reaches the inverted, mirrored or other
    // further looks.
    EXPECT_EQ(detector.passes, 1);
}

TEST(QRScan, FindsALinkShownFullScreenWithTheLiveCapturer) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "light on dark" : "dark on light");
        QImage code = qrImage(kLink);
        // Inverting gives a white code on black, matching the black background set just below.
        if (dark) code.invertPixels();
        QLabel window;
        window.setAlignment(Qt::AlignCenter);
        window.setStyleSheet(dark ? "background: black" : "background: white");
        window.setPixmap(QPixmap::fromImage(code));
        window.showFullScreen();
        // Lets the window's show and paint events run before the screen is grabbed.
        QCoreApplication::processEvents();

        ScreenCapturer capturer;
        // The offscreen platform must report exactly one display, so grab(1) is out of range and
        // comes back null.
        ASSERT_EQ(capturer.displayCount(), 1);
        EXPECT_FALSE(capturer.grab(0).isNull());
        EXPECT_TRUE(capturer.grab(1).isNull());
        LiveQRScanner scanner;
        EXPECT_EQ(awaitTask(scanner.onScreen()), kLink);
    }
}

}  // namespace vael::QRScan

int main(int argc, char** argv) {
    // Set before QApplication is constructed, since that is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
