/*
 * Converts a stored Web project record to the value the screens use, and describes the record's
 * columns to the object store. Reading is lenient, so a damaged column costs its own content and
 * not the project.
 */
#include "environments/web/WebProjectRecord.h"

#include "environments/records/StoredJSONList.h"

WebProject WebProjectRecord::value() const
{
    // The values follow WebProject's member order. One script that does not decode empties the
    // whole list, since the JSON reader returns all elements or nothing.
    return WebProject{id,
                      codexProjectName,
                      projectFolderName,
                      projectPath,
                      webPackageManager(packageManagerRawValue).value_or(WebPackageManager::unknown),
                      StoredJSONList::read<WebProjectScript>(scriptsData).value_or(QList<WebProjectScript>()),
                      addedAt,
                      chosenFolderPath};
}

const RecordType<WebProjectRecord>& WebProjectRecord::recordType()
{
    using Type = RecordType<WebProjectRecord>;
    // Built once, on the first call. ProjectRecordStore searches by "projectPath" and sorts by
    // "addedAt", so those names must match here and there.
    static const Type type(QStringLiteral("WebProjectRecord"),
                           {
                               Type::key("id", &WebProjectRecord::id),
                               Type::column("codexProjectName", &WebProjectRecord::codexProjectName),
                               Type::column("projectFolderName", &WebProjectRecord::projectFolderName),
                               Type::column("projectPath", &WebProjectRecord::projectPath),
                               Type::column("packageManagerRawValue", &WebProjectRecord::packageManagerRawValue),
                               Type::column("scriptsData", &WebProjectRecord::scriptsData),
                               Type::column("addedAt", &WebProjectRecord::addedAt),
                               Type::column("chosenFolderPath", &WebProjectRecord::chosenFolderPath),
                           });
    return type;
}
