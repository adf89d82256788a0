#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/AgentOperations.h"

namespace vael {

// One decoded agent request: the operation and every argument any operation can take. Each
// operation picks the arguments it needs.
struct VaultUDSRequest {
    // One value per row of the operation table, in its order.
#define VAEL_OP_NAME(op, text, killSwitch, takes, Answer, member) op,
    enum class Op { VAEL_AGENT_OPERATIONS(VAEL_OP_NAME) };
#undef VAEL_OP_NAME

    Op op = Op::resolve;
    std::optional<std::string> ref;
    std::optional<std::string> id;
    std::optional<bool> approved;
    std::optional<std::string> collection;
    std::optional<std::string> query;
    std::optional<std::string> name;
    std::optional<std::string> fieldLabel;
    std::optional<std::string> value;
    std::optional<std::string> kind;
    std::optional<std::string> aiAccess;  // plain text: the operation that reads it validates it
    std::optional<std::string> username;
    std::optional<std::string> group;
    std::optional<std::string> project;
    std::optional<std::string> parent;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> allowedHosts;
    std::optional<std::vector<std::string>> allowedCommands;

    bool operator==(const VaultUDSRequest&) const = default;
};

std::string_view toText(VaultUDSRequest::Op op);
// Exact, case-sensitive match of the wire text; anything else is no operation.
std::optional<VaultUDSRequest::Op> opFromText(std::string_view text);

// Strict decoding of one request line (without its line feed): the top level must be an object
// with a known "op"; a null is an absent argument, a value of another JSON type fails the whole
// line, unknown keys are ignored. Trailing white space (a carriage return) is allowed.
std::optional<VaultUDSRequest> decodeRequest(std::string_view line);

// The request as one compact JSON object: "op", then each present argument. Absent ones are left out.
std::string encodeRequest(const VaultUDSRequest& request);

}  // namespace vael
