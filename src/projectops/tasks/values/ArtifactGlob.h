#pragma once

#include <QRegularExpression>
#include <QString>

// One artifact pattern, ready to test many project-relative paths.
//
// "*" is the only wildcard: it stands for any run of characters but line breaks, "/" included,
// so one "*" spans any number of folders. Every other character means itself ("?", "[" and
// "." too), letter case counts, and a backslash is taken as "/". A pattern that starts with
// "**/" also selects a path when the rest of it matches one whole component of the path.
class ArtifactGlob {
public:
    explicit ArtifactGlob(QString pattern);

    bool matches(const QString& relativePath) const;

private:
    QRegularExpression m_expression;
    bool m_anyComponent = false;
};
