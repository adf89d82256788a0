/*
 * Backs a sheet that adds a one-time-code seed, either to an existing item or as a new login item.
 * Seed text comes from typing, a screen scan or an image file. setSeedText runs derive, which
 * parses and test-computes the seed into parsed_, then publishes any refusal as the error and may
 * prefill the name from the link. derive also recomputes needsName and canSave and emits only on
 * change, so each setter that bears on them calls it. The coroutines recheck a QPointer after each
 * await, because the sheet may be gone by then.
 */
#include "app/model/items/AddTOTPSheetModel.h"

#include <QPointer>

#include <algorithm>

#include "app/agent/AIAccessTier.h"
#include "core/text/TextRules.h"
#include "core/text/UnicodeText.h"
#include "app/items/TOTPDisplay.h"
#include "app/model/ModelLog.h"

namespace vael {

namespace {

// Two absent seeds count as the same and one absent seed never does; otherwise every parameter and
// the secret bytes must match, so retyping the same link does not signal parsedChanged.
bool sameSeed(const std::optional<OTPAuthURI>& a, const std::optional<OTPAuthURI>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->issuer == b->issuer && a->account == b->account && a->algorithm == b->algorithm &&
           a->digits == b->digits && a->period == b->period &&
           std::equal(a->secret.begin(), a->secret.end(), b->secret.begin(), b->secret.end());
}

// Null for both a missing and an empty text, so callers test one pointer.
const std::string* nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? &*text : nullptr;
}

}  // namespace

AddTOTPSheetModel::AddTOTPSheetModel(AppModel& app, std::optional<AppModel::ItemRow> target, OnAdded onAdded,
                                     std::shared_ptr<QRScanner> scanner, QObject* parent)
    : QObject(parent),
      app_(app),
      target_(std::move(target)),
      onAdded_(std::move(onAdded)),
      scanner_(std::move(scanner)) {
    // Cached so that derive can tell when needsName() flips and emit only then.
    needsName_ = needsName();
}

void AddTOTPSheetModel::setSeedText(std::string text) {
    if (text == seedText_) return;
    seedText_ = std::move(text);
    // Judged before anyone hears of the new text, so that what it says about the seed is never the old seed's.
    derive();
    emit seedTextChanged();
    // refusal_ is what derive just set, so an empty one clears an earlier error.
    setError(refusal_);
    prefillName();
}

void AddTOTPSheetModel::setName(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    emit nameChanged();
    derive();
}

void AddTOTPSheetModel::setTargetItemID(std::optional<Uuid> id) {
    if (id == targetItemID_) return;
    targetItemID_ = id;
    emit targetItemIDChanged();
    derive();
}

bool AddTOTPSheetModel::canSave() const { return parsed_ && !busy_ && !(needsName() && name_.empty()); }

void AddTOTPSheetModel::derive() {
    std::optional<OTPAuthURI> parsed;
    refusal_.reset();
    const auto seed = trimWhitespace(seedText_);
    if (!seed.empty()) {
        try {
            // A code is computed at the current clock and thrown away, so parsed is set only for a
            // seed that both parses and computes.
            auto link = TOTP::parameters(seed);
            (void)TOTP::code(seed, app_.clock().now());
            parsed = std::move(link);
        } catch (const TOTPError& error) {
            // Only an uncomputable seed gets a message; any other failure just leaves the text
            // unparsed.
            if (error.kind() == TOTPError::Kind::uncomputable) refusal_ = error.what();
        } catch (const std::exception&) {
            // Not a code (yet): the sheet stays unsaveable while it is typed.
        }
    }
    const bool parsedChanges = !sameSeed(parsed, parsed_);
    parsed_ = std::move(parsed);
    if (parsedChanges) emit parsedChanged();

    if (needsName() != needsName_) {
        needsName_ = needsName();
        emit needsNameChanged();
    }
    if (canSave() != canSave_) {
        canSave_ = canSave();
        emit canSaveChanged();
    }
}

void AddTOTPSheetModel::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}

void AddTOTPSheetModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
    derive();
}

void AddTOTPSheetModel::setScanning(bool scanning) {
    if (scanning == scanning_) return;
    scanning_ = scanning;
    emit scanningChanged();
}

std::optional<std::string> AddTOTPSheetModel::previewCode(TimePoint date) const {
    if (!parsed_) return std::nullopt;
    // The code comes from the raw seed text, with parsed_ acting only as a gate; a failed
    // computation gives no preview.
    auto code = TOTPDisplay::codeAt(seedText_, date);
    if (!code) return std::nullopt;
    return TOTPDisplay::grouped(*code);
}

std::string AddTOTPSheetModel::previewCaption() const {
    if (!parsed_) return {};
    const auto* issuer = nonEmpty(parsed_->issuer);
    const auto* account = nonEmpty(parsed_->account);
    // For example, issuer "Bank" and account "user" give "Bank · user".
    if (issuer && account) return *issuer + " \u00b7 " + *account;
    if (issuer) return *issuer;
    if (account) return *account;
    return {};
}

bool AddTOTPSheetModel::showsInvalidSeed() const {
    // Empty text and a refused seed are not shown as invalid: the refusal already explains the
    // second.
    return !parsed_ && !refusal_ && !trimWhitespace(seedText_).empty();
}

// The link's label is outside text: the name it suggests passes the display filter, so a
// bidirectional control or a line break in it is never saved as the item's name.
// A name the owner has not typed follows the link: a replaced link replaces the name it suggested,
// and an empty or refused one takes it away. Half a link, while it is typed, leaves it.
void AddTOTPSheetModel::prefillName() {
    if ((!name_.empty() && name_ != suggestedName_) || showsInvalidSeed()) return;
    std::string suggested;
    if (const auto* issuer = parsed_ ? nonEmpty(parsed_->issuer) : nullptr) {
        suggested = displayLine(*issuer);
    } else if (const auto* account = parsed_ ? nonEmpty(parsed_->account) : nullptr) {
        suggested = displayLine(*account);
    }
    // Remembered so that a later link can tell its own suggestion from a typed name; an empty
    // suggestion clears the name.
    suggestedName_ = suggested;
    setName(std::move(suggested));
}

QCoro::Task<> AddTOTPSheetModel::loadRows() {
    // With a fixed target there is no item to choose, so no rows are loaded.
    if (target_) co_return;
    QPointer<AddTOTPSheetModel> self(this);
    auto listing = app_.listItems();
    auto rows = co_await listing;
    if (!self || rows == rows_) co_return;
    rows_ = std::move(rows);
    emit rowsChanged();
}

QCoro::Task<> AddTOTPSheetModel::scanScreen() {
    if (scanning_) co_return;
    setScanning(true);
    setError(std::nullopt);
    QPointer<AddTOTPSheetModel> self(this);
    auto scanner = scanner_;
    std::optional<std::string> payload;
    // The default failure, replaced only by the two recognised scan error codes; any other
    // exception is logged and keeps it.
    std::string_view failure = kScreenNoQR;
    try {
        auto scan = scanner->onScreen();
        payload = co_await scan;
    } catch (const QRScan::ScanError& error) {
        if (error.code() == QRScan::ScanError::Case::screenCaptureDenied) failure = kScreenCaptureDenied;
        if (error.code() == QRScan::ScanError::Case::notAnOTPAuthCode) failure = kScreenNotOTPAuth;
    } catch (...) {
        logFailure("could not scan the screen");
    }
    if (!self) co_return;
    if (payload) {
        setSeedText(std::move(*payload));
    } else {
        setError(std::string(failure));
    }
    setScanning(false);
}

void AddTOTPSheetModel::readImage(const std::string& path) {
    try {
        setSeedText(scanner_->inFile(path));
        // Repeated because setSeedText returns early for unchanged text, and an error left from an
        // earlier attempt must still be replaced.
        setError(refusal_);
    } catch (const QRScan::ScanError& error) {
        setError(std::string(error.code() == QRScan::ScanError::Case::notAnOTPAuthCode ? kImageNotOTPAuth : kImageNoQR));
    } catch (...) {
        setError(std::string(kImageNoQR));
    }
}

QCoro::Task<> AddTOTPSheetModel::save() {
    if (!parsed_ || busy_) co_return;
    auto seed = trimWhitespace(seedText_);
    setBusy(true);
    setError(std::nullopt);
    // Everything the write needs is taken now: the sheet may close before it ends, and the write
    // and onAdded still run.
    QPointer<AddTOTPSheetModel> self(this);
    auto onAdded = onAdded_;
    // A fixed target wins over the chosen item; with neither, a new item is made.
    const auto destination = target_ ? std::optional<Uuid>(target_->id) : targetItemID_;
    bool stored = false;
    std::exception_ptr failure;
    try {
        if (destination) {
            auto writing = app_.setOTPField(*destination, std::move(seed));
            co_await writing;
        } else {
            ItemPayload payload;
            payload.name = name_;
            // The new item holds one otp field with the trimmed seed and is created as "login"
            // with the human-gated tier.
            payload.fields.push_back(ItemField{"otp", ItemField::Kind::otp, std::move(seed), true});
            auto writing =
                app_.addItem(std::move(payload), "login", std::string(toText(UDSAIAccess::humanGated)), std::nullopt);
            co_await writing;
        }
        stored = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stored) {
        if (self) {
            // A name clash gives its own sentence and anything else the generic failure; nothing
            // is set once the sheet is gone.
            setError(AppModel::nameTakenSentence(failure).value_or(std::string(kSaveFailed)));
            setBusy(false);
        }
        co_return;
    }
    if (onAdded) {
        try {
            auto adding = onAdded();
            co_await adding;
        } catch (...) {
            // The code is stored; a failed reload of the window's lists is the window's to show.
        }
    }
    if (!self) co_return;
    emit saved();
    // Handlers of saved may destroy the sheet, so self is checked again before busy is cleared.
    if (self) setBusy(false);
}

}  // namespace vael
