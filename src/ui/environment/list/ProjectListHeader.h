#pragma once

#include "ui/environment/list/ProjectListColumns.h"

#include <QList>
#include <QWidget>

class QLabel;

// The column titles above a tab's project rows, in the secondary colour and a semibold caption
// font, laid out from the tab's column table so that each title stands above its column. Titles
// are looked up with the app locale when built and again at retranslate().
class ProjectListHeader : public QWidget {
    Q_OBJECT
public:
    explicit ProjectListHeader(QList<ProjectListColumn> columns, QWidget* parent = nullptr);

    void retranslate();
    // The title labels, left to right.
    const QList<QLabel*>& titles() const { return m_titles; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applySecondaryColour();

    QList<ProjectListColumn> m_columns;
    QList<QLabel*> m_titles;
};
