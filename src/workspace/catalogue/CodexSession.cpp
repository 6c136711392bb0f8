/*
 * Compares and hashes a session over all its fields, so any change, even to the takeover or the
 * last activity, makes a different value. Texts go through the normalised form in both functions,
 * which keeps equal sessions on equal hashes.
 */
#include "workspace/catalogue/CodexSession.h"

#include "workspace/catalogue/CatalogueText.h"

bool CodexSession::operator==(const CodexSession& other) const
{
    // Optional texts are equal when both are absent or both hold equivalent text; an absent
    // modelID and an empty one differ.
    return id == other.id && projectID == other.projectID
        && sameCatalogueText(providerSessionID, other.providerSessionID) && sameCatalogueText(title, other.title)
        && state == other.state && sameCatalogueText(sourceFilePath, other.sourceFilePath)
        && sameCatalogueText(modelID, other.modelID) && sameCatalogueText(modelLevelID, other.modelLevelID)
        && sameCatalogueText(takeoverByDeviceID, other.takeoverByDeviceID)
        && takeoverExpiresAt == other.takeoverExpiresAt && lastActivityAt == other.lastActivityAt
        && createdAt == other.createdAt;
}

// Must not hash anything that operator== ignores or compares more loosely, such as the raw bytes
// of a title, or equal sessions would miss each other in a hash.
size_t qHash(const CodexSession& session, size_t seed) noexcept
{
    seed = qHash(session.id, seed);
    seed = qHash(session.projectID, seed);
    seed = hashCatalogueText(session.providerSessionID, seed);
    seed = hashCatalogueText(session.title, seed);
    seed = qHash(session.state, seed);
    seed = hashCatalogueText(session.sourceFilePath, seed);
    seed = hashCatalogueText(session.modelID, seed);
    seed = hashCatalogueText(session.modelLevelID, seed);
    seed = hashCatalogueText(session.takeoverByDeviceID, seed);
    seed = hashTimePoint(session.takeoverExpiresAt, seed);
    seed = hashTimePoint(session.lastActivityAt, seed);
    return hashTimePoint(session.createdAt, seed);
}
