/*
 * Rethrows a captured exception to recover its type, then picks the text that type offers.
 */
#include "platform/ErrorDescription.h"

#include "platform/AgentError.h"
#include "platform/store/ModelStoreError.h"

QString errorDescription(const std::exception_ptr& error)
{
    // The first matching handler wins, so specific types come before general ones; otherwise a
    // store error would lose its detail.
    try {
        std::rethrow_exception(error);
    } catch (const ModelStoreError& storeError) {
        if (storeError.detail().isEmpty())
            return storeError.message();
        return storeError.message() + QLatin1Char(' ') + storeError.detail();
    } catch (const AgentError& agentError) {
        return agentError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
