// Asking the user to enter a login an agent needs, and storing it.
#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"
#include "core/text/UrlComponents.h"
#include "crypto/TOTP.h"

namespace vael {

using namespace itemsource;
using Case = VaultUDSManagementError::Case;
using CollectionContext = StoreVaultItemSource::CollectionContext;

namespace {

// The group a capture naming `group` writes to, when it exists already: as targetGroup finds it,
// without creating it.
std::optional<CollectionContext> existingTarget(const std::vector<CollectionContext>& groups,
                                                const StoreVaultItemSource::Defaults& defaults,
                                                const std::string& group) {
    const auto& name = group.empty() ? defaults.collectionName : group;
    std::optional<CollectionContext> named;
    for (const auto& context : groups) {
        if (group.empty() && context.record.id == defaults.collectionID) return context;
        if (!named && context.record.orgId == defaults.projectID && !context.parentId &&
            spelledAlike(context.name, name)) {
            named = context;
        }
    }
    return named;
}

// Why a one-time-code seed entered with a login would give no code; nothing for one that gives a
// code, or for none.
std::optional<std::string> seedRefusal(const std::string& seed) {
    if (seed.empty()) return std::nullopt;
    try {
        (void)TOTP::parameters(seed);
    } catch (const TOTPError& error) {
        if (error.kind() == TOTPError::Kind::uncomputable) return std::string(error.what());
        return std::string("The one-time code isn't a valid otpauth link or base32 seed.");
    }
    return std::nullopt;
}

}  // namespace

VaultUDSSecretMetadata StoreVaultItemSource::captureSecret(const VaultUDSRequest& request,
                                                           const WhileAsking& whileAsking) {
    auto origin = trimmedOr(request.url, {});
    if (origin.empty()) fail(Case::invalid);
    // The sheet tells the owner which site wants a login: an agent may name a site, nothing else,
    // and the site stored is the one the sheet shows. A look-alike host is shown and stored in its
    // ASCII form; one that hides characters is refused.
    auto site = shownSite(std::move(origin));
    origin = std::move(site.origin);
    const std::optional<std::string> shown = std::move(site.host);
    if (!capturePresenter_) fail(Case::unsupported);
    auto suggestedName = trimmedOr(request.name, {});
    const auto suggestion = shownName(suggestedName.empty() ? *shown : suggestedName);
    // A login typed into a locked vault could not be kept: do not ask for it.
    requireUnlocked();

    // The sheet refuses a taken name before it closes, so the owner can change it without typing
    // the login again; the check after the answer stays, for a name taken meanwhile. Asking writes
    // nothing, and any failure to answer leaves the refusal to that check.
    const CredentialCapturePresenter::Refusal refusal = [this](const CapturedCredential& proposed) {
        if (auto why = seedRefusal(SecretText(trimmedOr(proposed.otpSecret, {})).text())) return why;
        try {
            requireUnlocked();
            const auto view = snapshot(OnReadFailure::raise);
            if (const auto target = existingTarget(view->collections, defaults_, trimmedOr(proposed.group, {}))) {
                (void)refuseItemNameClash(*target, proposed.name, std::nullopt);
            }
        } catch (const VaultUDSManagementError& error) {
            if (error.code() == Case::alreadyExists) return std::optional<std::string>(error.what());
        } catch (...) {
            // Any other failure is no reason to refuse the name: the check after the answer decides.
        }
        return std::optional<std::string>();
    };
    std::optional<CapturedCredential> captured;
    whileAsking([&] { captured = capturePresenter_->present(origin, suggestion, refusal); });
    if (!captured) fail(Case::cancelled);
    const SecretText password(std::move(captured->password));
    SecretText::wipe(captured->password);
    const SecretText seed(trimmedOr(captured->otpSecret, {}));
    if (captured->otpSecret) SecretText::wipe(*captured->otpSecret);
    if (trimWhitespace(password.text()).empty()) fail(Case::cancelled);
    if (auto why = seedRefusal(seed.text())) throw VaultUDSManagementError::invalidBecause(*why);
    // The sheet may have stayed open across a lock or a key rotation: the group and its key are
    // read only now.
    requireUnlocked();

    const auto target = targetGroup(trimmedOr(captured->group, {}), {}, captured->name);
    // The group held live from here to the write, as a create holds it: a deletion of it meanwhile
    // would leave the login under a group no listing shows. A name already taken in the group is
    // refused, as a create is: a reference stands for one item.
    SyncEngine::Holds holds(holdLiveGroup(target.record.id));
    holds.add(refuseItemNameClash(target, captured->name, std::nullopt));
    const auto id = Uuid::random();
    ItemPayload payload;
    payload.name = captured->name;
    if (auto username = trimmedOr(captured->username, {}); !username.empty()) {
        payload.fields.push_back(ItemField{"username", ItemField::Kind::username, std::move(username), false});
    }
    payload.fields.push_back(ItemField{"password", ItemField::Kind::password, password.text(), true});
    if (!seed.empty()) payload.fields.push_back(ItemField{"otp", ItemField::Kind::otp, seed.text(), true});
    payload.url = origin;

    writeNewItem(itemBody(id, target.record.id, "login", sealPayload(payload, id, target),
                          std::string(toText(captured->aiAccess)), 1),
                 nameTag(payload.name, target.key), &holds);
    const auto passwordField = firstOfKind(payload, ItemField::Kind::password).value_or(0);
    return metadata(id, target.name, payload, payload.fields[passwordField], captured->aiAccess);
}

}  // namespace vael
