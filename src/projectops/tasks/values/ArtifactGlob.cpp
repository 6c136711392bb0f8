#include "projectops/tasks/values/ArtifactGlob.h"

#include <QStringList>

namespace {

// What "*" stands for: anything up to a line break. The class names every line terminator
// itself rather than leaning on the regular-expression library's idea of a newline.
const QString anyRunWithinALine = QStringLiteral("[^\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]*");

} // namespace

ArtifactGlob::ArtifactGlob(QString pattern)
{
    pattern.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString prefix = QStringLiteral("**/");
    if (pattern.startsWith(prefix)) {
        m_anyComponent = true;
        pattern.remove(0, prefix.size());
    }
    QStringList pieces = pattern.split(QLatin1Char('*'));
    for (QString& piece : pieces)
        piece = QRegularExpression::escape(piece);
    m_expression.setPattern(QRegularExpression::anchoredPattern(pieces.join(anyRunWithinALine)));
}

bool ArtifactGlob::matches(const QString& relativePath) const
{
    if (m_expression.match(relativePath).hasMatch())
        return true;
    if (!m_anyComponent)
        return false;
    for (const QString& component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (m_expression.match(component).hasMatch())
            return true;
    }
    return false;
}
