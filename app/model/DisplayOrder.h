#pragma once

#include <QLocale>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/InParallel.h"
#include "core/Uuid.h"
#include "core/text/NameCollation.h"

namespace vael {

// The order names are shown in: alphabetical in the user's locale, whatever the case. Names equal
// to the collator fall back to their exact text, then to the identifier, so the order depends on
// the rows alone and never on the order they were gathered in.
class DisplayOrder {
public:
    // Under the C locale, which names no language and compares code points, English's order (the
    // common Unicode order, no tailoring) keeps case a minor difference.
    DisplayOrder()
        : collation_((QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale())
                         .bcp47Name()
                         .toStdString()) {}

    // The first collator of a process loads the locale's collation data: milliseconds that every
    // thread keying names at once waits for. Loaded ahead of the first listing's read.
    static void loadCollation() { (void)DisplayOrder().key("a"); }

    bool before(const std::string& nameA, const Uuid& idA, const std::string& nameB, const Uuid& idB) const {
        const int order = collation_.compare(nameA, nameB);
        if (order != 0) return order < 0;
        if (nameA != nameB) return nameA < nameB;
        return idA < idB;
    }

    // The bytes a name sorts by: compared as unsigned bytes, they order as before() orders names.
    using Key = std::string;
    // A DisplayOrder is used by one thread at a time: threads keying names at once make one each.
    Key key(const std::string& name) const { return collation_.sortKey(name); }

    // Rows with `name` and `id`, in this order; each name is keyed once.
    template <class Row>
    void sort(std::vector<Row>& rows) const {
        std::vector<Key> keys;
        keys.reserve(rows.size());
        for (const auto& row : rows) keys.push_back(key(row.name));
        std::vector<Row> sorted;
        sorted.reserve(rows.size());
        const auto keyOf = [&](std::size_t i) { return &keys[i]; };
        for (const auto i : orderOf(rows.size(), keyOf, [&](std::size_t i) -> const Row& { return rows[i]; }))
            sorted.push_back(std::move(rows[i]));
        rows = std::move(sorted);
    }

    // The places i < count in this order: keyOf(i) points to the key of the name of of(i), which has
    // `name` and `id`. Sorted on several threads: a hundred thousand names are many comparisons. Each
    // place carries its key's first bytes, so most comparisons read nothing else.
    template <class KeyOf, class Of>
    static std::vector<std::size_t> orderOf(std::size_t count, KeyOf keyOf, Of of) {
        struct Place {
            std::uint64_t prefix;  // the key's first eight bytes, big-endian, zeros past its end
            std::size_t index;
        };
        std::vector<const Key*> keys(count);
        std::vector<Place> places;
        places.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = keyOf(i);
            std::uint64_t prefix = 0;
            for (std::size_t b = 0; b < 8; ++b)
                prefix = prefix << 8 | (b < keys[i]->size() ? static_cast<std::uint8_t>((*keys[i])[b]) : 0u);
            places.push_back({prefix, i});
        }
        sortInParallel(places, [&](const Place& a, const Place& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            if (const int byKey = keys[a.index]->compare(*keys[b.index]); byKey != 0) return byKey < 0;
            const auto& x = of(a.index);
            const auto& y = of(b.index);
            if (x.name != y.name) return x.name < y.name;
            return x.id < y.id;
        });
        std::vector<std::size_t> order;
        order.reserve(places.size());
        for (const auto& place : places) order.push_back(place.index);
        return order;
    }

private:
    NameCollation collation_;
};

}  // namespace vael
