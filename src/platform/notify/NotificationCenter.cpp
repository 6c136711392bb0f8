/*
 * Turns a status into its fixed log word; the switch has no default, so compilers can warn about
 * an enumerator left out.
 */
#include "platform/notify/NotificationCenter.h"

QString notificationAuthorizationStatusName(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::NotDetermined:
        return QStringLiteral("notDetermined");
    case NotificationAuthorizationStatus::Denied:
        return QStringLiteral("denied");
    case NotificationAuthorizationStatus::Authorized:
        return QStringLiteral("authorized");
    case NotificationAuthorizationStatus::Provisional:
        return QStringLiteral("provisional");
    case NotificationAuthorizationStatus::Ephemeral:
        return QStringLiteral("ephemeral");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("unknown");
}
