/*
 * Lays out the illustration, the badges and the metric column once, then only rewrites values in
 * place. Both runtime signals lead to showRuntime, which reads the runtime's current state and
 * devices afresh and passes them through the static functions that choose text key and colour. The
 * workspace count comes from the owner through setWorkspaceCount instead. The metrics are
 * addressed by their position in m_metrics, so the order in which the constructor adds them is
 * relied on throughout. The card holds the runtime by reference, so the runtime must outlive it.
 */
#include "ui/screens/connection/ConnectionStatusCard.h"

#include "agent/AgentRuntime.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/screens/connection/ConnectionStatusBadge.h"
#include "ui/screens/connection/ConnectionStatusMetric.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initOverviewImagesResource()
{
    // The illustration lives in this static library's resources.
    Q_INIT_RESOURCE(OverviewImages);
}

namespace {

// The illustration drawn at the screen's pixel density, fitted into 180 × 230 points.
QPixmap connectionPhonePixmap(qreal ratio)
{
    // Has to come before the renderer opens the ":/" path, which is found only once the resources
    // are registered.
    initOverviewImagesResource();
    QSvgRenderer renderer(QStringLiteral(":/images/ConnectionPhone.svg"));
    QSizeF size = renderer.defaultSize();
    // The tighter side decides the scale: a drawing of 360 × 400 fits by 180 / 360 = 0.5, not 230
    // / 400 = 0.575, and becomes 180 × 200 points. At a ratio of 2 the pixmap then has 360 × 400
    // pixels.
    size.scale(QSizeF(180, 230), Qt::KeepAspectRatio);
    QPixmap pixmap((size * ratio).toSize());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    // Set only after drawing, so that the renderer fills the pixmap in raw pixels; from here on
    // the pixmap counts as size / ratio points.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// Returns the key of the text, not the text itself; the caller localises it. The switch has no
// default, so a compiler can warn when a kind is added, and a value outside the four reads as
// "Stopped".
ConnectionStatusCard::Status ConnectionStatusCard::agentStatus(const AgentRuntimeState& state)
{
    switch (state.kind()) {
    case AgentRuntimeState::Kind::Running:
        return {QStringLiteral("Running"), ColorRole::green};
    case AgentRuntimeState::Kind::Starting:
        return {QStringLiteral("Starting"), ColorRole::orange};
    case AgentRuntimeState::Kind::Stopped:
        return {QStringLiteral("Stopped"), ColorRole::secondary};
    case AgentRuntimeState::Kind::Failed:
        return {QStringLiteral("agent.connection.failed"), ColorRole::red};
    }
    return {QStringLiteral("Stopped"), ColorRole::secondary};
}

// The order of the tests decides. An agent that is starting with two stored devices is "Not
// Connected"; a running one whose devices cannot be read is unknown whatever deviceCount says;
// only then does the count matter.
ConnectionStatusCard::Status ConnectionStatusCard::connectionStatus(const AgentRuntimeState& state, qsizetype deviceCount,
                                                                    bool devicesUnreadable)
{
    if (state.kind() != AgentRuntimeState::Kind::Running)
        return {QStringLiteral("Not Connected"), ColorRole::secondary};
    if (devicesUnreadable)
        return {QStringLiteral("agent.connection.connectionUnknown"), ColorRole::secondary};
    if (deviceCount > 0)
        return {QStringLiteral("Connected"), ColorRole::green};
    return {QStringLiteral("Not Connected"), ColorRole::secondary};
}

QString ConnectionStatusCard::countText(qsizetype count)
{
    return DisplayFormat::groupedCount(count, QLocale::system());
}

ConnectionStatusCard::ConnectionStatusCard(int workspaceCount, AgentRuntime& runtime,
                                           std::function<void()> onQRCodeConnection, QWidget* parent)
    : QGroupBox(parent), m_runtime(runtime), m_onQRCodeConnection(std::move(onQRCodeConnection))
{
    auto* illustration = new QLabel(this);
    illustration->setPixmap(connectionPhonePixmap(devicePixelRatioF()));
    illustration->setAlignment(Qt::AlignCenter);
    illustration->setMinimumHeight(220);
    illustration->setMaximumHeight(230);
    illustration->setAccessibleName(QString());
    illustration->setFocusPolicy(Qt::NoFocus);

    const QString localNetwork = localizedString(QStringLiteral("Local Network"));
    // The empty title and the cross stand only until showRuntime fills the badge at the end of the
    // constructor.
    m_connectionBadge = new ConnectionStatusBadge(QString(), QStringLiteral("xmark.circle"), this);
    auto* networkBadge = new ConnectionStatusBadge(localNetwork, QStringLiteral("wifi"), this);
    const QString qrTitle = localizedString(QStringLiteral("QR Code Connection"));
    m_qrButton = new QPushButton(this);
    m_qrButton->setObjectName(QStringLiteral("overview.qrConnectionButton"));
    m_qrButton->setFlat(true);
    // Keeps Return in a dialog from pressing this button merely because it is there.
    m_qrButton->setAutoDefault(false);
    m_qrButton->setCursor(Qt::PointingHandCursor);
    m_qrButton->setAccessibleName(qrTitle);
    auto* qrBadge = new ConnectionStatusBadge(qrTitle, QStringLiteral("qrcode"), m_qrButton);
    // The badge covers the whole button, so mouse events have to pass through it to the button
    // beneath.
    qrBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* qrLayout = new QHBoxLayout(m_qrButton);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->addWidget(qrBadge);
    // A QPushButton works out its size hint from its own text and icon, not from a layout inside
    // it, so the size is taken from the badge.
    m_qrButton->setFixedSize(qrBadge->sizeHint());
    connect(m_qrButton, &QPushButton::clicked, this, [this] {
        // An empty callback is allowed here; the press then does nothing.
        if (m_onQRCodeConnection)
            m_onQRCodeConnection();
    });

    auto* badges = new QWidget(this);
    badges->setObjectName(QStringLiteral("overview.connectionBadges"));
    auto* badgeRow = new QHBoxLayout(badges);
    // The row is centred and draws nothing of its own, so its sides keep only a little room:
    // the card then fits the window's least width.
    badgeRow->setContentsMargins(4, 6, 4, 6);
    badgeRow->setSpacing(8);
    badgeRow->addWidget(m_connectionBadge, 0, Qt::AlignVCenter);
    badgeRow->addWidget(networkBadge, 0, Qt::AlignVCenter);
    badgeRow->addWidget(m_qrButton, 0, Qt::AlignVCenter);
    badges->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    left->addWidget(illustration);
    left->addWidget(badges, 0, Qt::AlignHCenter);

    // The position in this list is the index in m_metrics: showRuntime writes 0, 1 and 3,
    // setWorkspaceCount writes 4, and 2 and 5 are set once below. Moving or inserting an entry
    // means changing those numbers too. The flag says whether the metric has a status dot.
    const QList<std::pair<QString, bool>> metricTitles{
        {QStringLiteral("Agent Status"), true},       {QStringLiteral("Connection Status"), true},
        {QStringLiteral("Connection Method"), false}, {QStringLiteral("Connected Devices"), false},
        {QStringLiteral("Total Workspaces"), false},  {QStringLiteral("Current Version"), false},
    };
    auto* right = new QWidget(this);
    right->setFixedWidth(300);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(12);
    rightColumn->addStretch(1);
    for (const auto& [titleKey, showsDot] : metricTitles) {
        auto* metric = new ConnectionStatusMetric(localizedString(titleKey), QString(), ColorRole::primary, showsDot, right);
        m_metrics << metric;
        rightColumn->addWidget(metric);
    }
    rightColumn->addStretch(1);
    m_metrics[2]->setValue(localNetwork, ColorRole::primary);
    m_metrics[5]->setValue(QStringLiteral("V") + DisplayFormat::applicationVersion(), ColorRole::primary);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("overview.connectionStatus"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 14, 16, 14);
    rowLayout->setSpacing(24);
    rowLayout->addLayout(left, 1);
    rowLayout->addWidget(right, 0, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row);

    // Indexes m_metrics, so it has to come after the loop that fills it.
    setWorkspaceCount(workspaceCount);
    // The connection status depends on both the state and the device list, so either signal
    // refreshes everything.
    connect(&m_runtime, &AgentRuntime::stateChanged, this, &ConnectionStatusCard::showRuntime);
    connect(&m_runtime, &AgentRuntime::devicesChanged, this, &ConnectionStatusCard::showRuntime);
    // The signals tell only of later changes; this call shows the state the runtime is in already.
    showRuntime();
}

void ConnectionStatusCard::setWorkspaceCount(int count)
{
    m_metrics[4]->setValue(countText(count), ColorRole::primary);
}

// Decides the connection status once and uses it for both metric 1 and the badge, so their texts
// agree. Their colours may differ: an unknown connection is secondary in the metric but orange on
// the badge's symbol.
void ConnectionStatusCard::showRuntime()
{
    const bool devicesUnreadable = m_runtime.devicesUnreadable();
    const Status agent = agentStatus(m_runtime.state());
    const Status connection = connectionStatus(m_runtime.state(), m_runtime.devices().size(), devicesUnreadable);
    const QString connectionText = localizedString(connection.key);
    m_metrics[0]->setValue(localizedString(agent.key), agent.color);
    m_metrics[1]->setValue(connectionText, connection.color);
    // Does not depend on the agent's state: a stopped agent with three stored devices shows "Not
    // Connected" and still a count of 3.
    if (devicesUnreadable)
        m_metrics[3]->setValue(localizedString(QStringLiteral("agent.connection.devicesCountUnreadable")), ColorRole::red);
    else
        m_metrics[3]->setValue(countText(m_runtime.devices().size()), ColorRole::primary);
    QString symbol = QStringLiteral("xmark.circle");
    ColorRole symbolColor = ColorRole::secondary;
    // Compares keys, not localised texts, so the language does not matter. The literals must match
    // those in connectionStatus; a key that matches neither test gets the cross in the secondary
    // colour.
    if (connection.key == QStringLiteral("Connected")) {
        symbol = QStringLiteral("checkmark.circle");
        symbolColor = ColorRole::green;
    } else if (connection.key == QStringLiteral("agent.connection.connectionUnknown")) {
        symbol = QStringLiteral("exclamationmark.triangle");
        symbolColor = ColorRole::orange;
    }
    m_connectionBadge->setContent(connectionText, symbol, symbolColor);
}
