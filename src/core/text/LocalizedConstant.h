#pragma once

#include <QString>

#include <functional>
#include <mutex>

// A text looked up once, on its first use, and then kept for the life of the process: a later
// change of the language reaches it only after a restart. Concurrent first uses run the lookup
// once and all see its result.
class LocalizedConstant {
public:
    using Lookup = std::function<QString(const QString& key)>;

    // With no lookup given, the text comes from localizedString() with the locale of that moment.
    explicit LocalizedConstant(QString key, Lookup lookup = {});

    const QString& text() const;

private:
    QString m_key;
    Lookup m_lookup;
    mutable std::once_flag m_once;
    mutable QString m_text;
};
