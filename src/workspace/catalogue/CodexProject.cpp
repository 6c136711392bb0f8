/*
 * Compares and hashes a project over the same seven fields, passing texts through the catalogue's
 * normalised form and times through their instant.
 */
#include "workspace/catalogue/CodexProject.h"

#include "workspace/catalogue/CatalogueText.h"

bool CodexProject::operator==(const CodexProject& other) const
{
    return id == other.id && workspaceRootID == other.workspaceRootID
        && sameCatalogueText(canonicalPath, other.canonicalPath) && sameCatalogueText(name, other.name)
        && isActive == other.isActive && lastActivityAt == other.lastActivityAt && createdAt == other.createdAt;
}

// Each result seeds the next step. A field added to operator== may be added here too, but one
// hashed here and not compared there would let equal projects hash apart.
size_t qHash(const CodexProject& project, size_t seed) noexcept
{
    seed = qHash(project.id, seed);
    seed = qHash(project.workspaceRootID, seed);
    seed = hashCatalogueText(project.canonicalPath, seed);
    seed = hashCatalogueText(project.name, seed);
    seed = qHash(project.isActive, seed);
    seed = hashTimePoint(project.lastActivityAt, seed);
    return hashTimePoint(project.createdAt, seed);
}
