#pragma once

#include "security/pairing/AgentPairingRequest.h"
#include "ui/widgets/SheetDialog.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

class AgentRuntime;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet in which the user approves one pending pairing request with the six-digit code the
// phone shows, or rejects it. The main window opens a new one, with fresh state, for each
// request. Neither Escape nor the window's close button ends it: only a Reject and an Approve
// that were saved, and are on disk, do, each after writing fresh pairing and device lists to the
// runtime; until the disk has them it is submitting (its buttons disabled), the main thread free.
// One the store refused, or whose save did not reach the disk, leaves it open, saying in red
// what failed and that the request still waits; after a failed sync the same press syncs again
// (an approval is not made twice).
// While the runtime's pairing requests cannot be read, it says so in red in place of its
// explanation.
//
// The device's name, platform and version are what any host on the network claimed: shown as
// plain text, never as markup. The sheet never shows the request's code and never compares the
// typed one itself; the pairing store does. Main thread.
class PairingApprovalView : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int digitCount = 6;
    static constexpr int sheetWidth = 520;
    static constexpr int sheetHeight = 360;

    PairingApprovalView(AgentRuntime& runtime, AgentPairingRequest request, QWidget* parent = nullptr);

    const AgentPairingRequest& request() const { return m_request; }
    // The six entries, each empty or one digit.
    const std::array<QString, digitCount>& digits() const { return m_digits; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isSubmitting() const { return m_isSubmitting; }
    // Whether the sheet is writing its answer, or holds one the store took that did not reach
    // the disk: the request no longer waits, yet the sheet stays until the answer is on disk.
    bool holdsAnswer() const { return m_isSubmitting || m_unsavedAnswer != Answer::none; }
    QLineEdit* digitField(int index) const { return m_fields[index]; }
    QPushButton* approveButton() const { return m_approve; }
    QPushButton* rejectButton() const { return m_reject; }
    // Whether the sheet says, in red in place of its explanation, that the pairing requests could
    // not be read: its request is then as last read.
    bool saysRequestsUnreadable() const { return m_saysRequestsUnreadable; }
    QLabel* descriptionLabel() const { return m_description; }

    // What a code field keeps of the text the user left in it: its last digit, or nothing.
    static QString digitValue(const QString& text);

    void approve();
    void rejectRequest();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCodeRow();
    void digitEdited(int index, const QString& text);
    void setErrorMessage(const std::optional<QString>& message);
    void showRequestsState();
    void updateButtons();
    enum class Answer { none, approval, rejection };
    // Ends the sheet once the answer just stored is on disk, or says `failureKey`'s text.
    void awaitDisk(Answer answer, const QString& failureKey);
    QString joinedDigits() const;

    AgentRuntime& m_runtime;
    const AgentPairingRequest m_request;
    std::array<QString, digitCount> m_digits;
    bool m_isSubmitting = false;
    Answer m_unsavedAnswer = Answer::none;
    bool m_saysRequestsUnreadable = false;
    std::optional<QString> m_errorMessage;
    std::array<QLineEdit*, digitCount> m_fields{};
    QLabel* m_description = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_reject = nullptr;
    QPushButton* m_approve = nullptr;
};
