/*
 * Keeps the single shared center, constructed on first use.
 */
#include "platform/notify/AppNotificationCenter.h"

AppNotificationCenter& AppNotificationCenter::defaultCenter()
{
    static AppNotificationCenter center;
    return center;
}
