#pragma once

#include "core/settings/AgentClock.h"
#include "projectops/tasks/values/AgentArtifact.h"

#include <QAbstractListModel>
#include <QList>
#include <QLocale>
#include <QString>

#include <vector>

// The artifacts screen's list: the artifacts last loaded, of which the rows show those whose type
// equals the chosen filter exactly (letter case counts), or all of them under "all", in the
// loaded order. Choosing a filter loads nothing; loading keeps the filter. Each row's texts are
// written when the view asks for them, with the clock's time of that moment for the expiry, so
// only the rows on screen cost anything. Main thread.
class ArtifactsScreenModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The row's ArtifactsScreenRow (what the delegate draws).
    static constexpr int rowRole = Qt::UserRole + 1;
    // The artifact's id, the row's identity.
    static constexpr int artifactIdRole = Qt::UserRole + 2;

    explicit ArtifactsScreenModel(AgentClock clock, QObject* parent = nullptr);

    void setArtifacts(QList<AgentArtifact> artifacts);
    const QList<AgentArtifact>& artifacts() const { return m_artifacts; }
    // "all", "apk", "qr", "log" or "file"; "all" at first.
    void setSelectedType(const QString& type);
    const QString& selectedType() const { return m_selectedType; }
    // Dates and sizes are written in this locale.
    void setLocale(const QLocale& locale);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void filter();

    AgentClock m_clock;
    QLocale m_locale;
    QList<AgentArtifact> m_artifacts;
    QString m_selectedType = QStringLiteral("all");
    // Positions in m_artifacts of the rows shown.
    std::vector<qsizetype> m_shown;
};
