#include "app/model/VaultListing.h"

#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include "app/model/InParallel.h"
#include "core/Memory.h"
#include "core/text/UnicodeText.h"

namespace vael {

namespace {

VaultListing::SearchKeys keysOf(const AppModel::ItemRow& row) {
    return {LocalizedSearch::key(row.name), LocalizedSearch::key(row.fieldLabel)};
}

// Room for this many rows and some more, so that adds shift rows rather than move the listing.
template <class Rows>
void makeRoom(Rows& rows, std::size_t count) {
    if (rows.capacity() < count) reserveInLargePages(rows, count + count / 8 + 64);
}

}  // namespace

SlotsInOrder<VaultListing::SearchKeys> VaultListing::searchKeys() const {
    if (!s_.keyed) {
        s_.keys.clear();
        makeRoom(s_.keys, s_.rows.size());
        s_.keys.resize(s_.rows.size());
        for (const auto slot : s_.order) s_.keys[slot] = keysOf(s_.rows[slot]);
        s_.keyed = true;
    }
    return {s_.keys, s_.order};
}

std::optional<std::size_t> VaultListing::placeOf(const Uuid& id) const {
    const auto& names = s_.rowNameOf.part(id);
    const auto shown = names.constFind(id);
    if (shown == names.cend()) return std::nullopt;
    const auto& name = shown.value();
    const auto all = rows();
    const auto at = std::partition_point(all.begin(), all.end(),
                                         [&](const ItemRow& row) { return order_.before(row.name, row.id, name, id); });
    if (at == all.end() || at->id != id) return std::nullopt;
    return static_cast<std::size_t>(at - all.begin());
}

const VaultListing::ItemRow* VaultListing::row(const Uuid& id) const {
    const auto place = placeOf(id);
    return place ? &rows()[*place] : nullptr;
}

bool VaultListing::accepts(const AppModel::ListingRead& read) const {
    return read.whole || (s_.basis && read.from == s_.basis->mark);
}

int VaultListing::tierCount(const std::string& tier) const {
    const auto found = s_.tierCounts.find(tier);
    return found == s_.tierCounts.end() ? 0 : found->second;
}

int VaultListing::groupRowCount(const Uuid& group) const {
    const auto found = s_.groupCounts.find(group);
    return found == s_.groupCounts.end() ? 0 : found->second;
}

// The name as the list shows it, case folded: what makes two rows' names the same to a reader.
ListingNameKey VaultListing::nameKey(const std::string& name) {
    // Most names are printable ASCII, shown as they are: their key is their lower case.
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
        QString key(static_cast<qsizetype>(name.size()), Qt::Uninitialized);
        auto* out = key.data();
        for (const char c : name) *out++ = QLatin1Char(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return ListingNameKey(std::move(key));
    }
    return ListingNameKey(
        QString::fromStdString(displayLine(QString::fromStdString(name).toStdString())).toCaseFolded());
}

bool VaultListing::sharesName(const ItemRow& row) const {
    const auto name = nameKey(row.name);
    return s_.nameCounts.part(name).value(name, 0) > 1;
}

void VaultListing::count(State& state, const ItemRow& row, int by, const ListingNameKey& name) {
    if (auto& counts = state.nameCounts.part(name); (counts[name] += by) == 0) counts.remove(name);
    if ((state.tierCounts[row.aiAccess] += by) == 0) state.tierCounts.erase(row.aiAccess);
    if ((state.groupCounts[row.groupID] += by) == 0) state.groupCounts.erase(row.groupID);
}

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

bool VaultListing::apply(AppModel::ListingRead read) {
    rowsTouched_.clear();
    itemsWritten_.clear();
    shifts_ = {};
    lastWasWhole_ = read.whole;
    if (read.whole) {
        State next = read.prepared ? std::move(read.prepared->state_) : State{};
        next.basis = std::move(read.basis);
        const bool codesChanged = *next.codes != *s_.codes;
        if (codesChanged) ++codesChanges_;
        const bool changed = codesChanged || Rows(next.rows, next.order) != rows() || next.tree != s_.tree;
        replaced_ = std::exchange(s_, std::move(next));
        return changed;
    }
    s_.basis = std::move(read.basis);
    bool changed = false;
    Moves moves;
    for (auto& entry : read.entries) {
        itemsWritten_.push_back(entry.id);
        changed = applyEntry(std::move(entry), moves) || changed;
    }
    if (moves.codes) s_.codes = std::make_shared<const std::vector<CodeRow>>(*std::move(moves.codes));
    move(std::move(moves));
    return changed;
}

void VaultListing::releaseReplaced() {
    if (replaced_.rows.empty() && replaced_.codes->empty()) return;
    auto old = std::make_shared<State>(std::exchange(replaced_, {}));
    QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
}

void VaultListing::releaseAll() {
    releaseReplaced();
    if (!s_.codes->empty()) ++codesChanges_;
    replaced_ = std::exchange(s_, {});
    releaseReplaced();
    rowsTouched_.clear();
    itemsWritten_.clear();
    shifts_ = {};
    lastWasWhole_ = true;
}

bool VaultListing::applyEntry(AppModel::ListingEntry entry, Moves& moves) {
    const auto before = [this](const auto& a, const auto& b) { return order_.before(a.name, a.id, b.name, b.id); };
    bool changed = false;
    // The row: where it was goes, where it goes is noted; move() shifts the rows once for all. A row
    // keeping its name keeps its place and is changed there.
    const auto oldPlace = placeOf(entry.id);
    const ItemRow* oldRow = oldPlace ? &rows()[*oldPlace] : nullptr;
    const bool rowStays = oldRow && entry.row && *oldRow == *entry.row;
    if (!rowStays) {
        if (oldRow && entry.row && oldRow->name == entry.row->name) {
            const auto slot = s_.order[*oldPlace];
            count(s_, *oldRow, -1);
            count(s_, *entry.row, 1);
            if (s_.keyed) s_.keys[slot] = keysOf(*entry.row);
            s_.rows[slot] = std::move(*entry.row);
            moves.changed.push_back(entry.id);
            changed = true;
        } else {
            if (oldRow) {
                count(s_, *oldRow, -1);
                s_.rowNameOf.part(entry.id).remove(entry.id);
                moves.leaving.push_back(*oldPlace);
                changed = true;
            }
            if (entry.row) {
                count(s_, *entry.row, 1);
                moves.arriving.push_back(std::move(*entry.row));
                changed = true;
            }
        }
        if (changed) rowsTouched_.push_back(entry.id);
    }
    // The code likewise, in the read's own list of codes (see Moves::codes).
    const auto& current = moves.codes ? *moves.codes : *s_.codes;
    const auto oldCode =
        std::find_if(current.begin(), current.end(), [&](const CodeRow& code) { return code.id == entry.id; });
    const bool codeStays = oldCode != current.end() && entry.code && *oldCode == *entry.code;
    if (codeStays || (oldCode == current.end() && !entry.code)) return changed;
    ++codesChanges_;
    const auto at = oldCode - current.begin();
    auto& codes = moves.codes ? *moves.codes : moves.codes.emplace(current);
    if (oldCode != current.end()) codes.erase(codes.begin() + at);
    if (entry.code)
        codes.insert(std::upper_bound(codes.begin(), codes.end(), *entry.code, before), std::move(*entry.code));
    return true;
}

// Every leaving row's slot out of the order in one pass, then every arriving row's slot in from the
// back in another: a burst of writes moves slot numbers once, never a row, and the room kept behind
// them spares moving the listing to a larger one.
void VaultListing::move(Moves moves) {
    auto& order = s_.order;
    std::sort(moves.leaving.begin(), moves.leaving.end());
    takeOut(moves.leaving);
    shifts_.left = std::move(moves.leaving);
    auto& arriving = moves.arriving;
    if (!arriving.empty()) {
        order_.sort(arriving);
        const auto before = [this](const auto& a, const auto& b) { return order_.before(a.name, a.id, b.name, b.id); };
        // Where each arriving row goes among the rows that stay, found before any of them moves.
        std::vector<std::size_t> places;
        places.reserve(arriving.size());
        const auto all = rows();
        for (const auto& row : arriving)
            places.push_back(static_cast<std::size_t>(std::upper_bound(all.begin(), all.end(), row, before) - all.begin()));
        std::size_t from = order.size();
        makeRoom(order, from + arriving.size());
        order.resize(from + arriving.size());
        shifts_.arrived.resize(arriving.size());
        for (std::size_t a = arriving.size(); a-- > 0;) {
            // The rows from this one's place on move up past it and every later one.
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(places[a]);
            std::copy_backward(first, order.begin() + static_cast<std::ptrdiff_t>(from),
                               order.begin() + static_cast<std::ptrdiff_t>(from + a + 1));
            from = places[a];
            const std::size_t at = places[a] + a;
            s_.rowNameOf.part(arriving[a].id).insert(arriving[a].id, arriving[a].name);
            order[at] = slotFor(std::move(arriving[a]));
            shifts_.arrived[a] = at;
        }
    }
    for (const auto& id : moves.changed)
        if (const auto place = placeOf(id)) shifts_.changed.push_back(*place);
    std::sort(shifts_.changed.begin(), shifts_.changed.end());
}

void VaultListing::takeOut(const std::vector<std::size_t>& places) {
    if (places.empty()) return;
    auto& order = s_.order;
    // Emptied, so that nothing of the row outlives it in a slot waiting to be used again.
    for (const auto place : places) {
        const auto slot = order[place];
        s_.rows[slot] = {};
        if (s_.keyed) s_.keys[slot] = {};
        s_.spare.push_back(slot);
    }
    auto leaving = places.begin();
    std::size_t to = *leaving;
    for (std::size_t from = to; from < order.size(); ++from) {
        if (leaving != places.end() && *leaving == from) {
            ++leaving;
            continue;
        }
        order[to++] = order[from];
    }
    order.resize(to);
}

std::uint32_t VaultListing::slotFor(ItemRow row) {
    auto& rows = s_.rows;
    std::uint32_t slot;
    if (!s_.spare.empty()) {
        slot = s_.spare.back();
        s_.spare.pop_back();
        rows[slot] = std::move(row);
    } else {
        slot = static_cast<std::uint32_t>(rows.size());
        makeRoom(rows, rows.size() + 1);
        rows.push_back(std::move(row));
    }
    if (s_.keyed) {
        if (s_.keys.size() < rows.size()) {
            makeRoom(s_.keys, rows.size());
            s_.keys.resize(rows.size());
        }
        s_.keys[slot] = keysOf(rows[slot]);
    }
    return slot;
}

}  // namespace vael
