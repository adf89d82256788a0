/*
 * Converts between stored item records and the bodies exchanged with the server, maps conflict
 * choices to and from their text, and builds sync error values. Each SyncAPIError factory fixes
 * the kind and fills only the field that kind uses, and equality then compares just that field.
 */
#include "store/SyncTypes.h"

namespace vael {

// The tombstone flag is the one field a body lacks, so the caller supplies it.
ItemRecord ItemBody::toRecord(bool deleted) const {
    return ItemRecord{
        .id = id,
        .collectionId = collectionId,
        .type = type,
        .nameBlob = nameBlob,
        .contentBlob = contentBlob,
        .cryptoParams = cryptoParams,
        .wrappedItemKey = wrappedItemKey,
        .aiAccess = aiAccess,
        .revision = revision,
        .updatedAt = updatedAt,
        .deleted = deleted,
    };
}

ItemBody ItemBody::fromRecord(const ItemRecord& record) {
    return ItemBody{
        .id = record.id,
        .collectionId = record.collectionId,
        .type = record.type,
        .nameBlob = record.nameBlob,
        .contentBlob = record.contentBlob,
        .cryptoParams = record.cryptoParams,
        .wrappedItemKey = record.wrappedItemKey,
        .aiAccess = record.aiAccess,
        .revision = record.revision,
        .updatedAt = record.updatedAt,
    };
}

// Any value other than keepMine yields "keepTheirs"; both texts parse back through
// conflictChoiceFromText.
std::string_view toText(ConflictChoice choice) {
    return choice == ConflictChoice::keepMine ? "keepMine" : "keepTheirs";
}

std::optional<ConflictChoice> conflictChoiceFromText(std::string_view text) {
    if (text == "keepMine") return ConflictChoice::keepMine;
    if (text == "keepTheirs") return ConflictChoice::keepTheirs;
    return std::nullopt;
}

// `what` becomes the exception text, kept apart from message_, which only transport fills; other
// kinds leave message() empty.
SyncAPIError::SyncAPIError(Kind kind, std::int64_t currentRevision, std::string message, const std::string& what)
    : std::runtime_error(what), kind_(kind), currentRevision_(currentRevision), message_(std::move(message)) {}

// For example, conflict(7) gives currentRevision() 7 and the what() text "the server holds
// revision 7".
SyncAPIError SyncAPIError::conflict(std::int64_t currentRevision) {
    return SyncAPIError(Kind::conflict, currentRevision, {},
                        "the server holds revision " + std::to_string(currentRevision));
}

SyncAPIError SyncAPIError::transport(const std::string& message) {
    return SyncAPIError(Kind::transport, 0, message, message);
}

SyncAPIError SyncAPIError::offline() { return SyncAPIError(Kind::offline, 0, {}, "the server could not be reached"); }

SyncAPIError SyncAPIError::notFound() { return SyncAPIError(Kind::notFound, 0, {}, "the server has no such object"); }

// Same kind as notFound(), so only groupMissing() tells the two apart.
SyncAPIError SyncAPIError::groupNotFound() {
    auto error = SyncAPIError(Kind::notFound, 0, {}, "the item's group is gone on the server");
    error.groupMissing_ = true;
    return error;
}

// The what() text is never compared: two offline errors are always equal.
bool SyncAPIError::operator==(const SyncAPIError& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::conflict: return currentRevision_ == other.currentRevision_;
        case Kind::transport: return message_ == other.message_;
        case Kind::offline: return true;
        case Kind::notFound: return groupMissing_ == other.groupMissing_;
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

}  // namespace vael
