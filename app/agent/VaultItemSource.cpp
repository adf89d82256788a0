/*
 * Gives VaultItemSource its default reveal path and its capture call with no waiting work, and
 * gives capture errors their messages. The default findForReveal runs lookup, wipes the decrypted
 * value in place before clearing it, and hands back the item with a closure that runs lookup
 * again.
 */
#include "app/agent/VaultItemSource.h"

#include <sodium.h>

namespace vael {

namespace {

const char* captureMessage(CredentialCaptureError::Case c) {
    switch (c) {
        case CredentialCaptureError::Case::cancelled: return "the capture was cancelled";
        case CredentialCaptureError::Case::noPresenter: return "nothing can ask the user for a login";
        case CredentialCaptureError::Case::invalidOrigin: return "the origin is not a web address";
    }
    return "the capture failed";
}

}  // namespace

std::optional<VaultItemSource::RevealCandidate> VaultItemSource::findForReveal(const VaultRef& ref) {
    auto found = lookup(ref);
    if (!found) return std::nullopt;
    if (!found->value.empty()) sodium_memzero(found->value.data(), found->value.size());
    found->value.clear();
    // The closure captures this, so the source must outlive the candidate's open function.
    return RevealCandidate{std::move(*found), [this, ref] { return lookup(ref); }};
}

CredentialCaptureError::CredentialCaptureError(Case c) : std::runtime_error(captureMessage(c)), case_(c) {}

VaultUDSSecretMetadata VaultItemSource::captureSecret(const VaultUDSRequest& request) {
    // The asking function runs the sheet directly, holding nothing back.
    return captureSecret(request, [](const std::function<void()>& ask) { ask(); });
}

}  // namespace vael
