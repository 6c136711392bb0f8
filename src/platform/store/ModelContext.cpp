#include "platform/store/ModelContext.h"

ModelContext::ModelContext(std::shared_ptr<ModelContainer> container) : m_container(std::move(container)) {}

void ModelContext::save(ModelContainer::Durability durability)
{
    if (m_changes.empty())
        return;
    // Taken out first: whatever happens below, these changes are never written by a later save.
    std::vector<ModelContainer::Change> changes;
    changes.swap(m_changes);
    m_container->commit(changes, durability);
}
