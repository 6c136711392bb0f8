#pragma once

#include "security/pairing/AgentPairingRequest.h"

#include <QWidget>

#include <functional>

class ElidedLabel;
class QLabel;
class QPushButton;

// A pending pairing request on the connection screen: the phone's name, its platform and app
// version, the note that the pairing code is needed, Reject and the time the request expires,
// on a faint rounded fill; under them, while its screen says so, a line in red that a Reject
// pressed on it could not be saved and the request still waits. What the phone sent shows as
// plain text. Approving happens in the approval sheet, never here. Main thread.
class ConnectionPairingRequestCard : public QWidget {
    Q_OBJECT
public:
    ConnectionPairingRequestCard(const AgentPairingRequest& request, std::function<void()> onReject,
                                 QWidget* parent = nullptr);

    const AgentPairingRequest& request() const { return m_request; }
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* detailLabel() const { return m_detail; }
    QLabel* expiresLabel() const { return m_expires; }
    QPushButton* rejectButton() const { return m_reject; }
    // Shows or hides the line that says the rejection was not saved.
    void setRejectFailed(bool failed);
    // That line; hidden while the card has no failure to tell.
    QLabel* failureLabel() const { return m_failure; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AgentPairingRequest m_request;
    ElidedLabel* m_name;
    ElidedLabel* m_detail;
    QLabel* m_expires;
    QPushButton* m_reject;
    QLabel* m_failure;
};
