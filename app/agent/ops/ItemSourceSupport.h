#pragma once

// Shared by the item source's operation files only.

#include <sodium.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/NameClashes.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "crypto/ItemPayload.h"

namespace vael {

// The opened group and project names that every operation starts from; kept between calls only when
// it was built without a failed read.
struct StoreVaultItemSource::Snapshot {
    bool kept = false;
    std::vector<ProjectContext> projects;
    std::vector<CollectionContext> collections;
    std::vector<std::string> collectionNames;  // name keys, in the order of `collections`
    // Where each is, as a prompt says it, in the order of `collections`: made once, not per request.
    std::vector<std::string> collectionPlaces;
};

template <class Read>
auto StoreVaultItemSource::read(Reads& reads, Read&& call) const -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception&) {
        if (reads.policy == OnReadFailure::raise) throw;
        reads.failed = true;
        return {};
    }
}

namespace itemsource {

inline constexpr std::string_view kEnvelopeParams = itemlayout::kCryptoParams;

[[noreturn]] inline void fail(VaultUDSManagementError::Case c) { throw VaultUDSManagementError(c); }

// Trimmed as a name is (trimmedName); `fallback` when absent or blank.
std::string trimmedOr(const std::optional<std::string>& value, std::string_view fallback);
// Trimmed; absent or blank is an invalid request.
std::string required(const std::optional<std::string>& value);
// A secret value trimmed of white space and line breaks only: other characters at its ends are its own.
std::string requiredValue(const std::optional<std::string>& value);
// Trimmed entries without the blank ones; nothing when none is left.
std::optional<std::vector<std::string>> cleanList(const std::optional<std::vector<std::string>>& list);
// The stored tier text; an unknown text reads as the most restrictive tier.
UDSAIAccess tierOf(std::string_view stored);
// What a lookup answers of one field of an opened item, its value included.
ResolvedItem resolvedField(const ItemRecord& row, const ItemPayload& payload, const ItemField& field,
                           std::string place);
// The owner's words for a tier (tierTitle), as the prompts build their texts.
std::string tierWords(UDSAIAccess tier);
std::optional<std::size_t> firstOfKind(const ItemPayload& payload, ItemField::Kind kind);
// What create, get, update and the browser save answer for one field of an item; never its value.
VaultUDSSecretMetadata metadata(const Uuid& id, const std::string& group, const ItemPayload& payload,
                                const ItemField& field, UDSAIAccess tier);

// A site an agent names, as the owner is shown it: a look-alike host in its ASCII form, with the
// host it is shown by. One that hides characters (format, bidi, ignorable, control or space) is
// refused as an invalid argument.
struct ShownSite {
    std::string origin;
    std::string host;
};
ShownSite shownSite(std::string origin);

// A copy of a secret that is wiped when it goes away.
class SecretText {
public:
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    ~SecretText() { wipe(text_); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    static void wipe(std::string& text) { wipeText(text); }

private:
    std::string text_;
};

inline bool isLocked(const VaelCryptoError& error) { return error.code() == VaelCryptoError::Code::Locked; }

// The view's projects, as the name checks take them.
std::vector<nameclash::Project> namedProjects(const auto& view) {
    std::vector<nameclash::Project> projects;
    projects.reserve(view.projects.size());
    for (const auto& project : view.projects) projects.push_back({project.record.id, project.name});
    return projects;
}

}  // namespace itemsource

}  // namespace vael
