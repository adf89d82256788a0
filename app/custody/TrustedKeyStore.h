#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"
#include "core/Uuid.h"

namespace vael {

// The key fingerprint pinned for another account.
struct TrustedKeyPin {
    std::string fingerprint;
    // The owner compared the fingerprint with the account's holder. A pin taken on first use (a
    // rotation meeting a member) only guards against a later change of the key.
    bool confirmed = false;
    // The handle the owner confirmed the account under; empty when none is known.
    std::string handle = {};

    bool operator==(const TrustedKeyPin&) const = default;
};

// Pinned key fingerprints of other accounts, one per account, with trust on first use.
class TrustedKeyStore {
public:
    virtual ~TrustedKeyStore() = default;

    virtual std::optional<TrustedKeyPin> pinOf(const Uuid& accountID) const = 0;
    // Replaces any earlier pin of the account.
    virtual void pin(TrustedKeyPin pin, const Uuid& accountID) = 0;
    // Whether every earlier pin is known. When not, no fingerprint is new for certain: a substitute
    // key could pass for a first one.
    virtual bool pinsKnown() const { return true; }

    std::optional<std::string> pinnedFingerprint(const Uuid& accountID) const;

    // The first fingerprint seen for an account is pinned, unconfirmed, and trusted; later ones must
    // match it exactly. A mismatch never replaces the pin. While the pins are not known, only a
    // pinned fingerprint is trusted.
    bool trustOnFirstUse(const std::string& fingerprint, const Uuid& accountID);
    // The owner typed the fingerprint the account's holder read out: the holder of the handle the
    // owner asked for, or, with an empty `handle`, an invite's claimant, whose account only the server
    // names. Trusted as trustOnFirstUse trusts; the pin then records the confirmation and the handle
    // (an empty one keeps the handle confirmed before). A key typed under a handle also takes the
    // place of a differing pin typed for a claimant: that pin's account was the server's word.
    bool confirm(const std::string& fingerprint, const Uuid& accountID, const std::string& handle);
    // Whether the owner confirmed exactly this key for this account under this handle (sameHandle),
    // so that it needs no typing again.
    bool vouchesFor(const std::string& fingerprint, const Uuid& accountID, const std::string& handle) const;
};

using TrustedKeyPins = std::map<Uuid, TrustedKeyPin>;

// The pin file's JSON: one object whose keys are upper-case account identifiers. A value is either
// the fingerprint text (a pin taken on first use, as every pin of earlier versions reads), or an
// object with "fingerprint", "confirmed" and "handle", whose other keys are ignored. Anything else
// reads as nothing.
std::string encodeTrustedKeyPins(const TrustedKeyPins& pins);
std::optional<TrustedKeyPins> decodeTrustedKeyPins(std::string_view json);

class InMemoryTrustedKeyStore final : public TrustedKeyStore {
public:
    std::optional<TrustedKeyPin> pinOf(const Uuid& accountID) const override;
    void pin(TrustedKeyPin pin, const Uuid& accountID) override;

private:
    mutable std::mutex mutex_;
    TrustedKeyPins pins_;
};

// Pins kept in "trusted-keys.json", read once and written whole after each change. Nothing is
// raised. A file that cannot be read safely (its folder open to others, not a file, an I/O error)
// leaves the pins unknown: it is read again before each use, it is never overwritten unread, and
// pins made meanwhile wait in memory until it reads, then join its pins. A failed write keeps the
// pin in memory only. A file whose content is damaged reads as no pins and is kept aside
// ("<name>.damaged-<UTC time>") before it is first overwritten, so that no earlier pin is lost.
class FileTrustedKeyStore final : public TrustedKeyStore {
public:
    explicit FileTrustedKeyStore(std::string path);
    FileTrustedKeyStore(std::string path, std::shared_ptr<const Clock> clock);

    const std::string& path() const { return path_; }

    std::optional<TrustedKeyPin> pinOf(const Uuid& accountID) const override;
    void pin(TrustedKeyPin pin, const Uuid& accountID) override;
    bool pinsKnown() const override;

private:
    // Under the lock: reads the file unless it was read already; true when the pins are known.
    bool readIfNeeded() const;
    void save() const;

    std::string path_;
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    // Before the file was read: only the pins made since.
    mutable TrustedKeyPins pins_;
    mutable bool read_ = false;
    mutable bool warnedUnreadable_ = false;
    mutable bool keepAsideBeforeWrite_ = false;
};

}  // namespace vael
