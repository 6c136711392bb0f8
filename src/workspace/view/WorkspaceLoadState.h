#pragma once

#include <QHashFunctions>

// Where the workspace screens' view of the catalogue stands. `idle` only before the first
// operation; every later operation moves through `loading` to `loaded` or `failed`.
enum class WorkspaceLoadState { idle, loading, loaded, failed };

inline size_t qHash(WorkspaceLoadState state, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(state), seed);
}
