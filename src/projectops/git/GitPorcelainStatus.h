#pragma once

#include "projectops/git/AgentGitRecords.h"

#include <QList>
#include <QStringView>

// The changes in git's short status ("status --porcelain=v1"), in git's order. A line shorter
// than four characters is skipped; the path is everything after the first three characters,
// unchanged. Never fails.
QList<AgentGitFileChange> parseGitPorcelainStatus(QStringView status);
