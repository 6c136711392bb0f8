#pragma once

#include "core/settings/AgentClock.h"
#include "ui/widgets/SheetDialog.h"

#include <QDateTime>
#include <QTimer>

class AgentQRCodeImageView;
class AgentRuntime;
class EmptyStatePanel;
class QLabel;
class QPushButton;
class QStackedWidget;

// The sheet that shows the runtime's current connection invite as a QR code, with how long it
// stays valid. It owns no invite: it shows the runtime's, replaces an expired one while the
// agent runs, and Refresh asks for a new one whatever the agent's state. Closed by Cancel,
// Escape or the close button. "Now" comes from the clock it is given; while shown, a timer
// runs tick() once a second. Main thread.
class AgentConnectionQRCodeView : public SheetDialog {
    Q_OBJECT
public:
    AgentConnectionQRCodeView(AgentRuntime& runtime, AgentClock clock, QWidget* parent = nullptr);

    // "mm:ss" of the whole seconds left, rounded up and never below zero; minutes uncapped.
    static QString countdownText(const QDateTime& expiresAt, const QDateTime& now);
    // Red from 30 seconds left on, decided on the unrounded time.
    static bool countdownIsWarning(const QDateTime& expiresAt, const QDateTime& now);

    // A newly signed invite (or none, when none can be made) becomes the runtime's.
    void refreshInvite();
    // One pass of the per-second timer: "now" moves on; an invite found expired is replaced at
    // the next pass, and only if the agent runs then.
    void tick();
    bool isTicking() const { return m_tick.isActive(); }
    const QDateTime& now() const { return m_now; }

    QLabel* countdownLabel() const { return m_countdown; }
    AgentQRCodeImageView* imageView() const { return m_image; }
    EmptyStatePanel* placeholder() const { return m_placeholder; }
    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showInvite();

    AgentRuntime& m_runtime;
    AgentClock m_clock;
    QDateTime m_now;
    bool m_replaceDue = false;
    QTimer m_tick;
    QLabel* m_countdown;
    QStackedWidget* m_code;
    AgentQRCodeImageView* m_image;
    EmptyStatePanel* m_placeholder;
    QPushButton* m_refresh;
    QPushButton* m_cancel;
};
