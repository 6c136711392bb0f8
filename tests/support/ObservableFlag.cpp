/*
 * Stores the flag before it signals, so a slot that reads value() sees the new state.
 */
#include "support/ObservableFlag.h"

void ObservableFlag::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged();
}
