/*
 * Declares the plain value types of the group, project and delete answers, and the functions that
 * write each one as ordered JSON. It also declares the decodeAnswer specializations that read each
 * one back, defined in the matching source file. Writing goes to nlohmann::ordered_json so keys
 * keep the order they are set in, while reading takes plain nlohmann::json.
 */
#pragma once

// Answers of the group and project operations, and of every delete.

#include <optional>
#include <string>
#include <vector>

#include "app/agent/VaultUDSAnswerCodec.h"

namespace vael {

// Defaults to false, so a value built without setting deleted reads as not deleted.
struct VaultUDSDeleteResult {
    bool deleted = false;
    bool operator==(const VaultUDSDeleteResult&) const = default;
};

struct VaultUDSGroup {
    std::string id;
    std::string name;
    std::string project;
    // The defaulted comparison tells a group with no parent apart from one whose parent is an
    // empty string.
    std::optional<std::string> parent;
    bool operator==(const VaultUDSGroup&) const = default;
};

struct VaultUDSGroupList {
    std::vector<VaultUDSGroup> groups;
    bool operator==(const VaultUDSGroupList&) const = default;
};

struct VaultUDSProject {
    std::string id;
    std::string name;
    bool operator==(const VaultUDSProject&) const = default;
};

struct VaultUDSProjectList {
    std::vector<VaultUDSProject> projects;
    bool operator==(const VaultUDSProjectList&) const = default;
};

void to_json(nlohmann::ordered_json& j, const VaultUDSDeleteResult& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSGroup& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSGroupList& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSProject& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSProjectList& v);
// Names and ids only.
inline void wipeValues(VaultUDSDeleteResult&) {}
// Each overload has an empty body, so a call leaves the answer unchanged.
inline void wipeValues(VaultUDSGroup&) {}
inline void wipeValues(VaultUDSGroupList&) {}
inline void wipeValues(VaultUDSProject&) {}
inline void wipeValues(VaultUDSProjectList&) {}

template <>
std::optional<VaultUDSDeleteResult> decodeAnswer<VaultUDSDeleteResult>(const nlohmann::json& json);
template <>
std::optional<VaultUDSGroup> decodeAnswer<VaultUDSGroup>(const nlohmann::json& json);
template <>
std::optional<VaultUDSGroupList> decodeAnswer<VaultUDSGroupList>(const nlohmann::json& json);
template <>
std::optional<VaultUDSProject> decodeAnswer<VaultUDSProject>(const nlohmann::json& json);
template <>
std::optional<VaultUDSProjectList> decodeAnswer<VaultUDSProjectList>(const nlohmann::json& json);

}  // namespace vael
