/*
 * Maps the fields of a stored pairing request to named columns, with id as the key, so the model
 * store can load, save and filter these records.
 */
#include "security/pairing/AgentPairingRequestRecord.h"

const RecordType<AgentPairingRequestRecord>& AgentPairingRequestRecord::recordType()
{
    using Type = RecordType<AgentPairingRequestRecord>;
    using R = AgentPairingRequestRecord;
    // Built once, on the first call, and shared by reference afterwards. AgentPersistence filters
    // on statusRawValue and sorts on createdAt using these same strings, so renaming a column here
    // means changing its queries too.
    static const Type type(QStringLiteral("AgentPairingRequestRecord"),
                           {
                               Type::key("id", &R::id),
                               Type::column("deviceName", &R::deviceName),
                               Type::column("platform", &R::platform),
                               Type::column("appVersion", &R::appVersion),
                               Type::column("deviceSigningPublicKey", &R::deviceSigningPublicKey),
                               Type::column("deviceKeyAgreementPublicKey", &R::deviceKeyAgreementPublicKey),
                               Type::column("clientChallenge", &R::clientChallenge),
                               Type::column("shortCode", &R::shortCode),
                               Type::column("statusRawValue", &R::statusRawValue),
                               Type::column("createdAt", &R::createdAt),
                               Type::column("expiresAt", &R::expiresAt),
                               Type::column("sourceAddress", &R::sourceAddress),
                           });
    return type;
}
