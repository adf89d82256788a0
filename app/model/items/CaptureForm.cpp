#include "app/model/items/CaptureForm.h"

#include <algorithm>
#include <string_view>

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

std::string CaptureForm::siteWarning(const LiveCredentialCapturePresenter::Pending& pending) {
    const std::string site = siteShown(pending);
    for (std::size_t at = 0; at < site.size();) {
        const auto end = std::min(site.find('.', at), site.size());
        const std::string_view label(site.data() + at, end - at);
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-')
            return "This site\u2019s address uses look-alike letters, so it is shown in its coded form. It may not be "
                   "the site it resembles: check it before you save.";
        at = end + 1;
    }
    return {};
}

}  // namespace vael
