/*
 * Keeps the loaded artifacts untouched and shows them through a list of positions that is rebuilt
 * whenever the artifacts or the chosen type change. Row texts are not stored but made anew on each
 * request.
 */
#include "ui/screens/artifacts/ArtifactsScreenModel.h"

#include "ui/screens/artifacts/ArtifactsScreenRow.h"
#include "ui/widgets/PlainText.h"

#include <utility>

ArtifactsScreenModel::ArtifactsScreenModel(AgentClock clock, QObject* parent)
    : QAbstractListModel(parent), m_clock(std::move(clock))
{
}

void ArtifactsScreenModel::setArtifacts(QList<AgentArtifact> artifacts)
{
    beginResetModel();
    m_artifacts = std::move(artifacts);
    // Must run before the reset ends: until then the positions still refer to the previous list
    // and could point past the new one.
    filter();
    endResetModel();
}

void ArtifactsScreenModel::setSelectedType(const QString& type)
{
    // Choosing the same type again causes no reset, so the view keeps its scroll position.
    if (type == m_selectedType)
        return;
    beginResetModel();
    m_selectedType = type;
    filter();
    endResetModel();
}

void ArtifactsScreenModel::setLocale(const QLocale& locale)
{
    if (locale == m_locale)
        return;
    m_locale = locale;
    // The rows stay and only their texts differ, so no reset is needed. With no rows the last
    // index would be -1, hence the check.
    if (!m_shown.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

void ArtifactsScreenModel::filter()
{
    m_shown.clear();
    const bool all = m_selectedType == QLatin1String("all");
    for (qsizetype i = 0; i < m_artifacts.size(); ++i) {
        if (all || m_artifacts[i].type == m_selectedType)
            m_shown.push_back(i);
    }
}

int ArtifactsScreenModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant ArtifactsScreenModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // For types apk, log, apk under "apk" the positions are 0 and 2, so row 1 is artifact 2.
    const AgentArtifact& artifact = m_artifacts[m_shown[std::size_t(index.row())]];
    switch (role) {
    case Qt::DisplayRole:
        return artifact.name;
    case Qt::ToolTipRole:
        // The whole name and checksum, which the row may show cut short.
        return plainToolTip(artifact.name + QLatin1Char('\n') + artifact.checksum);
    case artifactIdRole:
        return artifact.artifactId;
    case rowRole:
        return QVariant::fromValue(ArtifactsScreenRow::make(artifact, m_clock(), m_locale));
    case Qt::AccessibleTextRole:
        return ArtifactsScreenRow::make(artifact, m_clock(), m_locale).accessibleText();
    default:
        return {};
    }
}
