// Helpers shared by the item source's operation files.
#include "app/agent/ops/ItemSourceSupport.h"

#include "core/text/TextRules.h"
#include "core/text/UrlComponents.h"

namespace vael {

using itemsource::fail;
using Case = VaultUDSManagementError::Case;

namespace itemsource {

std::string trimmedOr(const std::optional<std::string>& value, std::string_view fallback) {
    if (value) {
        auto trimmed = trimmedName(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

// Calls trimmedOr with an empty fallback, so absent and blank values both come back empty and are
// refused here. Trimming follows the name rule of trimmedOr, unlike requiredValue below.
std::string required(const std::optional<std::string>& value) {
    auto trimmed = trimmedOr(value, {});
    if (trimmed.empty()) fail(Case::invalid);
    return trimmed;
}

std::string requiredValue(const std::optional<std::string>& value) {
    // Uses trimWhitespace, not the name trimming of trimmedOr, so a secret keeps everything but
    // its outer white space.
    auto trimmed = value ? trimWhitespace(*value) : std::string();
    if (trimmed.empty()) fail(Case::invalid);
    return trimmed;
}

std::optional<std::vector<std::string>> cleanList(const std::optional<std::vector<std::string>>& list) {
    if (!list) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& entry : *list) {
        auto trimmed = trimWhitespace(entry);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    // A list holding only blank entries comes back as nothing, the same as an absent list, so
    // callers cannot tell the two apart.
    if (kept.empty()) return std::nullopt;
    return kept;
}

UDSAIAccess tierOf(std::string_view stored) { return aiAccessFromText(stored).value_or(UDSAIAccess::aiHidden); }

ResolvedItem resolvedField(const ItemRecord& row, const ItemPayload& payload, const ItemField& field,
                           std::string place) {
    // The tier comes from the stored row and the rest from the opened payload and this one field.
    // The field's value goes into the answer.
    return ResolvedItem{.aiAccess = tierOf(row.aiAccess),
                        .value = field.value,
                        .type = std::string(kindText(field.kind)),
                        .name = payload.name,
                        .url = payload.url,
                        .allowedHosts = payload.allowedHosts,
                        .allowedCommands = payload.allowedCommands,
                        .place = std::move(place)};
}

std::string tierWords(UDSAIAccess tier) { return std::string(tierTitle(tier)); }

// Gives the index of the earliest field of `kind` in payload order, or nothing when no field has
// that kind or the payload has no fields.
std::optional<std::size_t> firstOfKind(const ItemPayload& payload, ItemField::Kind kind) {
    for (std::size_t i = 0; i < payload.fields.size(); ++i) {
        if (payload.fields[i].kind == kind) return i;
    }
    return std::nullopt;
}

VaultUDSSecretMetadata metadata(const Uuid& id, const std::string& group, const ItemPayload& payload,
                                const ItemField& field, UDSAIAccess tier) {
    // The reference is made from the group name, the item name and the field label, the same three
    // parts the listing builds its references from.
    return VaultUDSSecretMetadata{
        .id = id.text(),
        .ref = VaultRef::make(group, payload.name, field.label),
        .name = payload.name,
        .fieldLabel = field.label,
        .kind = std::string(kindText(field.kind)),
        .aiAccess = tier,
        .group = group,
        .url = payload.url,
        .allowedHosts = payload.allowedHosts,
        .allowedCommands = payload.allowedCommands,
    };
}

ShownSite shownSite(std::string origin) {
    // When a host is found and shownHost gives a different form, the origin is rewritten to carry
    // that form. If the rewrite fails to parse back to the shown host, the origin is cleared so
    // the check below refuses it.
    const auto host = UrlComponents::webHost(origin);
    const auto shown = host ? UrlComponents::shownHost(*host) : std::nullopt;
    if (shown && *shown != *host) {
        if (auto rewritten = UrlComponents::withHost(origin, *shown)) origin = std::move(*rewritten);
        if (UrlComponents::webHost(origin) != shown) origin.clear();
    }
    // Refuses both an origin with no shown host and one that could not be made to carry it. The
    // error carries the invalid-origin text of a credential capture error.
    if (!shown || origin.empty()) {
        throw VaultUDSManagementError::invalidBecause(
            CredentialCaptureError(CredentialCaptureError::Case::invalidOrigin).what());
    }
    return ShownSite{std::move(origin), *shown};
}

}  // namespace itemsource

}  // namespace vael
