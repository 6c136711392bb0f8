/*
 * Builds the sheet's widgets, then keeps them in step with the runtime's invite and with a stored
 * reading of the clock. Display changes go through showInvite, which reads the invite from the
 * runtime and the time from m_now. It runs at the end of construction, on the runtime's change
 * signal, after Refresh and on each tick. Whoever moves the time sets m_now first and calls
 * showInvite afterwards. The timer runs only between show and hide, so m_now does not advance by
 * itself while the sheet is hidden.
 */
#include "ui/screens/overview/AgentConnectionQRCodeView.h"

#include "agent/AgentRuntime.h"
#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/ButtonStyle.h"
#include "ui/screens/overview/AgentQRCodeImageView.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Given to both the image view and the placeholder, so the two pages match.
constexpr int qrSheetCodeSide = 280;

} // namespace

AgentConnectionQRCodeView::AgentConnectionQRCodeView(AgentRuntime& runtime, AgentClock clock, QWidget* parent)
    : SheetDialog(parent),
      m_runtime(runtime),
      m_clock(std::move(clock)),
      m_now(m_clock()),
      m_countdown(new QLabel(this)),
      m_code(new QStackedWidget(this)),
      m_image(new AgentQRCodeImageView(qrSheetCodeSide)),
      m_placeholder(new EmptyStatePanel(QStringLiteral("qrcode"),
                                        localizedString(QStringLiteral("agent.connection.qrUnavailable")),
                                        localizedString(QStringLiteral("agent.connection.qrUnavailableHint")))),
      m_refresh(new QPushButton(localizedString(QStringLiteral("agent.connection.qrRefresh")), this)),
      m_cancel(new QPushButton(localizedString(QStringLiteral("Cancel")), this))
{
    setObjectName(QStringLiteral("connection.qrCode"));
    setWindowTitle(localizedString(QStringLiteral("agent.connection.qrTitle")));
    setMinimumHeight(420);

    auto* title = plainLabel(localizedString(QStringLiteral("agent.connection.qrTitle")), this);
    title->setFont(appFont(FontRole::headline));
    QFont countdownFont = appFont(FontRole::monospacedDigits);
    countdownFont.setBold(true);
    m_countdown->setFont(countdownFont);
    m_countdown->setTextFormat(Qt::PlainText);
    m_countdown->setAccessibleName(localizedString(QStringLiteral("agent.connection.qrExpires")));
    auto* header = new QHBoxLayout;
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    header->addWidget(m_countdown, 0, Qt::AlignBaseline);

    m_placeholder->setFixedSize(qrSheetCodeSide, qrSheetCodeSide);
    // Both pages were created without a parent; adding them hands their ownership to the stack.
    m_code->addWidget(m_image);
    m_code->addWidget(m_placeholder);
    // The stack takes one fixed size from the image view, so switching pages does not move the
    // rest of the sheet.
    m_code->setFixedSize(m_image->sizeHint());
    auto* description = plainLabel(localizedString(QStringLiteral("agent.connection.qrDescription")), this);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    description->setFixedWidth(330);
    setTextColorRole(*description, ColorRole::secondary);
    auto* block = new QVBoxLayout;
    block->setSpacing(16);
    block->addWidget(m_code, 0, Qt::AlignHCenter);
    block->addWidget(description, 0, Qt::AlignHCenter);

    applyProminentStyle(*m_refresh);
    // An auto-default button in a dialog takes over Enter once it has focus; switching this off
    // keeps Cancel from doing so.
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addLayout(header);
    layout->addLayout(block);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(m_refresh, &QPushButton::clicked, this, &AgentConnectionQRCodeView::refreshInvite);
    connect(m_cancel, &QPushButton::clicked, this, &SheetDialog::closeSheet);
    connect(&m_runtime, &AgentRuntime::connectionInviteChanged, this, &AgentConnectionQRCodeView::showInvite);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &AgentConnectionQRCodeView::tick);
    // Fills the sheet before it is first shown, since the timer has not started yet.
    showInvite();
}

QString AgentConnectionQRCodeView::countdownText(const QDateTime& expiresAt, const QDateTime& now)
{
    // Divides by a floating-point value to keep the fraction for ceil: 89200 ms gives 89.2, then
    // 90, shown as "01:30". 1 ms left still reads "00:01", so "00:00" appears only once the invite
    // has expired. Past expiry the negative value is clamped to zero.
    const double left = now.msecsTo(expiresAt) / 1000.0;
    const qint64 whole = std::max<qint64>(0, static_cast<qint64>(std::ceil(left)));
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

bool AgentConnectionQRCodeView::countdownIsWarning(const QDateTime& expiresAt, const QDateTime& now)
{
    // Agrees with the rounded-up label: 30000 ms is red and reads "00:30", while 30001 ms is not
    // and reads "00:31".
    return now.msecsTo(expiresAt) <= 30000;
}

void AgentConnectionQRCodeView::refreshInvite()
{
    m_runtime.setConnectionInvite(m_runtime.application().connectionInvite(true));
    m_now = m_clock();
    // Drops a replacement that tick had already scheduled; otherwise the next pass would ask for
    // another invite right after this one.
    m_replaceDue = false;
    showInvite();
}

void AgentConnectionQRCodeView::tick()
{
    // Second pass after expiry. The flag is cleared whether or not the agent runs, so with a
    // stopped agent the following pass finds the same invite expired and sets it again, which
    // repeats the attempt every other pass.
    if (m_replaceDue) {
        m_replaceDue = false;
        if (m_runtime.state().kind() == AgentRuntimeState::Kind::Running)
            m_runtime.setConnectionInvite(m_runtime.application().connectionInvite(false));
        // Read again after the replacement: a showInvite run by the change signal would still have
        // used the old time.
        m_now = m_clock();
        showInvite();
        return;
    }
    m_now = m_clock();
    const std::optional<AgentConnectionInvite>& invite = m_runtime.connectionInvite();
    // An invite expiring exactly now counts as expired, matching the "00:00" that this pass
    // displays. With no invite the flag stays false, so ticking never requests a first one.
    m_replaceDue = invite && invite->expiresAt <= m_now;
    showInvite();
}

void AgentConnectionQRCodeView::showEvent(QShowEvent* event)
{
    SheetDialog::showEvent(event);
    m_tick.start();
}

void AgentConnectionQRCodeView::hideEvent(QHideEvent* event)
{
    m_tick.stop();
    SheetDialog::hideEvent(event);
}

void AgentConnectionQRCodeView::showInvite()
{
    const std::optional<AgentConnectionInvite>& invite = m_runtime.connectionInvite();
    m_countdown->setVisible(invite.has_value());
    if (invite) {
        m_countdown->setText(countdownText(invite->expiresAt, m_now));
        setTextColorRole(*m_countdown,
                         countdownIsWarning(invite->expiresAt, m_now) ? ColorRole::red : ColorRole::secondary);
    }
    // A missing invite and one with an empty link both lead to the placeholder; in the second case
    // the countdown stays visible.
    const QString link = invite ? invite->urlString() : QString();
    if (link.isEmpty()) {
        m_code->setCurrentWidget(m_placeholder);
        return;
    }
    m_image->setValue(link);
    m_code->setCurrentWidget(m_image);
}
