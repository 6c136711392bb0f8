/*
 * Stands in for the notification centre in memory: calls are noted in public fields, and answers
 * come from other public fields that the test sets beforehand. An authorization request moves the
 * status on, so a later status query gives the new one.
 */
#pragma once

#include "platform/AgentError.h"
#include "platform/notify/NotificationCenter.h"

#include <QList>
#include <QStringList>

#include <optional>

// The centre as the service sees it, with every call recorded and every answer chosen by the test.
class FakeNotificationCenter final : public NotificationCenter {
public:
    NotificationAuthorizationStatus status = NotificationAuthorizationStatus::NotDetermined;
    NotificationAuthorizationStatus statusAfterRequest = NotificationAuthorizationStatus::Authorized;
    // Independent of statusAfterRequest, so a test that wants a refusal sets both.
    bool grant = true;
    bool requestFails = false;
    std::optional<QString> addError;

    int requests = 0;
    NotificationAuthorizationOptions requestedOptions;
    QList<NotificationRequest> added;
    // One entry per call, so one call with two identifiers differs from two calls with one each.
    QList<QStringList> removedPending;
    QList<QStringList> removedDelivered;
    // Not owned, only remembered.
    NotificationCenterDelegate* currentDelegate = nullptr;

    void setDelegate(NotificationCenterDelegate* delegate) override { currentDelegate = delegate; }
    NotificationCenterDelegate* delegate() const override { return currentDelegate; }

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override { co_return status; }

    QCoro::Task<bool> requestAuthorization(NotificationAuthorizationOptions options) override
    {
        ++requests;
        requestedOptions = options;
        // The request is already counted by now, and status stays as it was; the coroutine's
        // caller meets the exception when it awaits the task.
        if (requestFails)
            throw AgentError(QStringLiteral("The notification server could not be asked."));
        status = statusAfterRequest;
        co_return grant;
    }

    void add(const NotificationRequest& request, AddCompletion completion) override
    {
        added.append(request);
        // Runs before add() returns, and the request is recorded even when an error is reported.
        completion(addError);
    }
    void removePendingNotificationRequests(const QStringList& identifiers) override
    {
        removedPending.append(identifiers);
    }
    void removeDeliveredNotifications(const QStringList& identifiers) override
    {
        removedDelivered.append(identifiers);
    }
};
