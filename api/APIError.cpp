/*
 * Builds each kind of APIError with three parts: the number kept in the value field, the text that
 * text() returns, and the description that what() returns. The value field holds a revision, a
 * code, a status or a marker, depending on the kind.
 */
#include "api/APIError.h"

namespace vael {

APIError APIError::notFound() { return APIError(Kind::NotFound, 0, {}, "not found on the server"); }

APIError APIError::groupNotFound() {
    // groupMissing() tests for the kGroupMissing marker. notFound() stores 0, so the two errors
    // compare unequal.
    return APIError(Kind::NotFound, kGroupMissing, {}, "the group is not on the server");
}

APIError APIError::conflict(std::int64_t currentRevision) {
    return APIError(Kind::Conflict, currentRevision, {},
                    "conflict: the server is at revision " + std::to_string(currentRevision));
}

APIError APIError::taken(std::string text) {
    // The description is built before text is moved into the error, since the move would leave
    // text empty.
    const std::string description = "already in use: " + text;
    return APIError(Kind::Taken, 0, std::move(text), description);
}

APIError APIError::network(std::int64_t code, std::string text) {
    const std::string description = "network failure (" + std::to_string(code) + "): " + text;
    return APIError(Kind::Network, code, std::move(text), description);
}

APIError APIError::unanswered() {
    return APIError(Kind::Network, kNoAnswerInTime, "the server did not answer in time",
                    "the server did not answer in time");
}

APIError APIError::abandoned() {
    return APIError(Kind::Network, kAbandoned, "the call was given up", "the call was given up");
}

APIError APIError::rejected(std::int64_t status, std::string text) {
    std::string description = "the server refused the request (HTTP " + std::to_string(status) + ")";
    if (!text.empty()) description += ": " + text;
    return APIError(Kind::Rejected, status, std::move(text), description);
}

APIError APIError::badResponse(std::string text) {
    const std::string description = "unreadable server answer: " + text;
    return APIError(Kind::BadResponse, 0, std::move(text), description);
}

}  // namespace vael
