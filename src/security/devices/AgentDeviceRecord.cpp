/*
 * Describes the device record to the store by tying each stored name to the member that holds its
 * value, with the id as the key.
 */
#include "security/devices/AgentDeviceRecord.h"

const RecordType<AgentDeviceRecord>& AgentDeviceRecord::recordType()
{
    using Type = RecordType<AgentDeviceRecord>;
    using R = AgentDeviceRecord;
    // Built once, on the first call, and shared by later ones; the language makes that first
    // initialisation thread-safe. The names are separate text, so renaming a member leaves the
    // stored name as it was, while editing the text changes it.
    static const Type type(QStringLiteral("AgentDeviceRecord"),
                           {
                               Type::key("id", &R::id),
                               Type::column("name", &R::name),
                               Type::column("platform", &R::platform),
                               Type::column("signingPublicKey", &R::signingPublicKey),
                               Type::column("keyAgreementPublicKey", &R::keyAgreementPublicKey),
                               Type::column("statusRawValue", &R::statusRawValue),
                               Type::column("pairedAt", &R::pairedAt),
                               Type::column("lastSeenAt", &R::lastSeenAt),
                               Type::column("refreshTokenHash", &R::refreshTokenHash),
                           });
    return type;
}
