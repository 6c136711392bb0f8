#pragma once

#include "core/settings/AgentRuntimeState.h"
#include "security/devices/AgentDevice.h"
#include "security/pairing/AgentPairingRequest.h"
#include "ui/look/AppColor.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AgentRuntime;
class ConnectionDeviceRow;
class ConnectionInfoRow;
class ConnectionPairingRequestCard;
class EmptyStatePanel;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The connection section: how phones on the LAN reach the Agent (its status, the current LAN
// address, the endpoint, the protocol and discovery), Start and Stop, the pending pairing
// requests with Reject, and the paired devices with Revoke.
//
// It keeps no list of its own: it shows the runtime's state and lists as they change, and writes
// fresh lists to the runtime each time it is shown and after Refresh, Reject and Revoke, none
// of which asks for confirmation. A Reject or Revoke the store could not save is said in red on
// its card or row (the request still waits, the phone still has access) until a press on it is
// saved or the list, read again, no longer holds it so: such a press is never silent, and the
// rows "as last read" keep both buttons, since the next press may well be saved. A press is done
// once the store has it on disk; one the store took but whose sync failed is said the same way,
// its card kept though the request no longer waits, until a press on it reaches the disk (a
// power loss could undo it meanwhile). A device that
// is cut off but whose key the keychain cannot delete counts as revoked: it has no access left,
// and pairing it again replaces the key. The address is taken when the screen is
// built and by Refresh only, from the given address function (the machine's private LAN
// addresses unless given); "Unavailable", never translated, when there is none. The discovery
// row follows discovery's own running state. A settings row, shown only while the settings
// cannot be read, says so in red: the gates then keep the values last read, or the strictest;
// it is looked at when the screen is built, shown and refreshed. A list the store cannot read
// says so in red in its group, never its empty state, above what was last read if anything
// was. Main thread; the runtime outlives the screen.
class ConnectionView : public QWidget {
    Q_OBJECT
public:
    using AddressFunction = std::function<QStringList()>;

    // What the LAN card shows for a state: the status text (a failure's message after ": "),
    // its colour, and which of Start and Stop are enabled.
    struct Status {
        QString text;
        ColorRole color;
        bool startEnabled;
        bool stopEnabled;
        bool operator==(const Status&) const = default;
    };
    static Status status(const AgentRuntimeState& state);
    static inline const QString unavailableAddress = QStringLiteral("Unavailable");

    explicit ConnectionView(AgentRuntime& runtime, AddressFunction addresses = {}, QWidget* parent = nullptr);

    // A new address, then fresh requests and devices.
    void refresh();
    // Stores the request as rejected, then, once it is on disk, fresh lists; says so on its card
    // when the store refused it or it did not reach the disk.
    void reject(const AgentPairingRequest& request);
    // Revokes the device on this machine, then, once that is on disk, fresh lists; says so on
    // its row when the store refused it or it did not reach the disk.
    void revoke(const AgentDevice& device);

    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QGroupBox* lanCard() const { return m_lanCard; }
    ConnectionInfoRow* statusRow() const { return m_statusRow; }
    ConnectionInfoRow* addressRow() const { return m_addressRow; }
    ConnectionInfoRow* endpointRow() const { return m_endpointRow; }
    ConnectionInfoRow* protocolRow() const { return m_protocolRow; }
    ConnectionInfoRow* discoveryRow() const { return m_discoveryRow; }
    ConnectionInfoRow* settingsRow() const { return m_settingsRow; }
    QGroupBox* requestsGroup() const { return m_requestsGroup; }
    QGroupBox* devicesGroup() const { return m_devicesGroup; }
    // What the two lists show now, top to bottom; the empty states when null.
    QList<ConnectionPairingRequestCard*> requestCards() const;
    EmptyStatePanel* noRequestsPanel() const;
    QList<ConnectionDeviceRow*> deviceRows() const;
    QLabel* noDevicesLabel() const;
    // What says, in red, that a list could not be read: in place of its empty state, or above
    // what was last read. Null while the list reads.
    QLabel* requestsUnreadableNotice() const;
    QLabel* devicesUnreadableNotice() const;
    // The dividers between the device rows.
    int deviceDividerCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void takeAddress();
    void showState();
    void showDiscovery();
    void showSettingsState();
    void showRequests();
    void showDevices();
    // Puts the failures still to tell on the cards and rows shown now.
    void showFailures();

    AgentRuntime& m_runtime;
    AddressFunction m_addresses;
    QToolButton* m_refresh;
    QGroupBox* m_lanCard;
    ConnectionInfoRow* m_statusRow;
    ConnectionInfoRow* m_addressRow;
    ConnectionInfoRow* m_endpointRow;
    ConnectionInfoRow* m_protocolRow;
    ConnectionInfoRow* m_discoveryRow;
    ConnectionInfoRow* m_settingsRow;
    QPushButton* m_start;
    QPushButton* m_stop;
    QGroupBox* m_requestsGroup;
    QVBoxLayout* m_requestsList;
    QGroupBox* m_devicesGroup;
    QVBoxLayout* m_devicesList;
    // The requests and devices whose last Reject or Revoke the store refused, by id.
    QSet<QString> m_rejectFailures;
    QSet<QString> m_revokeFailures;
    // Presses the store took whose sync failed, marked as failed until a press on them is on disk.
    QHash<QString, AgentPairingRequest> m_rejectsNotOnDisk;
    QSet<QString> m_revokesNotOnDisk;
};
