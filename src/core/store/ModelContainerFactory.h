#pragma once

#include "platform/store/ModelContainer.h"

#include <memory>

// The Agent's one object store: its schema, and the containers built from it.

// Version 1.0.0 and the twenty record types that may be stored, in schema order.
const ModelSchema& agentModelSchema();

// A container with the Agent's schema: the on-disk store "OstrelAgent/store.sqlite" in the data
// folder, or, with `inMemory`, a new empty private one. Main thread. Throws ModelContainerError
// when the store cannot be built.
std::shared_ptr<ModelContainer> makeModelContainer(bool inMemory);
// The same over an explicit file (tests, tools).
std::shared_ptr<ModelContainer> makeModelContainerAt(const QString& filePath);

// The process-wide on-disk container, made on first use (exactly once, also when first used
// from several threads at the same time) and kept until the process ends. Only the live
// composition root uses it. Throws ModelContainerError when it cannot be built.
std::shared_ptr<ModelContainer> sharedModelContainer();
