#include "ui/screens/connection/ConnectionView.h"

#include "agent/AgentRuntime.h"
#include "core/async/StartGuarded.h"
#include "core/settings/LANAddresses.h"
#include "core/text/Localisation.h"
#include "ui/look/AppFont.h"
#include "ui/main/ScreenHeader.h"
#include "ui/look/AppIcons.h"
#include "ui/look/ButtonStyle.h"
#include "ui/look/TextColorRole.h"
#include "ui/screens/connection/ConnectionDeviceRow.h"
#include "ui/screens/connection/ConnectionInfoRow.h"
#include "ui/screens/connection/ConnectionPairingRequestCard.h"
#include "ui/screens/connection/ConnectionStatusCard.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/LeadingScrollPage.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SymbolLabel.h"

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

constexpr int connectionViewColumnWidth = 760;
constexpr int connectionViewPadding = 32;

// A divider line across its parent.
QFrame* connectionViewDivider(QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

// Takes every item out of a list's layout. The widgets go once the event that removed them has
// returned, since one of them may be the button whose click led here.
void connectionViewClear(QVBoxLayout& list)
{
    while (QLayoutItem* item = list.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Says in red, as the settings row does, that a list could not be read: in place of its empty
// state, or above what was last read.
QLabel* connectionViewUnreadableNotice(const QString& key, const QString& name, QWidget* parent)
{
    QLabel* notice = plainLabel(localizedString(key), parent);
    notice->setObjectName(name);
    notice->setWordWrap(true);
    setTextColorRole(*notice, ColorRole::red);
    return notice;
}

template <typename Widget>
QList<Widget*> connectionViewListed(const QVBoxLayout& list)
{
    QList<Widget*> found;
    for (int position = 0; position < list.count(); ++position) {
        if (auto* widget = qobject_cast<Widget*>(list.itemAt(position)->widget()))
            found.append(widget);
    }
    return found;
}

// The label of that name the list shows now, if any.
QLabel* connectionViewLabel(const QVBoxLayout& list, const QString& name)
{
    for (QLabel* label : connectionViewListed<QLabel>(list)) {
        if (label->objectName() == name)
            return label;
    }
    return nullptr;
}

} // namespace

ConnectionView::Status ConnectionView::status(const AgentRuntimeState& state)
{
    const ConnectionStatusCard::Status shown = ConnectionStatusCard::agentStatus(state);
    switch (state.kind()) {
    case AgentRuntimeState::Kind::Stopped:
        return {localizedString(shown.key), shown.color, true, false};
    case AgentRuntimeState::Kind::Starting:
    case AgentRuntimeState::Kind::Running:
        return {localizedString(shown.key), shown.color, false, true};
    case AgentRuntimeState::Kind::Failed:
        break;
    }
    // The runtime's message as it is, so the user reads what went wrong.
    return {localizedString(shown.key) + QStringLiteral(": ") + state.message(), shown.color, true, true};
}

ConnectionView::ConnectionView(AgentRuntime& runtime, AddressFunction addresses, QWidget* parent)
    : QWidget(parent),
      m_runtime(runtime),
      m_addresses(addresses ? std::move(addresses) : AddressFunction([] { return privateLANIPv4Addresses(); })),
      m_refresh(nullptr),
      m_lanCard(new QGroupBox(localizedString(QStringLiteral("agent.connection.lanConnection")))),
      m_statusRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.localNetwork")), false)),
      m_addressRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.currentIP")), true)),
      m_endpointRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.endpoint")), true)),
      m_protocolRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.protocol")), true)),
      m_discoveryRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.discovery")), false)),
      m_settingsRow(new ConnectionInfoRow(localizedString(QStringLiteral("agent.connection.settings")), false)),
      m_start(new QPushButton),
      m_stop(new QPushButton),
      m_requestsGroup(new QGroupBox),
      m_requestsList(new QVBoxLayout),
      m_devicesGroup(new QGroupBox(localizedString(QStringLiteral("agent.connection.pairedDevices")))),
      m_devicesList(new QVBoxLayout)
{
    setObjectName(QStringLiteral("connection.content"));
    auto* header = new ScreenHeader(localizedString(QStringLiteral("agent.connection.title")), this);
    m_refresh = header->addButton(QStringLiteral("connection.refresh"), QStringLiteral("arrow.clockwise"),
                                  localizedString(QStringLiteral("agent.connection.refresh")));
    setPlainToolTip(*m_refresh, localizedString(QStringLiteral("agent.connection.refreshHelp")));

    // The LAN card: five rows, a divider under the first, then Start and Stop.
    m_lanCard->setObjectName(QStringLiteral("connection.lanCard"));
    m_start->setObjectName(QStringLiteral("connection.start"));
    setButtonText(*m_start, localizedString(QStringLiteral("Start Agent")));
    m_stop->setObjectName(QStringLiteral("connection.stop"));
    setButtonText(*m_stop, localizedString(QStringLiteral("Stop Agent")));
    auto* lanLayout = new QVBoxLayout(m_lanCard);
    lanLayout->setContentsMargins(8 + 8, 8 + 4, 8 + 8, 8 + 8);
    lanLayout->setSpacing(14);
    lanLayout->addWidget(m_statusRow);
    lanLayout->addWidget(connectionViewDivider(m_lanCard));
    lanLayout->addWidget(m_addressRow);
    lanLayout->addWidget(m_endpointRow);
    lanLayout->addWidget(m_protocolRow);
    lanLayout->addWidget(m_discoveryRow);
    m_settingsRow->setObjectName(QStringLiteral("connection.settingsState"));
    m_settingsRow->setValue(localizedString(QStringLiteral("agent.connection.settingsUnreadable")), ColorRole::red);
    m_settingsRow->setVisible(false);
    lanLayout->addWidget(m_settingsRow);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    lanLayout->addLayout(buttons);

    // The pending requests: a heading, its description, then the cards or the empty state.
    m_requestsGroup->setObjectName(QStringLiteral("connection.pairingRequests"));
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* headingIcon = new SymbolLabel(QStringLiteral("lock.shield"), ColorRole::primary,
                                        QFontMetrics(appFont(FontRole::headline)).height(), m_requestsGroup);
    auto* headingText = plainLabel(localizedString(QStringLiteral("agent.connection.pendingTitle")), m_requestsGroup);
    headingText->setFont(appFont(FontRole::headline));
    heading->addWidget(headingIcon);
    heading->addWidget(headingText);
    heading->addStretch(1);
    auto* description = plainLabel(localizedString(QStringLiteral("agent.connection.pendingDescription")), m_requestsGroup);
    description->setFont(appFont(FontRole::caption));
    description->setWordWrap(true);
    setTextColorRole(*description, ColorRole::secondary);
    m_requestsList->setContentsMargins(0, 0, 0, 0);
    m_requestsList->setSpacing(12);
    auto* requestsLayout = new QVBoxLayout(m_requestsGroup);
    requestsLayout->setContentsMargins(8 + 8, 8 + 8, 8 + 8, 8 + 8);
    requestsLayout->setSpacing(12);
    requestsLayout->addLayout(heading);
    requestsLayout->addWidget(description);
    requestsLayout->addLayout(m_requestsList);

    m_devicesGroup->setObjectName(QStringLiteral("connection.devices"));
    m_devicesList->setContentsMargins(8 + 8, 8, 8 + 8, 8);
    m_devicesList->setSpacing(0);
    m_devicesGroup->setLayout(m_devicesList);

    // One column at most 760 points wide, on the leading side, 32 points in from every side.
    auto* column = new QWidget;
    column->setMaximumWidth(connectionViewColumnWidth + 2 * connectionViewPadding);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(connectionViewPadding, connectionViewPadding, connectionViewPadding,
                                     connectionViewPadding);
    columnLayout->setSpacing(24);
    columnLayout->addWidget(m_lanCard);
    columnLayout->addWidget(m_requestsGroup);
    columnLayout->addWidget(m_devicesGroup);
    columnLayout->addStretch(1);
    QScrollArea* scroll = leadingScrollPage(column, this);

    QVBoxLayout* layout = stackUnderHeader(*this, header);
    layout->addWidget(scroll, 1);

    const AgentConfiguration& configuration = m_runtime.configuration();
    m_endpointRow->setValue(QStringLiteral("0.0.0.0:") + QString::number(configuration.port), ColorRole::secondary);
    m_protocolRow->setValue(configuration.protocolVersion, ColorRole::secondary);
    takeAddress();

    connect(m_refresh, &QToolButton::clicked, this, &ConnectionView::refresh);
    // The action returns at once; the start runs from the event loop, and the status row
    // follows the runtime's state from there.
    connect(m_start, &QPushButton::clicked, &m_runtime,
            [runtime = &m_runtime] { QMetaObject::invokeMethod(runtime, &AgentRuntime::start, Qt::QueuedConnection); });
    connect(m_stop, &QPushButton::clicked, &m_runtime, &AgentRuntime::stop);
    connect(&m_runtime, &AgentRuntime::stateChanged, this, &ConnectionView::showState);
    connect(&m_runtime, &AgentRuntime::discoveryRunningChanged, this, &ConnectionView::showDiscovery);
    connect(&m_runtime, &AgentRuntime::pairingRequestsChanged, this, &ConnectionView::showRequests);
    connect(&m_runtime, &AgentRuntime::devicesChanged, this, &ConnectionView::showDevices);
    showState();
    showSettingsState();
    showRequests();
    showDevices();
}

void ConnectionView::refresh()
{
    takeAddress();
    showSettingsState();
    m_runtime.refreshLists();
}

void ConnectionView::reject(const AgentPairingRequest& request)
{
    try {
        m_runtime.application().rejectPairingLocally(request.id);
    } catch (const std::exception&) {
        // Nothing was stored: the phone may still be approved, so the card says so.
        m_rejectFailures.insert(request.id);
        m_runtime.refreshLists();
        showFailures();
        return;
    }
    // Done once it is on disk. One that did not reach it keeps its card, marked, though the
    // store now holds the request rejected: a power loss may bring it back, and a press again
    // stores it again and asks for its sync.
    startGuarded(this, m_runtime.application().savesOnDisk(), [this, request](const std::optional<QString>& failure) {
        m_rejectFailures.remove(request.id);
        if (failure)
            m_rejectsNotOnDisk.insert(request.id, request);
        else
            m_rejectsNotOnDisk.remove(request.id);
        m_runtime.refreshLists();
        showRequests();
    });
}

void ConnectionView::revoke(const AgentDevice& device)
{
    try {
        // The device is cut off at once; its key is deleted afterwards, and a key left behind
        // leaves it no access (pairing it again replaces the key).
        m_runtime.application().revokeDeviceLocally(device.id);
    } catch (const std::exception&) {
        // The store kept the device active: the phone still has access, so the row says so.
        m_revokeFailures.insert(device.id);
        m_runtime.refreshLists();
        showFailures();
        return;
    }
    // Done once it is on disk. One that did not reach it keeps its row marked though the store
    // now holds the device revoked: a power loss may give the phone its access back, and a
    // press again stores it again and asks for its sync.
    const QString id = device.id;
    startGuarded(this, m_runtime.application().savesOnDisk(), [this, id](const std::optional<QString>& failure) {
        m_revokeFailures.remove(id);
        if (failure)
            m_revokesNotOnDisk.insert(id);
        else
            m_revokesNotOnDisk.remove(id);
        m_runtime.refreshLists();
        showFailures();
    });
}

void ConnectionView::takeAddress()
{
    const QStringList addresses = m_addresses();
    m_addressRow->setValue(addresses.isEmpty() ? unavailableAddress : addresses.first(), ColorRole::secondary);
}

void ConnectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        showSettingsState();
        m_runtime.refreshLists();
    }
}

void ConnectionView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void ConnectionView::showState()
{
    const Status shown = status(m_runtime.state());
    m_statusRow->setValue(shown.text, shown.color);
    m_start->setEnabled(shown.startEnabled);
    m_stop->setEnabled(shown.stopEnabled);
    showDiscovery();
}

void ConnectionView::showDiscovery()
{
    if (m_runtime.isDiscoveryRunning())
        m_discoveryRow->setValue(localizedString(QStringLiteral("UDP + Bonjour")), ColorRole::green);
    else
        m_discoveryRow->setValue(localizedString(QStringLiteral("Stopped")), ColorRole::secondary);
}

void ConnectionView::showSettingsState()
{
    m_settingsRow->setVisible(m_runtime.application().agentSettingsUnreadable());
}

void ConnectionView::showRequests()
{
    connectionViewClear(*m_requestsList);
    QList<AgentPairingRequest> pending;
    for (const AgentPairingRequest& request : m_runtime.pairingRequests()) {
        if (request.status == AgentPairingStatus::pending)
            pending.append(request);
    }
    // A rejection the disk may not keep stays until a press on it is on disk.
    for (const AgentPairingRequest& request : std::as_const(m_rejectsNotOnDisk)) {
        if (std::none_of(pending.cbegin(), pending.cend(), [&](const AgentPairingRequest& shown) { return shown.id == request.id; }))
            pending.append(request);
    }
    // A request read again and no longer pending has nothing left to reject.
    if (!m_runtime.pairingRequestsUnreadable()) {
        m_rejectFailures.removeIf([&](const QString& id) {
            return std::none_of(pending.cbegin(), pending.cend(), [&](const AgentPairingRequest& request) { return request.id == id; });
        });
    }
    if (m_runtime.pairingRequestsUnreadable()) {
        const QString key = pending.isEmpty() ? QStringLiteral("agent.connection.requestsUnreadable")
                                              : QStringLiteral("agent.connection.requestsLastRead");
        m_requestsList->addWidget(connectionViewUnreadableNotice(key, QStringLiteral("connection.requestsUnreadable"), m_requestsGroup));
    } else if (pending.isEmpty()) {
        auto* empty = new EmptyStatePanel(QStringLiteral("checkmark.shield"),
                                          localizedString(QStringLiteral("agent.connection.noPending")),
                                          localizedString(QStringLiteral("agent.connection.pendingHint")), m_requestsGroup);
        empty->setMinimumPanelHeight(130);
        m_requestsList->addWidget(empty);
        return;
    }
    for (const AgentPairingRequest& request : std::as_const(pending))
        m_requestsList->addWidget(new ConnectionPairingRequestCard(request, [this, request] { reject(request); }, m_requestsGroup));
    showFailures();
}

void ConnectionView::showDevices()
{
    connectionViewClear(*m_devicesList);
    const QList<AgentDevice>& devices = m_runtime.devices();
    // A device read again as revoked, or gone, has no access left to tell of.
    if (!m_runtime.devicesUnreadable()) {
        m_revokeFailures.removeIf([&](const QString& id) {
            return std::none_of(devices.cbegin(), devices.cend(), [&](const AgentDevice& device) {
                return device.id == id && device.status == AgentDeviceStatus::active;
            });
        });
        m_revokesNotOnDisk.removeIf([&](const QString& id) {
            return std::none_of(devices.cbegin(), devices.cend(), [&](const AgentDevice& device) { return device.id == id; });
        });
    }
    if (m_runtime.devicesUnreadable()) {
        const QString key = devices.isEmpty() ? QStringLiteral("agent.connection.devicesUnreadable")
                                              : QStringLiteral("agent.connection.devicesLastRead");
        QLabel* notice = connectionViewUnreadableNotice(key, QStringLiteral("connection.devicesUnreadable"), m_devicesGroup);
        notice->setContentsMargins(0, 8, 0, 8);
        m_devicesList->addWidget(notice);
    } else if (devices.isEmpty()) {
        auto* none = plainLabel(localizedString(QStringLiteral("agent.connection.noPairedDevices")), m_devicesGroup);
        none->setObjectName(QStringLiteral("connection.noDevices"));
        none->setContentsMargins(0, 8, 0, 8);
        setTextColorRole(*none, ColorRole::secondary);
        m_devicesList->addWidget(none);
        return;
    }
    for (qsizetype position = 0; position < devices.size(); ++position) {
        const AgentDevice device = devices.at(position);
        m_devicesList->addWidget(new ConnectionDeviceRow(device, [this, device] { revoke(device); }, m_devicesGroup));
        if (position < devices.size() - 1)
            m_devicesList->addWidget(connectionViewDivider(m_devicesGroup));
    }
    showFailures();
}

void ConnectionView::showFailures()
{
    for (ConnectionPairingRequestCard* card : requestCards())
        card->setRejectFailed(m_rejectFailures.contains(card->request().id) || m_rejectsNotOnDisk.contains(card->request().id));
    for (ConnectionDeviceRow* row : deviceRows())
        row->setRevokeFailed(m_revokeFailures.contains(row->device().id) || m_revokesNotOnDisk.contains(row->device().id));
}

QList<ConnectionPairingRequestCard*> ConnectionView::requestCards() const
{
    return connectionViewListed<ConnectionPairingRequestCard>(*m_requestsList);
}

EmptyStatePanel* ConnectionView::noRequestsPanel() const
{
    const QList<EmptyStatePanel*> panels = connectionViewListed<EmptyStatePanel>(*m_requestsList);
    return panels.isEmpty() ? nullptr : panels.first();
}

QList<ConnectionDeviceRow*> ConnectionView::deviceRows() const
{
    return connectionViewListed<ConnectionDeviceRow>(*m_devicesList);
}

QLabel* ConnectionView::noDevicesLabel() const
{
    return connectionViewLabel(*m_devicesList, QStringLiteral("connection.noDevices"));
}

QLabel* ConnectionView::requestsUnreadableNotice() const
{
    return connectionViewLabel(*m_requestsList, QStringLiteral("connection.requestsUnreadable"));
}

QLabel* ConnectionView::devicesUnreadableNotice() const
{
    return connectionViewLabel(*m_devicesList, QStringLiteral("connection.devicesUnreadable"));
}

int ConnectionView::deviceDividerCount() const
{
    int dividers = 0;
    for (const QFrame* frame : connectionViewListed<QFrame>(*m_devicesList))
        dividers += frame->frameShape() == QFrame::HLine ? 1 : 0;
    return dividers;
}
