/*
 * Compares and hashes a scanned session over the same five fields, with the texts going through
 * the catalogue's text helpers in both places.
 */
#include "workspace/scanner/DiscoveredCodexSession.h"

#include "workspace/catalogue/CatalogueText.h"

bool DiscoveredCodexSession::operator==(const DiscoveredCodexSession& other) const
{
    return sameCatalogueText(providerSessionID, other.providerSessionID)
        && sameCatalogueText(projectPath, other.projectPath) && sameCatalogueText(title, other.title)
        && sameCatalogueText(sourceFilePath, other.sourceFilePath) && lastActivityAt == other.lastActivityAt;
}

// Must not cover a field that equality leaves out, or equal sessions could hash differently.
size_t qHash(const DiscoveredCodexSession& session, size_t seed) noexcept
{
    seed = hashCatalogueText(session.providerSessionID, seed);
    seed = hashCatalogueText(session.projectPath, seed);
    seed = hashCatalogueText(session.title, seed);
    seed = hashCatalogueText(session.sourceFilePath, seed);
    return hashTimePoint(session.lastActivityAt, seed);
}
