#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/model/AppModel.h"
#include "app/model/DisplayOrder.h"
#include "core/text/LocalizedSearch.h"

namespace vael {

// A row's name as the list tells names apart (VaultListing::nameKey), with its hash made once, by
// the thread that made the key while its text was at hand: the maps by name then read the text of
// an entry only when the hashes agree.
struct ListingNameKey {
    QString text;
    std::size_t hash = 0;

    explicit ListingNameKey(QString key) : text(std::move(key)), hash(qHash(text, QHashSeed::globalSeed())) {}
    bool operator==(const ListingNameKey& other) const { return hash == other.hash && text == other.text; }
};

inline std::size_t qHash(const ListingNameKey& key, std::size_t seed = 0) noexcept { return key.hash ^ seed; }

// What a search looks through for each row: its name's and field label's search keys.
struct ListingSearchKeys {
    LocalizedSearch::Key name, fieldLabel;
};

// The rows and codes a whole read found, where the threads that opened the items left them, for a
// PreparedListing to put in order: a part for each run of neighbouring items, with the rows made from
// it and its codes, each beside the place of its row among them (an item with a code has a row: a
// code is one of its fields). The parts one after the other are in the order the items were read.
struct FoundRows {
    // What is made beside each row: nothing for a plain list; for a listing, the row's display key and
    // its name's key, with its search keys when searchable.
    enum class Keys { none, listing, searchable };
    struct Part {
        std::vector<AppModel::ItemRow> rows;
        std::vector<std::pair<std::size_t, AppModel::CodeRow>> codes;
        // Beside rows, made by the thread that opened each row while it was at hand (see Keys).
        std::vector<DisplayOrder::Key> sortKeys;
        std::vector<ListingNameKey> names;
        // The parts of the maps of names and counts its row's identifier (low half) and name go to.
        std::vector<std::uint8_t> mapParts;
        std::vector<ListingSearchKeys> searchKeys;
        // Its rows by AI access and by group, counted while each row was at hand.
        std::unordered_map<std::string, int> tierCounts;
        std::unordered_map<Uuid, int> groupCounts;
    };
    Keys keys = Keys::none;
    std::vector<Part> parts;
    // What the rows were made from, freed with the parts: a hundred thousand records are many frees,
    // better made once the rows are in order than beside the threads putting them there.
    std::shared_ptr<const void> madeFrom;
};

// For the listing's maps by item: QHash keeps its entries in blocks, not one allocation each.
inline std::size_t qHash(const Uuid& id, std::size_t seed = 0) noexcept { return std::hash<Uuid>{}(id) ^ seed; }

// A hash map cut in parts by its keys' hashes, so that several threads can fill it at once, a part
// each.
template <class Key, class Value>
class PartedMap {
public:
    using Part = QHash<Key, Value>;
    static constexpr std::size_t kParts = 8;
    static std::size_t partOf(const Key& key) {
        const std::size_t hash = qHash(key, std::size_t{0});
        return (hash ^ (hash >> 16)) % kParts;
    }
    // The part that holds `key`, to look it up, put it in or take it out there.
    Part& part(const Key& key) { return parts_[partOf(key)]; }
    const Part& part(const Key& key) const { return parts_[partOf(key)]; }
    Part& nthPart(std::size_t n) { return parts_[n]; }

private:
    std::array<Part, kParts> parts_;
};

// Elements kept in slots where they were put, read in the order a list of their slots gives: a row
// put in or taken out moves a slot number, not the rows after it.
template <class T>
class SlotsInOrder {
public:
    using value_type = T;
    using size_type = std::size_t;
    SlotsInOrder(const std::vector<T>& kept, const std::vector<std::uint32_t>& order) : kept_(&kept), order_(&order) {}

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator() = default;
        const_iterator(const std::vector<T>* kept, const std::uint32_t* at) : kept_(kept), at_(at) {}
        reference operator*() const { return (*kept_)[*at_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return (*kept_)[at_[n]]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return {kept_, at_++}; }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return {kept_, at_--}; }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        const std::vector<T>* kept_ = nullptr;
        const std::uint32_t* at_ = nullptr;
    };
    using iterator = const_iterator;

    std::size_t size() const { return order_->size(); }
    bool empty() const { return order_->empty(); }
    const T& operator[](std::size_t at) const { return (*kept_)[(*order_)[at]]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {kept_, order_->data()}; }
    const_iterator end() const { return {kept_, order_->data() + order_->size()}; }
    friend bool operator==(const SlotsInOrder& a, const SlotsInOrder& b) { return std::ranges::equal(a, b); }
    friend bool operator==(const SlotsInOrder& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

private:
    const std::vector<T>* kept_;
    const std::vector<std::uint32_t>* order_;
};

// The vault's rows, codes and tree as a full listing gives them, rows and codes in the order they are
// shown (DisplayOrder), kept up to date one written item at a time from the reads
// AppModel::readListing answers (the window's and the tray's). Main thread.
class VaultListing {
public:
    using ItemRow = AppModel::ItemRow;
    using CodeRow = AppModel::CodeRow;
    using ProjectNode = AppModel::ProjectNode;

    using SearchKeys = ListingSearchKeys;

private:
    struct State {
        // Each row in a slot of its own, where it stays while it is listed; a slot no row holds is
        // empty, in spare, for the next row put in.
        std::vector<ItemRow> rows;
        std::vector<std::uint32_t> order;  // the rows' slots, in the order they are shown
        std::vector<std::uint32_t> spare;
        // Beside rows, one for each, once keyed.
        mutable std::vector<SearchKeys> keys;
        mutable bool keyed = false;
        PartedMap<Uuid, std::string> rowNameOf;  // where each listed row stands
        std::unordered_map<std::string, int> tierCounts;
        PartedMap<ListingNameKey, int> nameCounts;
        std::unordered_map<Uuid, int> groupCounts;
        // Replaced, never changed in place: the lists showing it share it.
        AppModel::CodeRows codes = std::make_shared<const std::vector<CodeRow>>();
        std::vector<ProjectNode> tree;
        std::optional<AppModel::ListingBasis> basis;
    };

public:
    // What the last part read did to the places of rows in rows(), each list ascending: the places rows
    // left (before the read), the places rows arrived at and the places of rows changed where they stand
    // (after it).
    struct Shifts {
        std::vector<std::size_t> left, arrived, changed;
    };

    using Rows = SlotsInOrder<ItemRow>;
    Rows rows() const { return {s_.rows, s_.order}; }
    // Beside rows(), one for each; made with a prepared whole read, else at the first search, and
    // kept in step from then on.
    SlotsInOrder<SearchKeys> searchKeys() const;
    // The listed row of an item, if any, and its place in rows().
    const ItemRow* row(const Uuid& id) const;
    std::optional<std::size_t> placeOf(const Uuid& id) const;
    const std::vector<CodeRow>& codes() const { return *s_.codes; }
    // The same codes, to hold without a copy.
    const AppModel::CodeRows& sharedCodes() const { return s_.codes; }
    // Counts every change of codes(), so that their readers pass over the writes that leave them be.
    std::uint64_t codesChanges() const { return codesChanges_; }
    const std::vector<ProjectNode>& tree() const { return s_.tree; }
    // Whether another listed row has this row's name as shown, whatever its case.
    bool sharesName(const ItemRow& row) const;
    // Rows with this tier text; rows directly in this group.
    int tierCount(const std::string& tier) const;
    int groupRowCount(const Uuid& group) const;
    // Where the next read continues from; none before the first whole read.
    const std::optional<AppModel::ListingBasis>& basis() const { return s_.basis; }

    // A part read continues only the read that left this listing where it is.
    bool accepts(const AppModel::ListingRead& read) const;
    // The next read is whole.
    void forget() { s_.basis.reset(); }
    // Takes in an accepted read; answers whether rows, codes or tree changed. A whole read is swapped in
    // (its prepared listing taken); the rows it replaces stay until releaseReplaced(), for those that
    // hold places in them to follow.
    bool apply(AppModel::ListingRead read);
    Rows replacedRows() const { return {replaced_.rows, replaced_.order}; }
    // Frees the replaced rows on a worker: a hundred thousand rows are many frees.
    void releaseReplaced();
    // Empties the listing, freeing all it held on a worker; the next read is whole.
    void releaseAll();
    // What the last apply did to the rows: a whole read may have changed any of them; a part read
    // took out, put in or changed the rows of these items only, as shifts() says.
    bool lastWasWhole() const { return lastWasWhole_; }
    const std::vector<Uuid>& rowsTouched() const { return rowsTouched_; }
    const Shifts& shifts() const { return shifts_; }
    // Every item a part read brought, its row changed or not.
    const std::vector<Uuid>& itemsWritten() const { return itemsWritten_; }

private:
    friend class PreparedListing;
    // The rows a part read takes out (their places) and puts in, moved together once it is read.
    struct Moves {
        std::vector<std::size_t> leaving;
        std::vector<ItemRow> arriving;
        std::vector<Uuid> changed;  // rows replaced where they stand
        // The codes as the read leaves them, once it changes one: made from the shown list once a read,
        // which may be shared, and shown in its place once the read is taken in.
        std::optional<std::vector<CodeRow>> codes;
    };
    bool applyEntry(AppModel::ListingEntry entry, Moves& moves);
    void move(Moves moves);
    static ListingNameKey nameKey(const std::string& name);
    static void count(State& state, const ItemRow& row, int by, const ListingNameKey& name);
    static void count(State& state, const ItemRow& row, int by) { count(state, row, by, nameKey(row.name)); }
    // Takes out the rows at these places (ascending), their slots kept for the next rows put in.
    void takeOut(const std::vector<std::size_t>& places);
    std::uint32_t slotFor(ItemRow row);

    DisplayOrder order_;
    State s_;
    State replaced_;
    bool lastWasWhole_ = true;
    std::uint64_t codesChanges_ = 0;
    std::vector<Uuid> rowsTouched_;
    std::vector<Uuid> itemsWritten_;
    Shifts shifts_;
};

// A whole read taken apart on the thread that read it: its rows and codes put in the order they are
// shown, where each row stands, the counts and, when keyed, every row's search keys, made on several
// threads at once, so that a VaultListing takes it in with a swap.
class PreparedListing {
public:
    // Room for the rows of a whole read, made on a thread of its own while the items are opened:
    // fresh memory costs a fault a page when first written.
    class Room {
    public:
        Room() = default;
        Room(const Room&) = delete;
        Room& operator=(const Room&) = delete;
        // For at most `rows` rows, with their search keys when `keyed`. Once.
        void make(std::size_t rows, bool keyed);

    private:
        friend class PreparedListing;
        VaultListing::State state_;
        std::jthread making_;
    };
    // Its rows come keyed (FoundRows::Keys::listing or searchable), at most as many as `room` was made
    // for; their room is taken from it.
    PreparedListing(FoundRows found, Room& room, std::vector<AppModel::ProjectNode> tree);
    // Makes, beside the last row of `part`, what `keys` asks for; `display` is the calling thread's own.
    static void keyLastRow(FoundRows::Part& part, FoundRows::Keys keys, const DisplayOrder& display);

private:
    friend class VaultListing;
    VaultListing::State state_;
};

}  // namespace vael
