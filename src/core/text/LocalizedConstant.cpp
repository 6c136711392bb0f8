/*
 * Puts off a text's lookup until text() is first called; a lookup that throws leaves the flag
 * unset, so the next call tries again.
 */
#include "core/text/LocalizedConstant.h"

#include "core/text/Localisation.h"

LocalizedConstant::LocalizedConstant(QString key, Lookup lookup) : m_key(std::move(key)), m_lookup(std::move(lookup))
{
}

const QString& LocalizedConstant::text() const
{
    std::call_once(m_once, [this] {
        m_text = m_lookup ? m_lookup(m_key) : localizedString(m_key);
    });
    return m_text;
}
