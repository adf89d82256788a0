/*
 * Turns the group, project and delete answers into ordered JSON objects and reads them back from
 * parsed JSON. Each to_json reserves room for its keys and then writes them in a fixed order. Each
 * decodeAnswer starts from a default value and fills it field by field. It returns nullopt at the
 * first check that fails, so a partly filled value is never handed out.
 */
#include "app/agent/VaultUDSStructureAnswers.h"

#include "app/agent/AnswerJson.h"

namespace vael {

using namespace answerjson;

void to_json(ojson& j, const VaultUDSDeleteResult& v) {
    j = objectWithRoom(1);
    j["deleted"] = v.deleted;
}

// The room asked for counts every key that may be written, parent included.
void to_json(ojson& j, const VaultUDSGroup& v) {
    j = objectWithRoom(4);
    j["id"] = v.id;
    j["name"] = v.name;
    j["project"] = v.project;
    putIfPresent(j, "parent", v.parent);
}

void to_json(ojson& j, const VaultUDSGroupList& v) {
    j = objectWithRoom(1);
    j["groups"] = v.groups;
}

void to_json(ojson& j, const VaultUDSProject& v) {
    j = objectWithRoom(2);
    j["id"] = v.id;
    j["name"] = v.name;
}

void to_json(ojson& j, const VaultUDSProjectList& v) {
    j = objectWithRoom(1);
    j["projects"] = v.projects;
}

template <>
std::optional<VaultUDSDeleteResult> decodeAnswer<VaultUDSDeleteResult>(const json& j) {
    VaultUDSDeleteResult v;
    if (!j.is_object() || !requireBool(j, "deleted", v.deleted)) return std::nullopt;
    return v;
}

template <>
std::optional<VaultUDSGroup> decodeAnswer<VaultUDSGroup>(const json& j) {
    VaultUDSGroup v;
    // The checks run left to right and stop at the first false one; parent goes through
    // optionalText rather than requireText, matching its optional member.
    if (!j.is_object() || !requireText(j, "id", v.id) || !requireText(j, "name", v.name) ||
        !requireText(j, "project", v.project) || !optionalText(j, "parent", v.parent)) {
        return std::nullopt;
    }
    return v;
}

template <>
std::optional<VaultUDSGroupList> decodeAnswer<VaultUDSGroupList>(const json& j) {
    VaultUDSGroupList v;
    if (!j.is_object() || !requireArray(j, "groups", v.groups)) return std::nullopt;
    return v;
}

template <>
std::optional<VaultUDSProject> decodeAnswer<VaultUDSProject>(const json& j) {
    VaultUDSProject v;
    if (!j.is_object() || !requireText(j, "id", v.id) || !requireText(j, "name", v.name)) return std::nullopt;
    return v;
}

template <>
std::optional<VaultUDSProjectList> decodeAnswer<VaultUDSProjectList>(const json& j) {
    VaultUDSProjectList v;
    if (!j.is_object() || !requireArray(j, "projects", v.projects)) return std::nullopt;
    return v;
}

}  // namespace vael
