#pragma once

#include "workspace/catalogue/CodexSession.h"

#include <QWidget>

class ElidedLabel;
class QLabel;

// One recent Codex session on the overview: a terminal symbol, the title cut to one line and
// the last activity as a date and time in the app's language. It has no action.
class OverviewRecentCodexSessionRow : public QWidget {
    Q_OBJECT
public:
    explicit OverviewRecentCodexSessionRow(const CodexSession& session, QWidget* parent = nullptr);

    const CodexSession& session() const { return m_session; }
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* dateLabel() const { return m_date; }

private:
    CodexSession m_session;
    ElidedLabel* m_title;
    QLabel* m_date;
};
