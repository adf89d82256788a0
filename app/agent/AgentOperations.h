#pragma once

// Every agent operation, one row each. The request's Op values, their wire texts and count, the
// server's dispatch, the resolver's kill-switch check and entry points, the item source's pure
// virtual members and the default-group gate around them are all made from these rows: adding an
// operation is a row here, its answer type (when new) in a VaultUDS*Answers file, and its
// StoreVaultItemSource member in an ops/*Operations.cpp file.
//
// X(name in code, wire text, while the kill switch is on, takes, answer, item source member)
//
// While the kill switch is on the operation
//   refusal:     answers the refusal (resolve, preview)
//   emptyList:   lists nothing
//   unsupported: fails as "operation not supported by this vault"
//   served:      is served as usual (reading the vault's structure reveals no value)
//
// What the item source member takes, which also says whether it may wait for the owner:
//   reference, listing: the resolver's own reads (lookup, findForReveal, list); no member here
//   nothing:  Answer member()
//   request:  Answer member(const VaultUDSRequest&)
//   approval: Answer member(const VaultUDSRequest&, const ApproveChange&); may ask the owner's yes
//   capture:  Answer member(const VaultUDSRequest&, const WhileAsking&); may show the owner a sheet
#define VAEL_AGENT_OPERATIONS(X)                                                                         \
    X(resolve, "resolve", refusal, reference, VaultUDSResponse, lookup)                                  \
    X(preview, "preview", refusal, reference, VaultUDSResponse, lookup)                                  \
    X(list, "list", emptyList, listing, std::vector<VaultUDSListEntry>, list)                            \
    X(capture, "capture", unsupported, capture, VaultUDSSecretMetadata, captureSecret)                   \
    X(secretCreate, "secret_create", unsupported, request, VaultUDSSecretMetadata, createSecret)         \
    X(secretGet, "secret_get", unsupported, request, VaultUDSSecretMetadata, getSecret)                  \
    X(secretUpdate, "secret_update", unsupported, approval, VaultUDSSecretMetadata, updateSecret)        \
    X(secretDelete, "secret_delete", unsupported, approval, VaultUDSDeleteResult, deleteSecret)          \
    X(groupList, "group_list", served, nothing, VaultUDSGroupList, listGroups)                           \
    X(groupCreate, "group_create", unsupported, request, VaultUDSGroup, createGroup)                     \
    X(groupGet, "group_get", served, request, VaultUDSGroup, getGroup)                                   \
    X(groupUpdate, "group_update", unsupported, approval, VaultUDSGroup, updateGroup)                    \
    X(groupDelete, "group_delete", unsupported, approval, VaultUDSDeleteResult, deleteGroup)             \
    X(projectList, "project_list", served, nothing, VaultUDSProjectList, listProjects)                   \
    X(projectCreate, "project_create", unsupported, request, VaultUDSProject, createProject)             \
    X(projectGet, "project_get", unsupported, request, VaultUDSProject, getProject)                      \
    X(projectUpdate, "project_update", unsupported, approval, VaultUDSProject, updateProject)            \
    X(projectDelete, "project_delete", unsupported, approval, VaultUDSDeleteResult, deleteProject)       \
    X(browserMatch, "browser_match", unsupported, request, VaultUDSBrowserMatches, browserMatch)         \
    X(browserFill, "browser_fill", unsupported, request, VaultUDSBrowserFill, browserFill)               \
    X(browserTotp, "browser_totp", unsupported, request, VaultUDSBrowserTotp, browserTotp)               \
    X(browserSave, "browser_save", unsupported, request, VaultUDSSecretMetadata, browserSave)

// An item source member's declaration for each way of taking its arguments, `before` and `after`
// around it (virtual and = 0, or override). The resolver's own reads declare nothing.
#define VAEL_ITEM_SOURCE_MEMBER_reference(before, Answer, member, after)
#define VAEL_ITEM_SOURCE_MEMBER_listing(before, Answer, member, after)
#define VAEL_ITEM_SOURCE_MEMBER_nothing(before, Answer, member, after) before Answer member() after;
#define VAEL_ITEM_SOURCE_MEMBER_request(before, Answer, member, after) \
    before Answer member(const VaultUDSRequest& request) after;
#define VAEL_ITEM_SOURCE_MEMBER_approval(before, Answer, member, after) \
    before Answer member(const VaultUDSRequest& request, const ApproveChange& approve) after;
#define VAEL_ITEM_SOURCE_MEMBER_capture(before, Answer, member, after) \
    before Answer member(const VaultUDSRequest& request, const WhileAsking& whileAsking) after;

#define VAEL_ITEM_SOURCE_PURE(op, text, killSwitch, takes, Answer, member) \
    VAEL_ITEM_SOURCE_MEMBER_##takes(virtual, Answer, member, = 0)
#define VAEL_ITEM_SOURCE_OVERRIDE(op, text, killSwitch, takes, Answer, member) \
    VAEL_ITEM_SOURCE_MEMBER_##takes(, Answer, member, override)

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vael {

enum class WhenKillSwitchOn : std::uint8_t { refusal, emptyList, unsupported, served };
enum class OperationTakes : std::uint8_t { reference, listing, nothing, request, approval, capture };

struct AgentOperation {
    std::string_view text;
    WhenKillSwitchOn killSwitch;
    OperationTakes takes;
};

#define VAEL_AGENT_OPERATION_ROW(op, text, killSwitch, takes, Answer, member) \
    AgentOperation{text, WhenKillSwitchOn::killSwitch, OperationTakes::takes},
// In the order of VaultUDSRequest::Op.
inline constexpr AgentOperation kAgentOperations[] = {VAEL_AGENT_OPERATIONS(VAEL_AGENT_OPERATION_ROW)};
#undef VAEL_AGENT_OPERATION_ROW

inline constexpr std::size_t kVaultUDSOpCount = std::size(kAgentOperations);

}  // namespace vael
