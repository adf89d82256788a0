// Listing secrets for an agent: one entry per field of every item it may see, and the references
// that reach no item because look-alike twins answer them.
#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <span>
#include <string_view>
#include <thread>

#include "app/agent/ops/ItemSourceSupport.h"
#include "core/InParallel.h"
#include "core/text/TextRules.h"

namespace vael {

using itemsource::isLocked;

namespace {

// What a listing keeps of an opened item: its name and its fields' labels and kinds, never a value.
struct Opened {
    std::string name;
    std::vector<std::pair<std::string, ItemField::Kind>> fields;
};

std::string_view tagView(const Bytes& tag) { return {reinterpret_cast<const char*>(tag.data()), tag.size()}; }

// One group's live rows, read in one pass with their name tags, and what opening them told. The rows
// are found by tag as the name index finds them: a row tagged with another name's tag is not opened
// to tell whether its name looks alike. Rows may be opened from several threads at once, each row
// by one thread, each thread with its own opener.
class GroupRows {
public:
    GroupRows(VaultCrypto& vault, const CollectionKey& key, std::vector<VaelStore::NamedItem> rows)
        : vault_(vault), key_(key), rows_(std::move(rows)), opened_(rows_.size()), tried_(rows_.size(), 0) {}

    const ItemRecord& record(std::size_t r) const { return rows_[r].record; }

    // The rows in store order (sealed name bytes), as the name index answers them.
    std::vector<std::size_t> inStoreOrder() const {
        std::vector<std::size_t> order(rows_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return rows_[a].record.nameBlob < rows_[b].record.nameBlob;
        });
        return order;
    }

    // The group's key opened once for many rows; nothing when it does not open. Throws what a locked
    // vault throws.
    std::optional<VaultCrypto::BlobOpener> opener() const {
        try {
            return std::optional<VaultCrypto::BlobOpener>(std::in_place, vault_, key_);
        } catch (const VaelCryptoError& error) {
            if (isLocked(error)) throw;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    // Nothing when it does not open; throws what a locked vault throws.
    const Opened* open(std::size_t r, const std::optional<VaultCrypto::BlobOpener>& opener) {
        if (tried_[r]) return opened_[r] ? &*opened_[r] : nullptr;
        tried_[r] = 1;
        if (!opener) return nullptr;
        try {
            auto payload = itemlayout::openPayload(*opener, rows_[r].record);
            Opened kept{std::move(payload.name), {}};
            kept.fields.reserve(payload.fields.size());
            for (auto& field : payload.fields) kept.fields.emplace_back(std::move(field.label), field.kind);
            opened_[r] = std::move(kept);
        } catch (const VaelCryptoError& error) {
            if (isLocked(error)) throw;
        } catch (const std::exception&) {
            // Unreadable: neither listed nor counted, as a search passes over it.
        }
        return opened_[r] ? &*opened_[r] : nullptr;
    }
    const Opened* open(std::size_t r) {
        if (!opener_) opener_.emplace(opener());
        return open(r, *opener_);
    }

    // The rows whose tag is `tag`, once the untagged ones are opened and placed under the tags of
    // their names (`tagFor`); rows that do not open are under none.
    template <class TagFor>
    std::span<const std::size_t> taggedWith(const Bytes& tag, TagFor&& tagFor) {
        if (!indexed_) index(tagFor);
        const auto [first, last] = std::equal_range(byTag_.begin(), byTag_.end(), tagView(tag), TagLess{this});
        return {first, last};
    }
    // The row's tag; an untagged row has one once taggedWith placed it.
    const std::optional<Bytes>& tagOf(std::size_t r) const { return rows_[r].nameTag; }

private:
    struct TagLess {
        const GroupRows* rows;
        std::string_view of(std::size_t r) const { return tagView(*rows->rows_[r].nameTag); }
        std::string_view of(std::string_view tag) const { return tag; }
        bool operator()(const auto& a, const auto& b) const { return of(a) < of(b); }
    };

    template <class TagFor>
    void index(TagFor&& tagFor) {
        indexed_ = true;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (!rows_[r].nameTag) {
                const auto* opened = open(r);
                if (!opened) continue;
                rows_[r].nameTag = tagFor(opened->name);
            }
            byTag_.push_back(r);
        }
        std::sort(byTag_.begin(), byTag_.end(), TagLess{this});
    }

    VaultCrypto& vault_;
    const CollectionKey& key_;
    std::vector<VaelStore::NamedItem> rows_;
    std::vector<std::optional<Opened>> opened_;
    std::vector<char> tried_;  // not vector<bool>: threads set neighbouring rows at once
    std::optional<std::optional<VaultCrypto::BlobOpener>> opener_;
    std::vector<std::size_t> byTag_;  // the rows with a tag, by tag
    bool indexed_ = false;
};

}  // namespace

std::vector<VaultUDSListEntry> StoreVaultItemSource::list(const std::optional<std::string>& collection,
                                                          const std::optional<std::string>& query) {
    requireUnlocked();
    const auto view = snapshot(OnReadFailure::empty);
    const auto& groups = view->collections;
    const bool filtered = collection && !collection->empty();

    // The groups listed, and for each the groups a reference to its name reaches: every group of
    // that spelling, in any project. Only those are read.
    std::vector<std::vector<std::size_t>> reached(groups.size());
    std::vector<std::optional<GroupRows>> rows(groups.size());
    Reads reads{OnReadFailure::empty};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (filtered && !spelledAlike(groups[i].name, *collection)) continue;
        for (std::size_t j = 0; j < groups.size(); ++j) {
            if (view->collectionNames[j] != view->collectionNames[i] || !spelledAlike(groups[j].name, groups[i].name))
                continue;
            reached[i].push_back(j);
            if (!rows[j]) {
                rows[j].emplace(*vault_, groups[j].key,
                                read(reads, [&] { return store_->itemsWithNameTags(groups[j].record.id); }));
            }
        }
    }

    // The rows that may be listed, group by group in store order. Hidden and unknown tiers are left
    // out before anything is decrypted.
    struct Listed {
        std::size_t group;
        std::size_t row;
        UDSAIAccess tier;
    };
    std::vector<Listed> listed;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (reached[i].empty()) continue;
        for (const auto r : rows[i]->inStoreOrder()) {
            const auto& row = rows[i]->record(r);
            const auto tier = aiAccessFromText(row.aiAccess);
            if (row.deleted || !tier || *tier == UDSAIAccess::aiHidden) continue;
            listed.push_back(Listed{i, r, *tier});
        }
    }

    // Opened and made into entries in parts on several threads (a hundred thousand items take seconds
    // on one), each part's entries in order, so the parts one after another are in the order read.
    struct Sorted {
        std::string key;
        VaultUDSListEntry entry;
        std::size_t listed;  // the row it came from
    };
    constexpr std::size_t kRowsPerPart = 1024;
    const std::size_t parts = (listed.size() + kRowsPerPart - 1) / kRowsPerPart;
    std::vector<std::vector<Sorted>> made(parts);
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::atomic<std::size_t> nextPart{0};
    onThreads(std::min(threads, parts), [&](std::size_t) {
        for (std::size_t part; (part = nextPart.fetch_add(1)) < parts;) {
            std::vector<std::optional<std::optional<VaultCrypto::BlobOpener>>> openers(groups.size());
            const auto end = std::min(listed.size(), (part + 1) * kRowsPerPart);
            for (auto at = part * kRowsPerPart; at < end; ++at) {
                const auto& [i, r, tier] = listed[at];
                auto& opener = openers[i];
                if (!opener) opener.emplace(rows[i]->opener());
                const auto* opened = rows[i]->open(r, *opener);
                if (!opened) continue;
                if (query && !query->empty() && !containsIgnoringCase(opened->name, *query)) continue;
                for (const auto& [label, kind] : opened->fields) {
                    auto ref = VaultRef::make(groups[i].name, opened->name, label);
                    auto key = canonicalForm(ref);
                    made[part].push_back(
                        Sorted{std::move(key), VaultUDSListEntry{std::move(ref), opened->name, std::string(kindText(kind)), tier},
                               at});
                }
            }
        }
    });

    // Whether more than one live item, of any tier, answers the group's and the item's names: then
    // every reference to them reaches none, and is listed once, marked, whichever items it came from.
    // Usually the group is alone with its name and the item's tag is its own: one search of its tags.
    const auto answeredTwice = [&](std::size_t group, std::size_t row, const std::string& name) {
        std::vector<std::pair<std::size_t, std::size_t>> candidates;
        for (const auto j : reached[group]) {
            const auto tagFor = [&](const std::string& itsName) { return names_.tagFor(groups[j].key, itsName); };
            // In its own group, the item's tag stands for its name.
            const auto& own = rows[group]->tagOf(row);
            const auto tag = j == group && own ? *own : tagFor(name);
            for (const auto r : rows[j]->taggedWith(tag, tagFor)) candidates.emplace_back(j, r);
        }
        if (candidates.size() <= 1) return false;
        std::size_t answering = 0;
        for (const auto& [j, r] : candidates) {
            const auto* other = rows[j]->open(r);
            if (other && sameName(other->name, name) && spelledAlike(other->name, name)) ++answering;
        }
        return answering > 1;
    };
    std::vector<Sorted> entries;
    for (auto& part : made) {
        for (auto& sorted : part) entries.push_back(std::move(sorted));
        part = {};
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto at = entries[e].listed;
        // One look for all of an item's fields.
        if (e > 0 && entries[e - 1].listed == at) {
            entries[e].entry.twoItemsAnswer = entries[e - 1].entry.twoItemsAnswer;
            continue;
        }
        entries[e].entry.twoItemsAnswer = answeredTwice(listed[at].group, listed[at].row, entries[e].entry.name);
    }

    // By reference; entries of one reference keep the order they were found in.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].key < entries[b].key; });
    std::vector<VaultUDSListEntry> answer;
    answer.reserve(entries.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto& sorted = entries[order[k]];
        if (sorted.entry.twoItemsAnswer && k > 0 && entries[order[k - 1]].key == sorted.key) {
            // Once, at the stricter of the tiers: it reaches none of them.
            auto& kept = answer.back();
            if (sorted.entry.aiAccess == UDSAIAccess::humanGated) kept.aiAccess = UDSAIAccess::humanGated;
            continue;
        }
        answer.push_back(std::move(sorted.entry));
    }
    return answer;
}

}  // namespace vael
