/*
 * Supplies the artifacts screen's texts, one accessor for each key under "agent.artifacts.". The
 * first call to an accessor builds its function-local static from the key, exactly once even when
 * several threads arrive together; later calls ask that same object for its text. The accessors
 * share no state and may be called in any order.
 */
#include "core/text/ArtifactsTexts.h"

#include "core/text/LocalizedConstant.h"

const QString& ArtifactsTexts::title()
{
    // Static because the method returns a reference: an object local to the call would be gone by
    // the time the caller used it.
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.title"));
    return text.text();
}

const QString& ArtifactsTexts::description()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.description"));
    return text.text();
}

const QString& ArtifactsTexts::type()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.type"));
    return text.text();
}

const QString& ArtifactsTexts::noArtifacts()
{
    // As in the other accessors, the key's last part equals the method's name.
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.noArtifacts"));
    return text.text();
}

const QString& ArtifactsTexts::all()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.all"));
    return text.text();
}

const QString& ArtifactsTexts::apk()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.apk"));
    return text.text();
}

const QString& ArtifactsTexts::qr()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.qr"));
    return text.text();
}

const QString& ArtifactsTexts::log()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.log"));
    return text.text();
}

const QString& ArtifactsTexts::file()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.file"));
    return text.text();
}

const QString& ArtifactsTexts::reload()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.reload"));
    return text.text();
}

const QString& ArtifactsTexts::available()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.available"));
    return text.text();
}

const QString& ArtifactsTexts::expired()
{
    static const LocalizedConstant text(QStringLiteral("agent.artifacts.expired"));
    return text.text();
}
