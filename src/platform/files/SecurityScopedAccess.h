#pragma once

#include "platform/files/SecurityScopedBookmark.h"

#include <QString>

// Access to a folder or bundle the person chose, held for as long as this lives and given back
// on every way out, a coroutine abandoned part-way included. `granted()` is what starting
// answered; only a granted access is stopped. Main thread only.
class SecurityScopedAccess {
public:
    explicit SecurityScopedAccess(QString path)
        : m_path(std::move(path)), m_granted(SecurityScopedBookmark::startAccessing(m_path))
    {
    }
    ~SecurityScopedAccess()
    {
        if (m_granted)
            SecurityScopedBookmark::stopAccessing(m_path);
    }
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

    bool granted() const { return m_granted; }

private:
    QString m_path;
    bool m_granted;
};
