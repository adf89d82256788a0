#include "app/model/items/CaptureForm.h"

#include "core/text/UnicodeText.h"
#include "core/text/UrlComponents.h"

namespace vael {

CapturedCredential CaptureForm::credential(const LiveCredentialCapturePresenter::Pending& pending) const {
    CapturedCredential credential;
    credential.name = !name.empty() ? name : pending.suggestedName.value_or(pending.origin);
    if (!username.empty()) credential.username = username;
    credential.password = password;
    if (!otpSecret.empty()) credential.otpSecret = otpSecret;
    credential.aiAccess = aiAccess;
    return credential;
}

std::string CaptureForm::siteShown(const LiveCredentialCapturePresenter::Pending& pending) {
    // The host as stored: the capture refused any that hides characters and wrote look-alikes in
    // their ASCII form, so this is what the item will hold.
    // Hidden characters elsewhere in the origin are dropped for reading; in the host they show nothing.
    const auto host = UrlComponents::webHost(displaySafe(pending.origin));
    const auto raw = UrlComponents::webHost(pending.origin);
    if (!host || (raw && raw != host)) return {};
    const auto shown = UrlComponents::shownHost(*host);
    return shown && *shown == *host ? *shown : std::string();
}

}  // namespace vael
