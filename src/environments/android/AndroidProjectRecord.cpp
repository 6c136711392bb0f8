/*
 * Turns a stored record into the project the screens use, decoding the module list from its JSON
 * on each call, and describes the record's key and columns to the store.
 */
#include "environments/android/AndroidProjectRecord.h"

#include "environments/records/StoredJSONList.h"

AndroidProject AndroidProjectRecord::value() const
{
    // A module list that cannot be decoded becomes an empty one, so the project itself is still
    // returned.
    return AndroidProject{id,
                          codexProjectName,
                          projectFolderName,
                          projectPath,
                          StoredJSONList::read<AndroidBuildModule>(modulesData).value_or(QList<AndroidBuildModule>()),
                          addedAt};
}

const RecordType<AndroidProjectRecord>& AndroidProjectRecord::recordType()
{
    using Type = RecordType<AndroidProjectRecord>;
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // between calls.
    static const Type type(QStringLiteral("AndroidProjectRecord"),
                           {
                               Type::key("id", &AndroidProjectRecord::id),
                               Type::column("codexProjectName", &AndroidProjectRecord::codexProjectName),
                               Type::column("projectFolderName", &AndroidProjectRecord::projectFolderName),
                               Type::column("projectPath", &AndroidProjectRecord::projectPath),
                               Type::column("modulesData", &AndroidProjectRecord::modulesData),
                               Type::column("addedAt", &AndroidProjectRecord::addedAt),
                           });
    return type;
}
