#pragma once

// What the listing and the read it takes in (PreparedListing) share. Only for their own files.

#include <cstddef>

#include "app/model/VaultListing.h"
#include "core/Memory.h"

namespace vael::listing {

inline VaultListing::SearchKeys keysOf(const AppModel::ItemRow& row) {
    return {LocalizedSearch::key(row.name), LocalizedSearch::key(row.fieldLabel)};
}

// Room for this many rows and some more, so that adds shift rows rather than move the listing.
template <class Rows>
void makeRoom(Rows& rows, std::size_t count) {
    if (rows.capacity() < count) reserveInLargePages(rows, count + count / 8 + 64);
}

}  // namespace vael::listing
