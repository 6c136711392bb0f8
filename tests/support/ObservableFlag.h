#pragma once

#include <QObject>

// A view model's boolean flag with its change signal, as screens bind one (FlagPresenter).
class ObservableFlag : public QObject {
    Q_OBJECT
public:
    bool value() const { return m_value; }
    // Signals only a change.
    void setValue(bool value);

signals:
    void valueChanged();

private:
    bool m_value = false;
};
