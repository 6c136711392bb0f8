/*
 * Holds the counts of two maintenance replies and turns them into JSON. Each record pairs its
 * fields with literal keys and passes them to retentionJSON(), which builds the object. Counts
 * start at 0, so a field nobody sets still goes out, as 0.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include <array>
#include <utility>

// The maintenance retention replies: six whole numbers each, under the record's own keys.
// Both write themselves through one routine.
QJsonObject retentionJSON(const std::array<std::pair<QString, qint64>, 6>& fields);

// What retention would act on now.
struct AgentRetentionStatus {
    qint64 trashItems = 0;
    qint64 taskRuns = 0;
    qint64 artifacts = 0;
    qint64 expiredArtifacts = 0;
    qint64 downloadTickets = 0;
    qint64 projectCount = 0;

    QJsonObject toJSON() const
    {
        // The outer braces are for std::array and the array inside it, the inner ones for each
        // pair. The size is fixed at six: a seventh pair does not compile, while a missing one
        // does and adds an entry with an empty key and 0.
        return retentionJSON({{{QStringLiteral("trashItems"), trashItems},
                               {QStringLiteral("taskRuns"), taskRuns},
                               {QStringLiteral("artifacts"), artifacts},
                               {QStringLiteral("expiredArtifacts"), expiredArtifacts},
                               {QStringLiteral("downloadTickets"), downloadTickets},
                               {QStringLiteral("projectCount"), projectCount}}});
    }
};

// What a retention run did.
struct AgentRetentionResult {
    qint64 logRetentionDays = 0;
    qint64 artifactRetentionDays = 0;
    qint64 logLinesRemoved = 0;
    qint64 artifactsRemoved = 0;
    qint64 downloadTicketsRemoved = 0;
    // Goes out under this name, but the schedule's log line calls it trashRemoved.
    qint64 removedTrashItems = 0;

    QJsonObject toJSON() const
    {
        return retentionJSON({{{QStringLiteral("logRetentionDays"), logRetentionDays},
                               {QStringLiteral("artifactRetentionDays"), artifactRetentionDays},
                               {QStringLiteral("logLinesRemoved"), logLinesRemoved},
                               {QStringLiteral("artifactsRemoved"), artifactsRemoved},
                               {QStringLiteral("downloadTicketsRemoved"), downloadTicketsRemoved},
                               {QStringLiteral("removedTrashItems"), removedTrashItems}}});
    }
};
