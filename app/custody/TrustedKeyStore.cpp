/*
 * Pins, for each account, the fingerprint of the key this side trusts. On first use the first
 * fingerprint seen is pinned, and every later one must match it. confirm records a fingerprint the
 * owner has confirmed, together with the handle it was confirmed for; vouchesFor says yes only to
 * a confirmed pin whose fingerprint and handle both match. This logic rests on pinOf, pin and
 * pinsKnown. The in-memory store answers these from a map; the file store answers from a JSON file
 * that it reads lazily under its mutex, trusting no new key until that file has been read, merging
 * any pins made in the meantime over the file, and keeping a damaged file aside before it
 * overwrites it.
 */
#include "app/custody/TrustedKeyStore.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/custody/AccountHandle.h"
#include "app/custody/PrivateFiles.h"
#include "core/Log.h"

namespace vael {

namespace {

constexpr std::string_view kLogCategory = "custody.trusted-keys";

// "20250307T090501Z": sorts by time and is safe in a file name.
std::string compactUtc(TimePoint time) {
    using namespace std::chrono;
    // The time is truncated to whole seconds and then to whole days; the remainder is the time of
    // day, so 09:05:01 gives hours 9, minutes 5 and seconds 1.
    const auto secs = floor<seconds>(time);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02ld%02ld%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buffer;
}

constexpr const char* kFingerprintField = "fingerprint";
constexpr const char* kConfirmedField = "confirmed";
constexpr const char* kHandleField = "handle";

// Accepts two forms. A bare string is the first-use form and sets only the fingerprint. An object
// needs a string fingerprint and may also hold a boolean "confirmed" and a string "handle". Any
// other shape gives nullopt, and that makes the whole file fail to decode.
std::optional<TrustedKeyPin> decodePin(const nlohmann::json& value) {
    if (value.is_string()) return TrustedKeyPin{.fingerprint = value.get<std::string>()};
    if (!value.is_object()) return std::nullopt;
    const auto fingerprint = value.find(kFingerprintField);
    if (fingerprint == value.end() || !fingerprint->is_string()) return std::nullopt;
    TrustedKeyPin pin{.fingerprint = fingerprint->get<std::string>()};
    if (const auto confirmed = value.find(kConfirmedField); confirmed != value.end()) {
        if (!confirmed->is_boolean()) return std::nullopt;
        pin.confirmed = confirmed->get<bool>();
    }
    if (const auto handle = value.find(kHandleField); handle != value.end()) {
        if (!handle->is_string()) return std::nullopt;
        pin.handle = handle->get<std::string>();
    }
    return pin;
}

}  // namespace

std::optional<std::string> TrustedKeyStore::pinnedFingerprint(const Uuid& accountID) const {
    if (auto pinned = pinOf(accountID)) return std::move(pinned->fingerprint);
    return std::nullopt;
}

// An existing pin is never replaced here: the answer is true only when the fingerprint matches it
// exactly. With no pin, and pins that cannot yet be known because the file is unreadable, nothing
// is pinned and the answer is false.
bool TrustedKeyStore::trustOnFirstUse(const std::string& fingerprint, const Uuid& accountID) {
    if (auto pinned = pinOf(accountID)) return pinned->fingerprint == fingerprint;
    if (!pinsKnown()) return false;
    pin(TrustedKeyPin{.fingerprint = fingerprint}, accountID);
    return true;
}

bool TrustedKeyStore::confirm(const std::string& fingerprint, const Uuid& accountID, const std::string& handle) {
    const auto pinned = pinOf(accountID);
    const bool claimantsPin = pinned && pinned->confirmed && pinned->handle.empty();
    // A different fingerprint is refused, except when the pin is confirmed, has no handle, and a
    // handle is now given. Example: a pin {F1, confirmed, ""} followed by confirm(F2, id, "h") is
    // replaced by {F2, confirmed, "h"}.
    if (pinned && pinned->fingerprint != fingerprint && !(claimantsPin && !handle.empty())) return false;
    if (!pinned && !pinsKnown()) return false;
    TrustedKeyPin confirmed{.fingerprint = fingerprint, .confirmed = true, .handle = handle};
    // A confirmation made without a handle keeps the handle that an earlier confirmation recorded.
    if (handle.empty() && pinned && pinned->confirmed) confirmed.handle = pinned->handle;
    // The pin is stored, and for the file store saved, only when something actually changed.
    if (pinned != confirmed) pin(std::move(confirmed), accountID);
    return true;
}

bool TrustedKeyStore::vouchesFor(const std::string& fingerprint, const Uuid& accountID,
                                 const std::string& handle) const {
    const auto pinned = pinOf(accountID);
    // An empty handle is never vouched for. sameHandle counts a letter and its own case partner as
    // the same character.
    return pinned && pinned->confirmed && pinned->fingerprint == fingerprint && !handle.empty() &&
           sameHandle(pinned->handle, handle);
}

std::string encodeTrustedKeyPins(const TrustedKeyPins& pins) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [account, pin] : pins) {
        // A first-use pin keeps the plain form, which earlier versions read too.
        if (!pin.confirmed && pin.handle.empty()) {
            object[account.text()] = pin.fingerprint;
            continue;
        }
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry[kFingerprintField] = pin.fingerprint;
        entry[kConfirmedField] = pin.confirmed;
        entry[kHandleField] = pin.handle;
        object[account.text()] = std::move(entry);
    }
    // Fingerprints and handles come from the server: replace invalid UTF-8 rather than fail the write.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<TrustedKeyPins> decodeTrustedKeyPins(std::string_view json) {
    // Parsing with exceptions turned off gives a discarded value for text that is not valid JSON.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    TrustedKeyPins pins;
    for (const auto& [key, entry] : value.items()) {
        const auto account = Uuid::parse(key);
        auto pin = decodePin(entry);
        // One bad account key or entry rejects the whole file, not just that entry.
        if (!account || !pin) return std::nullopt;
        pins[*account] = std::move(*pin);
    }
    return pins;
}

std::optional<TrustedKeyPin> InMemoryTrustedKeyStore::pinOf(const Uuid& accountID) const {
    std::lock_guard lock(mutex_);
    const auto found = pins_.find(accountID);
    if (found == pins_.end()) return std::nullopt;
    return found->second;
}

void InMemoryTrustedKeyStore::pin(TrustedKeyPin pin, const Uuid& accountID) {
    std::lock_guard lock(mutex_);
    pins_[accountID] = std::move(pin);
}

FileTrustedKeyStore::FileTrustedKeyStore(std::string path)
    : FileTrustedKeyStore(std::move(path), std::make_shared<SystemClock>()) {}

FileTrustedKeyStore::FileTrustedKeyStore(std::string path, std::shared_ptr<const Clock> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
    std::lock_guard lock(mutex_);
    // The file is read once at construction. If that read fails, read_ stays false and the next
    // call tries again.
    readIfNeeded();
}

// Returns whether pins_ reflects the file. Once the file has been read, even if it turned out
// damaged, this stays true and the file is not read again.
bool FileTrustedKeyStore::readIfNeeded() const {
    if (read_) return true;
    std::optional<std::string> contents;
    try {
        contents = readPrivateFile(path_);
    } catch (const PrivateFileError& error) {
        // Warns only once per store, however many calls find the file unreadable.
        if (!warnedUnreadable_)
            logMessage(LogLevel::Warning, kLogCategory,
                       std::string(error.what()) + " Until it can be read, no new key is trusted.");
        warnedUnreadable_ = true;
        return false;
    }
    read_ = true;
    TrustedKeyPins stored;
    // A missing or empty file means no pins; it is not treated as damaged.
    if (contents && !contents->empty()) {
        if (auto pins = decodeTrustedKeyPins(*contents)) {
            stored = std::move(*pins);
        } else {
            logMessage(LogLevel::Warning, kLogCategory,
                       path_ + " is damaged; it is read as holding no pins and will be kept aside before the next pin.");
            // The store still counts as read, so pins work; the damaged contents are kept aside by
            // save before anything overwrites them.
            keepAsideBeforeWrite_ = true;
        }
    }
    // Pins made while the file could not be read are the newer ones.
    const bool madeMeanwhile = !pins_.empty();
    // For an account pinned both in the file and in memory, the pin made in memory wins.
    for (auto& [account, pin] : pins_) stored[account] = std::move(pin);
    pins_ = std::move(stored);
    // The merged set is saved so that pins made while the file was unreadable reach the file.
    if (madeMeanwhile) save();
    return true;
}

void FileTrustedKeyStore::save() const {
    try {
        // If keepFileAside throws, the flag stays set and the write below is skipped, so the
        // damaged file is never overwritten before it has been kept aside.
        if (keepAsideBeforeWrite_) {
            if (auto aside = keepFileAside(path_, "damaged-" + compactUtc(clock_->now())))
                logMessage(LogLevel::Warning, kLogCategory, "Kept the unreadable " + path_ + " as " + *aside + ".");
            keepAsideBeforeWrite_ = false;
        }
        writePrivateFileAtomically(path_, encodeTrustedKeyPins(pins_));
    } catch (const PrivateFileError& error) {
        // The pin stays in memory for this run; the old file stays as it was.
        logMessage(LogLevel::Warning, kLogCategory, error.what());
    }
}

std::optional<TrustedKeyPin> FileTrustedKeyStore::pinOf(const Uuid& accountID) const {
    std::lock_guard lock(mutex_);
    readIfNeeded();
    const auto found = pins_.find(accountID);
    if (found == pins_.end()) return std::nullopt;
    return found->second;
}

void FileTrustedKeyStore::pin(TrustedKeyPin pin, const Uuid& accountID) {
    std::lock_guard lock(mutex_);
    // When the file is still unreadable, the pin lives only in pins_, and readIfNeeded later
    // merges it over the file's contents.
    const bool known = readIfNeeded();
    pins_[accountID] = std::move(pin);
    // A file never read is never overwritten: the pin waits in memory until it reads.
    if (known) save();
}

bool FileTrustedKeyStore::pinsKnown() const {
    std::lock_guard lock(mutex_);
    // Stays false while the file cannot be read; trustOnFirstUse and confirm then refuse to make
    // any new pin.
    return readIfNeeded();
}

}  // namespace vael
