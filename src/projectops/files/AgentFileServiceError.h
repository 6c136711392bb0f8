#pragma once

#include "platform/AgentError.h"

// What the project file service refuses, each with its fixed text. File-system failures are not
// mapped onto these; they pass as FileSystemError.
class AgentFileServiceError : public AgentError {
public:
    enum class Kind {
        conflict,
        forbidden,
        invalidName,
        invalidType,
        notFound,
        notText,
        trashUnavailable,
        tooLarge,
        partiallyTrashed,
        partiallyRestored
    };

    explicit AgentFileServiceError(Kind kind) : AgentError(textFor(kind)), m_kind(kind) {}

    // A `conflict` at one item of what is being put back, whose text names that item by its
    // project-relative path.
    static AgentFileServiceError conflictAt(const QString& relativePath)
    {
        return AgentFileServiceError(Kind::conflict, QStringLiteral("File changed or already exists: ") + relativePath);
    }

    Kind kind() const noexcept { return m_kind; }
    OSTREL_AGENT_ERROR(AgentFileServiceError)

    static QString textFor(Kind kind)
    {
        switch (kind) {
        case Kind::conflict:
            return QStringLiteral("File changed or already exists.");
        case Kind::forbidden:
            return QStringLiteral("Path must stay inside the project.");
        case Kind::invalidName:
            return QStringLiteral("File name is invalid.");
        case Kind::invalidType:
            return QStringLiteral("File type must be file or directory.");
        case Kind::notFound:
            return QStringLiteral("File path not found.");
        case Kind::notText:
            return QStringLiteral("Only UTF-8 text files are supported.");
        case Kind::trashUnavailable:
            return QStringLiteral("Trash storage is unavailable.");
        case Kind::tooLarge:
            return QStringLiteral("File is too large.");
        case Kind::partiallyTrashed:
            return QStringLiteral("Only part of the item could be removed from the project; a whole copy is in the trash.");
        case Kind::partiallyRestored:
            return QStringLiteral("Only part of the item could be restored to the project; the rest is still in the trash.");
        }
        return QString();
    }

private:
    AgentFileServiceError(Kind kind, const QString& text) : AgentError(text), m_kind(kind) {}

    Kind m_kind;
};
