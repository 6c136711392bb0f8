/*
 * Compares and hashes a root over all its fields, so a new bookmark or scan time is enough to make
 * two values of one root unequal.
 */
#include "workspace/catalogue/WorkspaceRoot.h"

#include "workspace/catalogue/CatalogueText.h"

bool WorkspaceRoot::operator==(const WorkspaceRoot& other) const
{
    return id == other.id && sameCatalogueText(path, other.path) && sameCatalogueText(name, other.name)
        && isEnabled == other.isEnabled && bookmarkData == other.bookmarkData && createdAt == other.createdAt
        && lastScannedAt == other.lastScannedAt;
}

// Covers the fields that operator== compares, with paths and names normalised as there; bookmark
// bytes are taken exactly in both.
size_t qHash(const WorkspaceRoot& root, size_t seed) noexcept
{
    seed = qHash(root.id, seed);
    seed = hashCatalogueText(root.path, seed);
    seed = hashCatalogueText(root.name, seed);
    seed = qHash(root.isEnabled, seed);
    seed = hashBytes(root.bookmarkData, seed);
    seed = hashTimePoint(root.createdAt, seed);
    return hashTimePoint(root.lastScannedAt, seed);
}
