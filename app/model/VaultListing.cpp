/*
 * Keeps the vault listing's rows in display order and applies reads to them: a whole read swaps in
 * a prepared state, a partial read changes rows one entry at a time. Rows live in numbered slots
 * and `order` lists slot numbers in display order, so a write moves slot numbers, never rows, and
 * emptied slots are kept for reuse. Lookup by id goes through the id-to-name map, then a binary
 * search by name and id. Name, tier and group counts follow every row change, and a replaced state
 * is freed on a pool thread.
 */
#include "app/model/VaultListing.h"

#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include "app/model/VaultListingShared.h"
#include "core/Memory.h"
#include "core/text/UnicodeText.h"

namespace vael {

using namespace listing;

// Search keys are built only when first asked for, one per slot listed in `order`, so spare slots
// keep empty keys; while `keyed` holds, later slot changes keep them current.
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

// Finds the stored name first, then binary searches the display order by name and id; the id must
// sit exactly at the point found, else nothing is answered.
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

// A partial read applies only on top of the state it was read from: its `from` must equal the
// current basis mark, and with no basis only a whole read is accepted.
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
        // Written into an uninitialized string of the same length, one UTF-16 unit per byte:
        // "GitHub" becomes "github".
        QString key(static_cast<qsizetype>(name.size()), Qt::Uninitialized);
        auto* out = key.data();
        for (const char c : name) *out++ = QLatin1Char(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        return ListingNameKey(std::move(key));
    }
    // Any other name is first turned into its display line, then fully case folded.
    return ListingNameKey(
        QString::fromStdString(displayLine(QString::fromStdString(name).toStdString())).toCaseFolded());
}

// True when some other row's name gives the same key: "Mail" and "mail" both count under "mail",
// so each shares a name.
bool VaultListing::sharesName(const ItemRow& row) const {
    const auto name = nameKey(row.name);
    return s_.nameCounts.part(name).value(name, 0) > 1;
}

void VaultListing::count(State& state, const ItemRow& row, int by, const ListingNameKey& name) {
    // An entry that falls to zero is removed, so the maps hold only names, tiers and groups some
    // row has; adding a row (+1) and removing it (-1) leaves no trace.
    if (auto& counts = state.nameCounts.part(name); (counts[name] += by) == 0) counts.remove(name);
    if ((state.tierCounts[row.aiAccess] += by) == 0) state.tierCounts.erase(row.aiAccess);
    if ((state.groupCounts[row.groupID] += by) == 0) state.groupCounts.erase(row.groupID);
}

bool VaultListing::apply(AppModel::ListingRead read) {
    rowsTouched_.clear();
    itemsWritten_.clear();
    shifts_ = {};
    lastWasWhole_ = read.whole;
    // A whole read takes the prepared state, or an empty one, and keeps the old state in replaced_
    // until releaseReplaced frees it; it reports a change when codes, rows in display order or the
    // project tree differ.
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
    // Every entry is recorded as written even when nothing visible changes; `changed` comes after
    // the call so that each entry is applied.
    for (auto& entry : read.entries) {
        itemsWritten_.push_back(entry.id);
        changed = applyEntry(std::move(entry), moves) || changed;
    }
    // Codes are rebuilt into one new shared vector per read, and only if some entry touched them;
    // the previous vector is left as it was.
    if (moves.codes) s_.codes = std::make_shared<const std::vector<CodeRow>>(*std::move(moves.codes));
    move(std::move(moves));
    return changed;
}

void VaultListing::releaseReplaced() {
    // With no rows and no codes there is nothing to free, so no pool task is started.
    if (replaced_.rows.empty() && replaced_.codes->empty()) return;
    auto old = std::make_shared<State>(std::exchange(replaced_, {}));
    // The old state's last reference goes to a pool thread, so its many frees happen off the
    // caller's thread.
    QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
}

void VaultListing::releaseAll() {
    releaseReplaced();
    // Dropping a non-empty code list counts as a change of codes.
    if (!s_.codes->empty()) ++codesChanges_;
    replaced_ = std::exchange(s_, {});
    // The current state, now in replaced_, is freed the same way, leaving an empty listing with no
    // basis, so only a whole read is accepted next.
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
    // An unchanged row leaves nothing to do for the row; only its code may still differ.
    const bool rowStays = oldRow && entry.row && *oldRow == *entry.row;
    if (!rowStays) {
        // The same name keeps the same place, since display order is by name then id, so the slot
        // is rewritten in place and only counts and keys follow.
        if (oldRow && entry.row && oldRow->name == entry.row->name) {
            const auto slot = s_.order[*oldPlace];
            count(s_, *oldRow, -1);
            count(s_, *entry.row, 1);
            if (s_.keyed) s_.keys[slot] = keysOf(*entry.row);
            s_.rows[slot] = std::move(*entry.row);
            moves.changed.push_back(entry.id);
            changed = true;
        } else {
            // A renamed or removed row leaves its place and a renamed or new row arrives; its
            // id-to-name entry is added again when move() inserts it.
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
    // No code before or after, or the very same code: nothing changes.
    if (codeStays || (oldCode == current.end() && !entry.code)) return changed;
    ++codesChanges_;
    const auto at = oldCode - current.begin();
    auto& codes = moves.codes ? *moves.codes : moves.codes.emplace(current);
    if (oldCode != current.end()) codes.erase(codes.begin() + at);
    // Inserted after any equal code by name and id, which keeps the list in display order.
    if (entry.code)
        codes.insert(std::upper_bound(codes.begin(), codes.end(), *entry.code, before), std::move(*entry.code));
    return true;
}

// Every leaving row's slot out of the order in one pass, then every arriving row's slot in from the
// back in another: a burst of writes moves slot numbers once, never a row, and the room kept behind
// them spares moving the listing to a larger one.
void VaultListing::move(Moves moves) {
    // Example: A C E stay while B and D arrive at places 1 and 2. Order grows to 5 and is walked
    // from the back: D's turn moves E to 4 and puts D at 2+1=3, then B's turn moves C to 2 and
    // puts B at 1+0=1, giving A B C D E.
    auto& order = s_.order;
    // takeOut needs the places ascending; shifts_.left reports them as positions before removal.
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
        // Places are counted among the rows left after removal; upper_bound puts an arrival after
        // any equal row, and the sorted arrivals keep their own order at a shared place.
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
    // Changed rows are located after every move, so their reported places are final.
    for (const auto& id : moves.changed)
        if (const auto place = placeOf(id)) shifts_.changed.push_back(*place);
    std::sort(shifts_.changed.begin(), shifts_.changed.end());
}

// Places must be sorted and distinct, because the compaction walks them with a single cursor; each
// freed slot number goes to spare for reuse before rows grow.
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
    // One pass from the first leaving place: each kept slot number slides down over those removed,
    // and the order is cut to the count kept.
    for (std::size_t from = to; from < order.size(); ++from) {
        if (leaving != places.end() && *leaving == from) {
            ++leaving;
            continue;
        }
        order[to++] = order[from];
    }
    order.resize(to);
}

// Takes the most recently freed slot first, otherwise appends one; while keyed, keys grow with
// rows, so every slot has a key entry.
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
