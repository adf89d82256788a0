/*
 * Shows a project's members and applies role changes and removals. Every server call runs through
 * runBlocking with captured copies. On success it rebuilds a copy of the member list and passes it
 * to setMembers, which emits only when the list differs. A model built without an API or
 * organisation skips every server call. Fingerprints are computed locally from the listed public
 * keys.
 */
#include "app/model/sharing/MembersViewModel.h"

#include <algorithm>

#include "api/Base64URL.h"
#include "app/model/Blocking.h"
#include "app/model/Observed.h"
#include "app/model/sharing/SharingContext.h"
#include "crypto/VaultCrypto.h"

namespace vael {

namespace {

// Empty when either key is absent or fails to decode, so a half-listed key pair never yields a
// fingerprint.
std::string fingerprintOf(const MemberDTO& member) {
    if (!member.x25519PublicKey || !member.ed25519PublicKey) return {};
    const auto x25519 = Base64URL::decode(*member.x25519PublicKey);
    const auto ed25519 = Base64URL::decode(*member.ed25519PublicKey);
    if (!x25519 || !ed25519) return {};
    return VaultCrypto::fingerprint(*x25519, *ed25519);
}

}  // namespace

const std::vector<std::string>& MembersViewModel::assignableRoles() { return SharingRoles::all(); }

MembersViewModel::MembersViewModel(std::vector<Member> members) : members_(std::move(members)) {}

// Only this constructor sets the organisation; the other leaves it empty, so load, setRole and
// remove return at once.
MembersViewModel::MembersViewModel(std::shared_ptr<InviteAPI> api, Uuid orgId, std::vector<Member> members)
    : api_(std::move(api)), orgId_(orgId), members_(std::move(members)) {}

void MembersViewModel::setMembers(std::vector<Member> members) {
    if (assignChanged(members_, std::move(members))) emit membersChanged();
}

void MembersViewModel::setErrorMessage(std::optional<std::string> message) {
    if (assignChanged(errorMessage_, std::move(message))) emit errorMessageChanged();
}

void MembersViewModel::setLoading(bool loading) {
    if (assignChanged(isLoading_, loading)) emit isLoadingChanged();
}

QCoro::Task<> MembersViewModel::load() {
    if (!api_ || !orgId_) co_return;
    auto keep = weak_from_this().lock();
    setLoading(true);
    try {
        auto listed = runBlocking([api = api_, org = *orgId_] { return api->listMembers(org); });
        auto answer = co_await listed;
        std::vector<Member> members;
        members.reserve(answer.size());
        for (auto& dto : answer) members.push_back(Member{dto.accountId, std::move(dto.role), fingerprintOf(dto)});
        setMembers(std::move(members));
        // The error is cleared only on success. On failure the previous list stays and only the
        // message changes.
        setErrorMessage(std::nullopt);
    } catch (...) {
        setErrorMessage(std::string(kLoadFailed));
    }
    // Runs after both success and failure, so loading never sticks.
    setLoading(false);
}

QCoro::Task<> MembersViewModel::setRole(Uuid accountId, std::string role) {
    if (!api_ || !orgId_) co_return;
    // An unknown role is rejected before the server is asked.
    if (!SharingRoles::isRole(role)) co_return;
    auto keep = weak_from_this().lock();
    try {
        auto changed = runBlocking([api = api_, org = *orgId_, accountId, role] { api->setMemberRole(org, accountId, role); });
        co_await changed;
        // Updated only after the server accepts the change. An account not in the list leaves it
        // unchanged, and no signal fires.
        auto members = members_;
        auto found = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.accountId == accountId; });
        if (found != members.end()) found->role = role;
        setMembers(std::move(members));
        setErrorMessage(std::nullopt);
    } catch (...) {
        setErrorMessage(std::string(kRoleFailed));
    }
}

void MembersViewModel::setRole(int index, const std::string& role) {
    // Out-of-range indexes and unknown roles are ignored; nothing reaches the server.
    if (index < 0 || index >= static_cast<int>(members_.size()) || !SharingRoles::isRole(role)) return;
    auto members = members_;
    members[static_cast<std::size_t>(index)].role = role;
    setMembers(std::move(members));
}

QCoro::Task<> MembersViewModel::remove(Uuid accountId) {
    if (!api_ || !orgId_) co_return;
    auto keep = weak_from_this().lock();
    try {
        auto removed = runBlocking([api = api_, org = *orgId_, accountId] { api->removeMember(org, accountId); });
        co_await removed;
        auto members = members_;
        // Removes every entry with that account id.
        std::erase_if(members, [&](const Member& m) { return m.accountId == accountId; });
        setMembers(std::move(members));
        setErrorMessage(std::nullopt);
    } catch (...) {
        setErrorMessage(std::string(kRemoveFailed));
    }
}

}  // namespace vael
