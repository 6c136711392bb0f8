#include "ui/pairing/PairingApprovalView.h"

#include "agent/AgentRuntime.h"
#include "core/async/StartGuarded.h"
#include "core/text/Localisation.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/ButtonStyle.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int approvalSymbolSize = 42;
constexpr int approvalFieldWidth = 42;
constexpr int approvalFieldHeight = 46;
constexpr int approvalFieldSpacing = 9;
constexpr int approvalButtonSpacing = 12;

QLabel* approvalCentredLabel(const QString& text, const QFont& font, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

PairingApprovalView::PairingApprovalView(AgentRuntime& runtime, AgentPairingRequest request, QWidget* parent)
    : SheetDialog(parent), m_runtime(runtime), m_request(std::move(request))
{
    setObjectName(QStringLiteral("pairing.sheet"));
    setDismissable(false);
    setFixedSize(sheetWidth, sheetHeight);
    setWindowTitle(localizedString(QStringLiteral("agent.connection.approvalTitle")));

    auto* layout = new QVBoxLayout(this);
    // The sheet's fixed height leaves the elements a little less room between them than its
    // sides get.
    layout->setContentsMargins(30, 18, 30, 18);
    layout->setSpacing(12);
    // The elements keep together in the middle of the sheet, whatever room is left over.
    layout->addStretch(1);

    auto* symbol = new SymbolLabel(QStringLiteral("lock.shield.fill"), ColorRole::accent, approvalSymbolSize, this);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(approvalCentredLabel(localizedString(QStringLiteral("agent.connection.approvalTitle")),
                                            appFont(FontRole::title2, semibold(font())), this));
    m_description = approvalCentredLabel(QString(), appFont(FontRole::caption), this);
    m_description->setObjectName(QStringLiteral("pairing.description"));
    m_description->setWordWrap(true);
    heading->addWidget(m_description);
    layout->addLayout(heading);

    auto* device = new QVBoxLayout;
    device->setSpacing(5);
    auto* deviceName = new ElidedLabel(m_request.deviceName, Qt::ElideRight, this);
    deviceName->setObjectName(QStringLiteral("pairing.deviceName"));
    deviceName->setFont(appFont(FontRole::headline));
    deviceName->setAlignment(Qt::AlignCenter);
    device->addWidget(deviceName);
    auto* deviceDetail = new ElidedLabel(m_request.platform + QStringLiteral(" \u00B7 ") + m_request.appVersion,
                                         Qt::ElideRight, this);
    deviceDetail->setObjectName(QStringLiteral("pairing.deviceDetail"));
    deviceDetail->setFont(appFont(FontRole::caption));
    deviceDetail->setAlignment(Qt::AlignCenter);
    setTextColorRole(*deviceDetail, ColorRole::secondary);
    device->addWidget(deviceDetail);
    layout->addLayout(device);

    auto* code = new QVBoxLayout;
    code->setSpacing(10);
    code->addWidget(approvalCentredLabel(localizedString(QStringLiteral("agent.connection.enterPairingCode")),
                                         semibold(font()), this));
    code->addWidget(buildCodeRow(), 0, Qt::AlignHCenter);
    layout->addLayout(code);

    // The message takes its line only while there is one.
    m_error = approvalCentredLabel(QString(), appFont(FontRole::caption), this);
    m_error->setObjectName(QStringLiteral("pairing.error"));
    m_error->setWordWrap(true);
    setTextColorRole(*m_error, ColorRole::red);
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(approvalButtonSpacing);
    buttons->addStretch(1);
    m_reject = new QPushButton(localizedString(QStringLiteral("agent.connection.reject")), this);
    m_reject->setObjectName(QStringLiteral("pairing.reject"));
    applyDestructiveStyle(*m_reject);
    m_approve = new QPushButton(localizedString(QStringLiteral("agent.connection.approve")), this);
    m_approve->setObjectName(QStringLiteral("pairing.approve"));
    // Filled with the accent while it can be pressed; disabled, it looks like any disabled button.
    applyProminentStyle(*m_approve);
    // Return in a code field does nothing: no button is the dialog's default.
    for (QPushButton* button : {m_reject, m_approve}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setMinimumWidth(96);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    connect(m_reject, &QPushButton::clicked, this, &PairingApprovalView::rejectRequest);
    connect(m_approve, &QPushButton::clicked, this, &PairingApprovalView::approve);
    connect(&m_runtime, &AgentRuntime::pairingRequestsChanged, this, &PairingApprovalView::showRequestsState);
    showRequestsState();
    updateButtons();
}

void PairingApprovalView::showRequestsState()
{
    // The sheet's fixed size has no room for one more line: the notice takes the explanation's.
    const bool unreadable = m_runtime.pairingRequestsUnreadable();
    m_saysRequestsUnreadable = unreadable;
    setPlainText(*m_description, localizedString(unreadable ? QStringLiteral("agent.connection.approvalRequestsUnreadable")
                                                            : QStringLiteral("agent.connection.approvalDescription")));
    setTextColorRole(*m_description, unreadable ? ColorRole::red : ColorRole::secondary);
}

QWidget* PairingApprovalView::buildCodeRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(approvalFieldSpacing);
    QFont digitFont = appFont(FontRole::title2, appFont(FontRole::monospacedDigits));
    digitFont.setBold(true);
    const QString digitName = localizedString(QStringLiteral("agent.connection.pairingCodeDigit"));
    for (int index = 0; index < digitCount; ++index) {
        auto* field = new QLineEdit(row);
        field->setObjectName(QStringLiteral("pairing.digit%1").arg(index + 1));
        field->setAccessibleName(digitName + QLatin1Char(' ') + QString::number(index + 1));
        field->setFixedSize(approvalFieldWidth, approvalFieldHeight);
        field->setFont(digitFont);
        field->setAlignment(Qt::AlignCenter);
        // No length limit: a digit typed after the one a field holds must reach the filter,
        // which keeps the new one.
        connect(field, &QLineEdit::textEdited, this, [this, index](const QString& text) { digitEdited(index, text); });
        layout->addWidget(field);
        m_fields[index] = field;
    }
    return row;
}

QString PairingApprovalView::digitValue(const QString& text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return QString(c);
    }
    return QString();
}

void PairingApprovalView::digitEdited(int index, const QString& text)
{
    const QString value = digitValue(text);
    m_digits[index] = value;
    // textEdited fires for the user's edits only, so this does not come back here.
    if (m_fields[index]->text() != value)
        m_fields[index]->setText(value);
    setErrorMessage(std::nullopt);
    if (!value.isEmpty() && index < digitCount - 1)
        m_fields[index + 1]->setFocus(Qt::OtherFocusReason);
    updateButtons();
}

void PairingApprovalView::approve()
{
    const QString code = joinedDigits();
    if (code.size() != digitCount || m_isSubmitting)
        return;
    m_isSubmitting = true;
    setErrorMessage(std::nullopt);
    updateButtons();
    // An approval the store took whose sync failed is not made again (the request no longer
    // waits): the press asks again whether it is on disk.
    if (m_unsavedAnswer != Answer::approval) {
        try {
            m_runtime.application().approvePairingLocally(m_request.id, code);
        } catch (const AgentPairingApprovalError& error) {
            setErrorMessage(error.localizedDescription());
        } catch (const std::exception&) {
            // The store failed: the request may well still wait, so the sheet says what failed
            // rather than that the request is gone.
            setErrorMessage(localizedString(QStringLiteral("agent.connection.approvalStoreFailed")));
        }
        if (m_errorMessage) {
            m_isSubmitting = false;
            m_digits.fill(QString());
            for (QLineEdit* field : m_fields)
                field->clear();
            m_fields[0]->setFocus(Qt::OtherFocusReason);
            updateButtons();
            return;
        }
    }
    awaitDisk(Answer::approval, QStringLiteral("agent.connection.approvalStoreFailed"));
}

void PairingApprovalView::rejectRequest()
{
    if (m_isSubmitting)
        return;
    m_isSubmitting = true;
    updateButtons();
    try {
        m_runtime.application().rejectPairingLocally(m_request.id);
    } catch (const std::exception&) {
        // Nothing was stored: the request still waits and may still be approved, so the sheet
        // stays, says so, and keeps what was typed for another try either way.
        m_isSubmitting = false;
        setErrorMessage(localizedString(QStringLiteral("agent.connection.rejectFailed")));
        updateButtons();
        m_runtime.refreshLists();
        return;
    }
    awaitDisk(Answer::rejection, QStringLiteral("agent.connection.rejectFailed"));
}

void PairingApprovalView::awaitDisk(Answer answer, const QString& failureKey)
{
    // The sheet ends once the answer is on disk; until then it stays, submitting. One whose sync
    // failed says so as a refused one does, and stays: the store holds the answer, but a power
    // loss could undo it, and a press again asks whether it is on disk.
    startGuarded(this, m_runtime.application().savesOnDisk(), [this, answer, failureKey](const std::optional<QString>& failure) {
        m_runtime.refreshLists();
        if (failure) {
            m_isSubmitting = false;
            m_unsavedAnswer = answer;
            setErrorMessage(localizedString(failureKey));
            updateButtons();
            return;
        }
        m_unsavedAnswer = Answer::none;
        closeSheet();
    });
}

void PairingApprovalView::showEvent(QShowEvent* event)
{
    SheetDialog::showEvent(event);
    if (!event->spontaneous())
        m_fields[0]->setFocus(Qt::OtherFocusReason);
}

void PairingApprovalView::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    setPlainText(*m_error, message.value_or(QString()));
    m_error->setVisible(message.has_value());
}

void PairingApprovalView::updateButtons()
{
    m_reject->setEnabled(!m_isSubmitting);
    m_approve->setEnabled(!m_isSubmitting && joinedDigits().size() == digitCount);
}

QString PairingApprovalView::joinedDigits() const
{
    QString code;
    for (const QString& digit : m_digits)
        code += digit;
    return code;
}
