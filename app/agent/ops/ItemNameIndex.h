#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/ItemPayload.h"
#include "crypto/VaultCrypto.h"
#include "store/Records.h"
#include "store/VaelStore.h"

namespace vael {

// Finds live items by the key of their opened name (nameKey). A name is looked up through the
// replica's name tags: only the group's rows tagged with that name, and rows not tagged yet, are
// opened; the untagged ones are tagged on the way, so a row is opened for its name about once, not on
// every search. Answers are kept per name with what they opened, values left out, and follow the store one written row at a time. Safe to share between threads.
class ItemNameIndex {
public:
    struct Entry {
        ItemRecord record;
        ItemPayload payload;  // as opened from the record, without its fields' values or notes
    };
    using Entries = std::vector<std::shared_ptr<const Entry>>;

    // The item's payload under its group's key; nothing when it does not open. May throw what a
    // locked vault throws, which ends the lookup.
    using OpenPayload = std::function<std::optional<ItemPayload>(const ItemRecord&, const CollectionKey&)>;
    // The key of a live group whose key opens, and its wrapped form.
    struct GroupKey {
        CollectionKey key;
        Bytes wrappedKey;
    };
    using FindGroup = std::function<std::optional<GroupKey>(const Uuid&)>;
    // What a failed store read gives: no items, or the read's error.
    enum class OnReadFailure { empty, raise };

    // A group keeps every name that answers (no more than its rows) and up to `keptNamesWithoutAnswer`
    // others, so that agents asking for ever new names cannot grow it without bound.
    static constexpr std::size_t kKeptNamesWithoutAnswer = 65536;
    // Nor is a name without answer kept when its key is longer than this: a request line may hold a
    // name of a megabyte, and those ever new would grow it by their size.
    static constexpr std::size_t kLongestKeptNameWithoutAnswer = 256;
    ItemNameIndex(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault, OpenPayload openPayload,
                  std::size_t keptNamesWithoutAnswer = kKeptNamesWithoutAnswer);

    // Payloads a search opened with their values, for the request that searched only (the index keeps
    // none): each beside the entry made from its row, for the rows `wanted` chooses. A value is wiped
    // when its last holder lets go.
    struct WithValues {
        std::shared_ptr<const Entry> entry;
        std::shared_ptr<const ItemPayload> payload;
    };
    struct ValuesWanted {
        std::function<bool(const ItemRecord&)> wanted;
        std::vector<WithValues> opened;
        // The payload opened with `entry`, when this request's search opened it.
        std::shared_ptr<const ItemPayload> of(const std::shared_ptr<const Entry>& entry) const;
    };

    // The group's live items whose name is the same name as `name` (sameName), in store order (sealed
    // name bytes). Rows opened for it that `values` wants are handed to it with their values.
    Entries find(const Uuid& group, const GroupKey& key, const std::string& name, OnReadFailure policy,
                 ValuesWanted* values = nullptr);

    // The tag a row named `name` is stored with in a group of this key.
    Bytes tagFor(const CollectionKey& key, const std::string& name) const;

    // Rows tagged in one write: each holds the store for one short write while agents wait behind it.
    static constexpr std::size_t kTagBatch = 128;

    // Where the tags a search learned go: written by the search unless this takes them (answers
    // true) to write them later. Tags only make later searches faster; a search answers the same.
    using TagHandOff = std::function<bool(std::vector<NameTag>&)>;
    void handTagsTo(TagHandOff handOff);

    // Opens and tags the group's untagged rows a batch at a time, so that searches need not, until
    // none is left or `stop` is set; rows that do not open stay untagged. Throws what a locked vault
    // throws and what a store write throws.
    void tagUntagged(const Uuid& group, const CollectionKey& key, const std::atomic<bool>& stop) const;

    // A payload this source sealed: the row written with exactly these bytes, in this group under this
    // key, is taken into the kept answers without being opened again. Only what has no value is kept.
    struct Sealed {
        Uuid id;
        Uuid group;
        Bytes groupWrappedKey;
        Bytes blob;
        Bytes wrappedItemKey;
        ItemPayload payload;  // filled by noteSealed
    };
    void noteSealed(Sealed sealed, const ItemPayload& payload);

    // Brings the kept answers up to date with rows written since (tombstones included).
    void apply(const std::vector<ItemRecord>& written, const FindGroup& findGroup);
    // Drops the answers of groups that are gone or whose key changed.
    void keepGroups(const FindGroup& findGroup);
    // What changed is unknown: every answer is looked up again.
    void forget();

private:
    struct Group {
        Bytes wrappedKey;  // the names were opened under the key this unwraps to
        std::unordered_map<std::string, Entries> byName;  // whole answers, empty ones included
        std::unordered_map<Uuid, std::string> nameOf;     // the name key each kept entry is under
        std::deque<std::string> order;                    // the names of byName, oldest first
    };

    Entries lookUp(const Uuid& group, const GroupKey& key, const std::string& wanted, ValuesWanted* values) const;
    static void insert(Group& group, const std::string& name, std::shared_ptr<const Entry> entry);
    void keepWithinBound(Group& group) const;
    std::optional<ItemPayload> takeSealed(const ItemRecord& row, const Bytes& groupWrappedKey);
    static void erase(Group& group, const Uuid& id);
    static void releaseElsewhere(Group&& dropped);

    std::shared_ptr<VaelStore> store_;
    std::shared_ptr<VaultCrypto> vault_;
    OpenPayload openPayload_;
    std::size_t keptNamesWithoutAnswer_;
    std::mutex sealedMutex_;
    std::deque<Sealed> sealed_;  // the latest few, newest last
    mutable std::mutex handOffMutex_;
    TagHandOff handOff_;
    std::shared_mutex mutex_;
    std::unordered_map<Uuid, Group> groups_;
    std::uint64_t generation_ = 0;  // moves with every change of the kept answers' sources
};

}  // namespace vael
