#include "app/model/VaultListing.h"

#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <optional>
#include "app/model/InParallel.h"
#include "core/text/UnicodeText.h"

namespace vael {

namespace {

VaultListing::SearchKeys keysOf(const AppModel::ItemRow& row) {
    return {LocalizedSearch::key(row.name), LocalizedSearch::key(row.fieldLabel)};
}

// Room for this many rows and some more, so that adds shift rows rather than move the listing.
template <class Rows>
void makeRoom(Rows& rows, std::size_t count) {
    if (rows.capacity() < count) rows.reserve(count + count / 8 + 64);
}

}  // namespace

const std::vector<VaultListing::SearchKeys>& VaultListing::searchKeys() const {
    if (!s_.keyed) {
        s_.keys.clear();
        makeRoom(s_.keys, s_.rows.size());
        for (const auto& row : s_.rows) s_.keys.push_back(keysOf(row));
        s_.keyed = true;
    }
    return s_.keys;
}

std::vector<VaultListing::ItemRow>::const_iterator VaultListing::find(const Uuid& id) const {
    const auto shown = s_.rowNameOf.find(id);
    if (shown == s_.rowNameOf.end()) return s_.rows.end();
    ItemRow key;
    key.id = id;
    key.name = shown->second;
    return std::lower_bound(s_.rows.begin(), s_.rows.end(), key,
                            [this](const auto& a, const auto& b) { return order_.before(a.name, a.id, b.name, b.id); });
}

const VaultListing::ItemRow* VaultListing::row(const Uuid& id) const {
    const auto found = find(id);
    return found == s_.rows.end() ? nullptr : &*found;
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
QString VaultListing::nameKey(const std::string& name) {
    return QString::fromStdString(displayLine(QString::fromStdString(name).toStdString())).toCaseFolded();
}

bool VaultListing::sharesName(const ItemRow& row) const {
    const auto found = s_.nameCounts.find(nameKey(row.name));
    return found != s_.nameCounts.end() && found->second > 1;
}

void VaultListing::count(State& state, const ItemRow& row, int by, const QString& name) {
    if ((state.nameCounts[name] += by) == 0) state.nameCounts.erase(name);
    if ((state.tierCounts[row.aiAccess] += by) == 0) state.tierCounts.erase(row.aiAccess);
    if ((state.groupCounts[row.groupID] += by) == 0) state.groupCounts.erase(row.groupID);
}

VaultListing::Whole VaultListing::prepare(AppModel::ListingRead read, bool keyed) {
    Whole whole;
    auto& s = whole.state_;
    makeRoom(s.rows, read.entries.size());
    for (auto& entry : read.entries) {
        if (entry.code) s.codes.push_back(std::move(*entry.code));
        if (entry.row) s.rows.push_back(std::move(*entry.row));
    }
    // A whole read comes in this order already: a code's item is listed under the same name. The
    // keys of every row's names are made on several threads at once.
    const auto& rows = s.rows;
    std::vector<QString> names(rows.size());
    if (keyed) {
        makeRoom(s.keys, rows.size());
        s.keys.resize(rows.size());
        s.keyed = true;
    }
    inParallel(rows.size(), [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < rows.size(); i += step) {
            names[i] = nameKey(rows[i].name);
            if (keyed) s.keys[i] = keysOf(rows[i]);
        }
    });
    s.rowNameOf.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        s.rowNameOf.emplace(rows[i].id, rows[i].name);
        count(s, rows[i], 1, names[i]);
    }
    s.tree = std::move(read.tree);
    s.basis = std::move(read.basis);
    return whole;
}

Blocking<VaultListing::Whole> VaultListing::prepareOnWorker(AppModel::ListingRead read, bool keyed) {
    return runBlocking([read = std::move(read), keyed]() mutable { return prepare(std::move(read), keyed); });
}

bool VaultListing::apply(AppModel::ListingRead read) {
    rowsTouched_.clear();
    itemsWritten_.clear();
    shifts_ = {};
    lastWasWhole_ = read.whole;
    if (read.whole) {
        const bool changed = apply(prepare(std::move(read), /*keyed=*/false));
        replaced_ = {};
        return changed;
    }
    s_.basis = std::move(read.basis);
    bool changed = false;
    Moves moves;
    for (auto& entry : read.entries) {
        itemsWritten_.push_back(entry.id);
        changed = applyEntry(std::move(entry), moves) || changed;
    }
    move(std::move(moves));
    return changed;
}

bool VaultListing::apply(Whole whole) {
    rowsTouched_.clear();
    itemsWritten_.clear();
    shifts_ = {};
    lastWasWhole_ = true;
    auto& next = whole.state_;
    const bool changed = next.rows != s_.rows || next.codes != s_.codes || next.tree != s_.tree;
    replaced_ = std::exchange(s_, std::move(next));
    return changed;
}

void VaultListing::releaseReplaced() {
    if (replaced_.rows.empty() && replaced_.codes.empty()) return;
    auto old = std::make_shared<State>(std::exchange(replaced_, {}));
    QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
}

void VaultListing::releaseAll() {
    releaseReplaced();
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
    const auto oldRow = find(entry.id);
    const bool rowStays = oldRow != s_.rows.end() && entry.row && *oldRow == *entry.row;
    if (!rowStays) {
        if (oldRow != s_.rows.end() && entry.row && oldRow->name == entry.row->name) {
            const auto at = static_cast<std::size_t>(oldRow - s_.rows.begin());
            count(s_, *oldRow, -1);
            count(s_, *entry.row, 1);
            if (s_.keyed) s_.keys[at] = keysOf(*entry.row);
            s_.rows[at] = std::move(*entry.row);
            moves.changed.push_back(entry.id);
            changed = true;
        } else {
            if (oldRow != s_.rows.end()) {
                count(s_, *oldRow, -1);
                s_.rowNameOf.erase(entry.id);
                moves.leaving.push_back(static_cast<std::size_t>(oldRow - s_.rows.begin()));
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
    // The code likewise.
    auto& codes = s_.codes;
    const auto oldCode = std::find_if(codes.begin(), codes.end(), [&](const CodeRow& code) { return code.id == entry.id; });
    const bool codeStays = oldCode != codes.end() && entry.code && *oldCode == *entry.code;
    if (!codeStays) {
        if (oldCode != codes.end()) {
            codes.erase(oldCode);
            changed = true;
        }
        if (entry.code) {
            const auto at = std::upper_bound(codes.begin(), codes.end(), *entry.code, before);
            codes.insert(at, std::move(*entry.code));
            changed = true;
        }
    }
    return changed;
}

// Every leaving row out in one pass, then every arriving row in from the back in another, in place
// (and the search keys with them): a burst of writes costs one shift of the rows, and the room kept
// behind them spares moving the listing to a larger one.
void VaultListing::move(Moves moves) {
    auto& rows = s_.rows;
    auto& keys = s_.keys;
    const bool keyed = s_.keyed;
    std::sort(moves.leaving.begin(), moves.leaving.end());
    shifts_.left = moves.leaving;
    if (!moves.leaving.empty()) {
        auto leaving = moves.leaving.begin();
        std::size_t to = *leaving;
        for (std::size_t from = to; from < rows.size(); ++from) {
            if (leaving != moves.leaving.end() && *leaving == from) {
                ++leaving;
                continue;
            }
            rows[to] = std::move(rows[from]);
            if (keyed) keys[to] = std::move(keys[from]);
            ++to;
        }
        rows.resize(to);
        if (keyed) keys.resize(to);
    }
    auto& arriving = moves.arriving;
    if (!arriving.empty()) {
        order_.sort(arriving);
        const auto before = [this](const auto& a, const auto& b) { return order_.before(a.name, a.id, b.name, b.id); };
        // Where each arriving row goes among the rows that stay, found before any of them moves.
        std::vector<std::size_t> places;
        places.reserve(arriving.size());
        for (const auto& row : arriving)
            places.push_back(static_cast<std::size_t>(std::upper_bound(rows.begin(), rows.end(), row, before) - rows.begin()));
        std::size_t from = rows.size();
        makeRoom(rows, from + arriving.size());
        rows.resize(from + arriving.size());
        if (keyed) {
            makeRoom(keys, rows.size());
            keys.resize(rows.size());
        }
        shifts_.arrived.resize(arriving.size());
        for (std::size_t a = arriving.size(); a-- > 0;) {
            // The rows from this one's place on move up past it and every later one.
            for (std::size_t i = from; i-- > places[a];) {
                rows[i + a + 1] = std::move(rows[i]);
                if (keyed) keys[i + a + 1] = std::move(keys[i]);
            }
            from = places[a];
            const std::size_t at = places[a] + a;
            if (keyed) keys[at] = keysOf(arriving[a]);
            s_.rowNameOf.insert_or_assign(arriving[a].id, arriving[a].name);
            rows[at] = std::move(arriving[a]);
            shifts_.arrived[a] = at;
        }
    }
    for (const auto& id : moves.changed)
        if (const auto found = find(id); found != rows.end())
            shifts_.changed.push_back(static_cast<std::size_t>(found - rows.begin()));
    std::sort(shifts_.changed.begin(), shifts_.changed.end());
}

}  // namespace vael
