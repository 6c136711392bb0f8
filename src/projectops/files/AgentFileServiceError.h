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
        partiallyTrashed
    };

    explicit AgentFileServiceError(Kind kind) : AgentError(textFor(kind)), m_kind(kind) {}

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
        }
        return QString();
    }

private:
    Kind m_kind;
};
