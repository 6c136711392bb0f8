#pragma once

#include "security/devices/AgentDevice.h"

#include <QWidget>

#include <functional>

class ElidedLabel;
class QLabel;
class QPushButton;

// A paired device on the connection screen: its symbol in the accent colour, its name, its
// platform and status ("active" or "revoked" as they are), the date it was paired and Revoke,
// which stays enabled for a revoked device too. Under them, while its screen says so, a line in
// red that a Revoke pressed on it could not be saved and the phone still has access. What the
// phone sent shows as plain text. Main thread.
class ConnectionDeviceRow : public QWidget {
    Q_OBJECT
public:
    // "iphone" for the platform "ios" exactly, "ipad" for any other.
    static QString symbol(const QString& platform);

    ConnectionDeviceRow(const AgentDevice& device, std::function<void()> onRevoke, QWidget* parent = nullptr);

    const AgentDevice& device() const { return m_device; }
    const QString& shownSymbol() const { return m_symbol; }
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* detailLabel() const { return m_detail; }
    QLabel* dateLabel() const { return m_date; }
    QPushButton* revokeButton() const { return m_revoke; }
    // Shows or hides the line that says the revocation was not saved.
    void setRevokeFailed(bool failed);
    // That line; hidden while the row has no failure to tell.
    QLabel* failureLabel() const { return m_failure; }

protected:
    void changeEvent(QEvent* event) override;

private:

    AgentDevice m_device;
    QString m_symbol;
    QLabel* m_icon;
    ElidedLabel* m_name;
    ElidedLabel* m_detail;
    QLabel* m_date;
    QPushButton* m_revoke;
    QLabel* m_failure;
};
