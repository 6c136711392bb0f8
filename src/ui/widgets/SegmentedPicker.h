#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A row of joined, checkable segments of which exactly one is chosen, each standing for a value.
// A click chooses a segment; the arrow keys move the choice (and the focus) to the neighbouring
// segment, stopping at either end. Segment texts are given already looked up and show as plain
// text. The picker's accessible name is its (hidden) label.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString value;
        QString text;
    };

    SegmentedPicker(const QString& label, const QList<Segment>& segments, const QString& selected,
                    QWidget* parent = nullptr);

    QString selectedValue() const;
    // Chooses the segment of `value`, as a click on it would; an unknown value changes nothing.
    void setSelectedValue(const QString& value);
    // The segment standing for `value`; null when there is none.
    QAbstractButton* segment(const QString& value) const;

signals:
    // The choice changed, by the user or by setSelectedValue().
    void selectedValueChanged(const QString& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose(int position);

    QList<Segment> m_segments;
    QButtonGroup* m_group;
};
