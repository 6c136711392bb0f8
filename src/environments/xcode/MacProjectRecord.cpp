/*
 * Turns a stored Xcode project row into the value the screens use and describes the row's columns.
 * Schemes are read in the current form first, then as the older array of names, and become an
 * empty list when neither fits.
 */
#include "environments/xcode/MacProjectRecord.h"

#include "environments/records/StoredJSONList.h"

#include <QJsonArray>

namespace {

// Scheme lists stored before destinations were kept: a JSON array of names.
std::optional<QList<XcodeScheme>> readMacSchemeNames(const QByteArray& bytes)
{
    try {
        const QJsonValue value = parseJSON(bytes);
        if (!value.isArray())
            return std::nullopt;
        QList<XcodeScheme> schemes;
        for (const QJsonValue& name : value.toArray()) {
            // One entry that is not a string rejects the whole list: ["App", 3] gives nothing, not
            // just "App".
            if (!name.isString())
                return std::nullopt;
            schemes.append(XcodeScheme{name.toString(), {}});
        }
        return schemes;
    } catch (const JSONDecodeError&) {
        // Only decoding failures become "nothing"; other exceptions pass through.
        return std::nullopt;
    }
}

} // namespace

MacProject MacProjectRecord::value() const
{
    // The fallback runs only when this read gives no value; a list read successfully but empty is
    // kept as it is.
    std::optional<QList<XcodeScheme>> schemes = StoredJSONList::read<XcodeScheme>(schemesData);
    if (!schemes)
        schemes = readMacSchemeNames(schemesData);
    return MacProject{id,          codexProjectName, projectFileName, projectPath, schemes.value_or(QList<XcodeScheme>()),
                      bookmarkData, addedAt};
}

const RecordType<MacProjectRecord>& MacProjectRecord::recordType()
{
    using Type = RecordType<MacProjectRecord>;
    // Built on the first call and shared by all later ones, so the returned reference stays valid;
    // C++ makes this initialisation thread-safe.
    static const Type type(QStringLiteral("MacProjectRecord"),
                           {
                               Type::key("id", &MacProjectRecord::id),
                               Type::column("codexProjectName", &MacProjectRecord::codexProjectName),
                               Type::column("projectFileName", &MacProjectRecord::projectFileName),
                               Type::column("projectPath", &MacProjectRecord::projectPath),
                               Type::column("schemesData", &MacProjectRecord::schemesData),
                               Type::column("bookmarkData", &MacProjectRecord::bookmarkData),
                               Type::column("addedAt", &MacProjectRecord::addedAt),
                           });
    return type;
}
