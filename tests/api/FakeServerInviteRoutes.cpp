// The routes of membership: invites, members, key grants and rotations.

#include "FakeServerState.h"

namespace vael::fake {

void FakeVaelServer::Impl::installInviteRoutes() {
    const std::string id(kUuidPattern);
    const std::string inviteId = "([^/]+)";

    on("GET", "/orgs/" + id + "/members", "listMembers", false, [this](const httplib::Request& req, const auto&) {
        const auto orgId = pathId(req, 1);
        if (!orgId) return fail(400, "bad id");
        if (!orgs.count(*orgId)) return fail(404, "no such organisation");
        json list = json::array();
        for (const Member& m : members[*orgId]) list.push_back(memberJSON(m));
        return ok(json{{key::kMembers, std::move(list)}});
    });

    on("PATCH", "/orgs/" + id + "/members/" + id, "setMemberRole", false,
       [this](const httplib::Request& req, const auto&) {
           const auto orgId = pathId(req, 1);
           const auto accountId = pathId(req, 2);
           const auto body = objectBody(req);
           if (!orgId || !accountId || !body) return fail(400, "bad request");
           const auto role = stringAt(*body, key::kRole);
           if (!role) return fail(400, "missing role");
           Member* member = findMember(*orgId, *accountId);
           if (!member) return fail(404, "no such member");
           member->role = *role;
           return noContent();
       });

    on("DELETE", "/orgs/" + id + "/members/" + id, "removeMember", false,
       [this](const httplib::Request& req, const auto&) {
           const auto orgId = pathId(req, 1);
           const auto accountId = pathId(req, 2);
           if (!orgId || !accountId) return fail(400, "bad id");
           auto& list = members[*orgId];
           const auto it = std::find_if(list.begin(), list.end(),
                                        [&](const Member& m) { return m.accountId == *accountId; });
           if (it == list.end()) return fail(404, "no such member");
           list.erase(it);
           return noContent();
       });

    on("POST", "/orgs/" + id + "/members", "addExistingMember", false,
       [this](const httplib::Request& req, const auto&) {
           const auto orgId = pathId(req, 1);
           const auto body = objectBody(req);
           if (!orgId || !body) return fail(400, "bad request");
           if (!orgs.count(*orgId)) return fail(404, "no such organisation");
           const auto accountId = uuidAt(*body, key::kAccountId);
           const auto role = stringAt(*body, key::kRole);
           const auto grants = body->find(key::kGrants);
           if (!accountId || !role || grants == body->end() || !grants->is_array())
               return fail(400, "missing member fields");
           if (!accounts.count(*accountId)) return fail(404, "no such account");
           if (findMember(*orgId, *accountId)) return fail(409, "already a member");
           Member member{*accountId, *role, {}, {}};
           for (const auto& g : *grants) {
               const auto cid = g.is_object() ? uuidAt(g, key::kCollectionId) : std::nullopt;
               const auto sealed = g.is_object() ? stringAt(g, key::kSealedKey) : std::nullopt;
               if (!cid || !sealed) return fail(400, "bad grant");
               member.grants.push_back(CollectionGrant{*cid, *sealed});
           }
           members[*orgId].push_back(std::move(member));
           return ok(json::object(), 201);
       });

    on("POST", "/orgs/" + id + "/invites", "createInvite", false, [this](const httplib::Request& req, const auto&) {
        const auto orgId = pathId(req, 1);
        const auto body = objectBody(req);
        if (!orgId || !body) return fail(400, "bad request");
        if (!orgs.count(*orgId)) return fail(404, "no such organisation");
        Invite inv;
        const auto role = stringAt(*body, key::kRole);
        const auto orgLabel = stringAt(*body, key::kOrgLabel);
        const auto inviterLabel = stringAt(*body, key::kInviterLabel);
        const auto ttl = intAt(*body, key::kTtlHours);
        const auto folders = body->find(key::kFolderIds);
        if (!role || !orgLabel || !inviterLabel || !ttl || folders == body->end() || !folders->is_array())
            return fail(400, "missing invite fields");
        if (*ttl <= 0) return fail(400, "bad ttlHours");
        std::vector<Uuid> folderIds;
        for (const auto& f : *folders) {
            const auto fid = f.is_string() ? Uuid::parse(f.get<std::string>()) : std::nullopt;
            if (!fid) return fail(400, "bad folder id");
            folderIds.push_back(*fid);
        }
        inv.id = Uuid::random().text();
        inv.token = randomText(32);
        inv.role = *role;
        inv.orgLabel = *orgLabel;
        inv.inviterLabel = *inviterLabel;
        inv.folderIds = std::move(folderIds);
        inv.email = stringAt(*body, key::kEmail);
        inv.pinnedHandle = stringAt(*body, key::kPinnedHandle);
        inv.ttlHours = *ttl;
        inv.createdAt = tick();
        invites[inv.id] = {*orgId, inv};
        return ok(json{{key::kId, inv.id}, {key::kToken, inv.token}}, 201);
    });

    on("GET", "/orgs/" + id + "/invites", "listInvites", false, [this](const httplib::Request& req, const auto&) {
        const auto orgId = pathId(req, 1);
        if (!orgId) return fail(400, "bad id");
        if (!orgs.count(*orgId)) return fail(404, "no such organisation");
        std::vector<const Invite*> list;
        for (const auto& [iid, entry] : invites)
            if (entry.first == *orgId) list.push_back(&entry.second);
        std::stable_sort(list.begin(), list.end(),
                         [](const Invite* a, const Invite* b) { return a->createdAt < b->createdAt; });
        json out = json::array();
        for (const Invite* inv : list) out.push_back(inviteJSON(*inv));
        return ok(json{{key::kInvites, std::move(out)}});
    });

    const auto findInvite = [this](const httplib::Request& req) -> Invite* {
        const auto orgId = pathId(req, 1);
        const auto it = invites.find(req.matches.size() > 2 ? req.matches[2].str() : std::string());
        if (!orgId || it == invites.end() || it->second.first != *orgId) return nullptr;
        return &it->second.second;
    };

    on("GET", "/orgs/" + id + "/invites/" + inviteId, "getInvite", false,
       [this, findInvite](const httplib::Request& req, const auto&) {
           const Invite* inv = findInvite(req);
           if (!inv) return fail(404, "no such invite");
           return ok(inviteJSON(*inv));
       });

    on("DELETE", "/orgs/" + id + "/invites/" + inviteId, "revokeInvite", false,
       [this, findInvite](const httplib::Request& req, const auto&) {
           const Invite* inv = findInvite(req);
           if (!inv) return fail(404, "no such invite");
           const std::string revoked = inv->id;
           invites.erase(revoked);
           return noContent();
       });

    on("POST", "/orgs/" + id + "/invites/" + inviteId + "/grant", "grantInvite", false,
       [this, findInvite](const httplib::Request& req, const auto&) {
           Invite* inv = findInvite(req);
           const auto body = objectBody(req);
           if (!inv) return fail(404, "no such invite");
           if (!body) return fail(400, "not a JSON object");
           if (inv->status != "claimed" || !inv->claimedAccountId) return fail(409, "invite not claimed");
           const auto grants = body->find(key::kGrants);
           if (grants == body->end() || !grants->is_array()) return fail(400, "missing grants");
           std::vector<SignedCollectionGrant> received;
           for (const auto& g : *grants) {
               const auto cid = g.is_object() ? uuidAt(g, key::kCollectionId) : std::nullopt;
               const auto sealed = g.is_object() ? stringAt(g, key::kSealedKey) : std::nullopt;
               const auto signature = g.is_object() ? stringAt(g, key::kSignature) : std::nullopt;
               if (!cid || !sealed || !signature) return fail(400, "bad grant");
               received.push_back(SignedCollectionGrant{*cid, *sealed, *signature});
           }
           inv->grants = std::move(received);
           const Uuid orgId = invites.at(inv->id).first;
           if (!findMember(orgId, *inv->claimedAccountId))
               members[orgId].push_back(Member{*inv->claimedAccountId, inv->role, {}, {}});
           return noContent();
       });

    on("POST", "/collections/" + id + "/rotate", "rotateCollectionKey", false,
       [this](const httplib::Request& req, const auto&) {
           const auto cid = pathId(req, 1);
           const auto body = objectBody(req);
           if (!cid || !body) return fail(400, "bad request");
           if (!liveCollection(*cid)) return fail(404, "no such collection");
           const auto epoch = intAt(*body, key::kKeyEpoch);
           const auto grants = body->find(key::kMemberGrants);
           const auto keys = body->find(key::kItemKeys);
           if (!epoch || *epoch < 0 || *epoch > 0xFFFFFFFFll || grants == body->end() || !grants->is_array() ||
               keys == body->end() || !keys->is_array())
               return fail(400, "missing rotation fields");
           Rotation rotation{*cid, static_cast<std::uint32_t>(*epoch), {}, {}};
           for (const auto& g : *grants) {
               const auto account = g.is_object() ? uuidAt(g, key::kAccountId) : std::nullopt;
               const auto sealed = g.is_object() ? stringAt(g, key::kSealedKey) : std::nullopt;
               const auto signature = g.is_object() ? stringAt(g, key::kSignature) : std::nullopt;
               if (!account || !sealed || !signature) return fail(400, "bad member grant");
               rotation.memberGrants.push_back(RotateMemberGrant{*account, *sealed, *signature});
           }
           for (const auto& k : *keys) {
               const auto item = k.is_object() ? uuidAt(k, key::kItemId) : std::nullopt;
               const auto wrapped = k.is_object() ? stringAt(k, key::kWrappedKey) : std::nullopt;
               if (!item || !wrapped) return fail(400, "bad item key");
               rotation.itemKeys.push_back(RotateItemKey{*item, *wrapped});
           }
           collections.at(*cid).keyEpoch = rotation.keyEpoch;
           rotations.push_back(std::move(rotation));
           return noContent();
       });

    on("GET", "/orgs/" + id + "/accounts", "lookupAccount", false, [this](const httplib::Request& req, const auto&) {
        const auto orgId = pathId(req, 1);
        const std::string handleKey(wire::query::kHandle);
        if (!orgId || !req.has_param(handleKey.c_str())) return fail(400, "bad request");
        const std::string handle = req.get_param_value(handleKey.c_str());
        for (const auto& [aid, a] : accounts)
            if (a.handle == handle) return ok(accountJSON(a));
        return fail(404, "no such account");
    });

    on("POST", std::string(route::kInviteClaim), "claimInvite", true,
       [this](const httplib::Request& req, const std::optional<Uuid>& caller) {
           const auto body = objectBody(req);
           if (!body) return fail(400, "not a JSON object");
           const auto token = stringAt(*body, key::kToken);
           if (!token) return fail(400, "missing token");
           for (auto& [iid, entry] : invites) {
               Invite& inv = entry.second;
               if (inv.token != *token) continue;
               if (clock > inv.createdAt + std::chrono::hours(inv.ttlHours)) return fail(410, "invite expired");
               if (inv.claimedAccountId && inv.claimedAccountId != caller) return fail(409, "invite already claimed");
               inv.status = "claimed";
               inv.claimedAccountId = *caller;
               return ok(json{{key::kOrgId, entry.first.text()}, {key::kRole, inv.role}});
           }
           return fail(404, "no such invite");
       });
}

}  // namespace vael::fake
