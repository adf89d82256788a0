// The listing's read: rows found in parts off the model thread, put in display order and counted.

#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <numeric>

#include "core/InParallel.h"
#include "app/model/VaultListingShared.h"

namespace vael {

using namespace listing;

void PreparedListing::keyLastRow(FoundRows::Part& part, FoundRows::Keys keys, const DisplayOrder& display) {
    if (keys == FoundRows::Keys::none) return;
    const auto& row = part.rows.back();
    part.sortKeys.push_back(display.key(row.name));
    part.names.push_back(VaultListing::nameKey(row.name));
    ++part.tierCounts[row.aiAccess];
    ++part.groupCounts[row.groupID];
    static_assert(PartedMap<Uuid, std::string>::kParts <= 16 && PartedMap<ListingNameKey, int>::kParts <= 16);
    part.mapParts.push_back(
        static_cast<std::uint8_t>(PartedMap<Uuid, std::string>::partOf(row.id) |
                                  (PartedMap<ListingNameKey, int>::partOf(part.names.back()) << 4)));
    if (keys == FoundRows::Keys::searchable) part.searchKeys.push_back(keysOf(row));
}

void PreparedListing::Room::make(std::size_t rows, bool keyed) {
    making_ = std::jthread([this, rows, keyed] {
        auto& s = state_;
        makeRoom(s.rows, rows);
        s.rows.resize(rows);
        // A whole read's rows are in their slots in the order they are shown.
        makeRoom(s.order, rows);
        s.order.resize(rows);
        std::iota(s.order.begin(), s.order.end(), std::uint32_t{0});
        if (keyed) {
            makeRoom(s.keys, rows);
            s.keys.resize(rows);
            s.keyed = true;
        }
    });
}

PreparedListing::PreparedListing(FoundRows found, Room& room, std::vector<AppModel::ProjectNode> tree) {
    const bool keyed = found.keys == FoundRows::Keys::searchable;
    // Where every row found is, in the part it was made in; the codes by the same places.
    struct Place {
        std::uint32_t part, index;
    };
    std::vector<Place> placeOf;
    std::size_t rowsFound = 0;
    for (const auto& part : found.parts) rowsFound += part.rows.size();
    reserveInLargePages(placeOf, rowsFound);
    std::vector<std::pair<std::size_t, AppModel::CodeRow>*> codes;
    for (std::uint32_t p = 0; p < found.parts.size(); ++p) {
        auto& part = found.parts[p];
        const std::size_t from = placeOf.size();
        for (std::uint32_t i = 0; i < part.rows.size(); ++i) placeOf.push_back({p, i});
        for (auto& code : part.codes) {
            code.first += from;
            codes.push_back(&code);
        }
    }
    const std::size_t count = placeOf.size();
    const auto partOf = [&](std::size_t i) -> FoundRows::Part& { return found.parts[placeOf[i].part]; };
    auto& s = state_;
    // Where each row stands and the name counts are filled a part of each on a thread while the rows
    // are sorted: neither depends on the order.
    constexpr std::size_t parts = PartedMap<Uuid, std::string>::kParts;
    static_assert(PartedMap<ListingNameKey, int>::kParts == parts);
    std::jthread counting([&] {
        onThreads(parts, [&](std::size_t thread) {
            auto& rowNames = s.rowNameOf.nthPart(thread);
            auto& nameCounts = s.nameCounts.nthPart(thread);
            rowNames.reserve(count / parts + count / 32);
            nameCounts.reserve(count / parts + count / 32);
            for (auto& part : found.parts)
                for (std::size_t i = 0; i < part.rows.size(); ++i) {
                    if ((part.mapParts[i] & 15) == thread) rowNames.emplace(part.rows[i].id, part.rows[i].name);
                    if ((part.mapParts[i] >> 4) != thread) continue;
                    // Moved in, not copied: a copy would touch every name's text once more.
                    if (auto counted = nameCounts.find(part.names[i]); counted != nameCounts.end()) ++*counted;
                    else nameCounts.emplace(std::move(part.names[i]), 1);
                }
        });
    });
    for (const auto& part : found.parts) {
        for (const auto& [tier, rows] : part.tierCounts) s.tierCounts[tier] += rows;
        for (const auto& [group, rows] : part.groupCounts) s.groupCounts[group] += rows;
    }
    const auto order = DisplayOrder::orderOf(
        count, [&](std::size_t i) { return &partOf(i).sortKeys[placeOf[i].index]; },
        [&](std::size_t i) -> const AppModel::ItemRow& { return partOf(i).rows[placeOf[i].index]; });
    if (room.making_.joinable()) room.making_.join();
    counting.join();
    s.rows = std::move(room.state_.rows);
    s.rows.resize(count);
    s.order = std::move(room.state_.order);
    if (s.order.size() < count) {
        const auto made = static_cast<std::uint32_t>(s.order.size());
        s.order.resize(count);
        std::iota(s.order.begin() + made, s.order.end(), made);
    }
    s.order.resize(count);
    if (keyed) {
        s.keys = std::move(room.state_.keys);
        s.keys.resize(count);
        s.keyed = true;
    }
    // Each row and its keys moved to its place, on several threads; the codes in the order of their rows.
    std::jthread coding([&] {
        // A code follows its row: its item's name and identifier are the row's.
        std::vector<AppModel::CodeRow*> codeAt(count, nullptr);
        for (auto* code : codes) codeAt[code->first] = &code->second;
        std::vector<AppModel::CodeRow> inOrder;
        inOrder.reserve(codes.size());
        for (const auto i : order)
            if (codeAt[i]) inOrder.push_back(std::move(*codeAt[i]));
        s.codes = std::make_shared<const std::vector<AppModel::CodeRow>>(std::move(inOrder));
        // A code is copied, not moved: what it leaves holds the seed until wiped, here, not on a
        // worker that may run after the lock.
        for (auto& part : found.parts) part.codes.clear();
    });
    inRuns(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end; ++at) {
            auto& part = partOf(order[at]);
            const auto i = placeOf[order[at]].index;
            s.rows[at] = std::move(part.rows[i]);
            if (keyed) s.keys[at] = std::move(part.searchKeys[i]);
        }
    });
    coding.join();
    // What is left of the parts, the display keys among them, is many frees: made on a worker.
    auto left = std::make_shared<FoundRows>(std::move(found));
    QThreadPool::globalInstance()->start([left = std::move(left)]() mutable { left.reset(); });
    s.tree = std::move(tree);
}

}  // namespace vael
