#pragma once

#include "core/settings/AgentClock.h"
#include "platform/store/ModelContext.h"
#include "security/devices/AgentDevice.h"
#include "security/envelope/AgentEnvelopeReplayWindow.h"
#include "security/pairing/AgentPairingRequest.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// The pairing store: the one way the Agent reads and changes pairing requests, paired devices
// and the devices' envelope replay windows. It alone moves a request to expired (lazily,
// whenever an operation touches a pending request whose expiresAt is now or earlier, and when
// the request gives way to the bound on waiting ones) and to superseded, and it alone checks
// the six-digit code. It logs nothing and notifies nobody; its callers do.
//
// Main thread only, over its own context on the shared container. Each operation reads
// afresh and, when it changed something, saves once. A save is one transaction, so a failed
// operation leaves the store as it was and never rides along with a later save. Every
// operation throws the store's ModelStoreError when a fetch or a save fails; an id no record
// has gives an absent result, never an error.
//
// The one state it keeps is devices' last-seen times. Every authenticated request touches its
// device, and the time is only informational, so the store's copy is written at most once per
// lastSeenStoreInterval per device; the exact time is kept here and every device read through
// this store shows it. A crash loses less than that interval of it; destruction writes it.
//
// It also keeps each device's envelope replay window once read, and that copy decides: a
// sequence number is checked against it and the store is not read again. The copy follows the
// store and never holds less than it: a number enters it only after the store has committed it,
// a failed write drops it (the next check reads the store), and forgetting drops it together
// with the stored window. The Agent records and forgets sequence numbers through one pairing
// store only (the API front's), so no other writer can change a window behind this copy.
//
// A number is committed without a disk sync, which survives this process dying but not a
// power loss or OS crash. Refresh tokens outlive a restart, so a phone's next access token
// could carry a captured envelope whose number such a loss took back; a request is therefore
// served only once syncRecordedEnvelopeSequences() has its number on disk. That sync runs on a
// thread of its own, once for every request waiting, so the main thread never waits on the
// disk and a busy phone pays one sync per group of requests rather than one per request.
class AgentPersistence {
public:
    static constexpr std::chrono::seconds lastSeenStoreInterval{60};

    explicit AgentPersistence(ModelContext context, AgentClock clock = systemClock());
    // Writes the last-seen times not yet in the store (a failure there is ignored).
    ~AgentPersistence();
    AgentPersistence(const AgentPersistence&) = delete;
    AgentPersistence& operator=(const AgentPersistence&) = delete;

    // Pairing requests. Anyone may ask to pair, so what they leave is bounded, and no client
    // can use the bounds to keep another out.
    //
    // A request weighs only while it waits: once approved, rejected, expired (300 s after it
    // was made), superseded, cancelled or completed it no longer counts against anyone. At most
    // maxPendingPairingRequests wait at once. Each source (the client's address; see
    // PairingRequestSource) may have at most maxPendingPairingRequestsPerSource waiting, of at
    // most maxPairingRequestBytesPerSource (pairingRequestBytes) in all; beyond either its next
    // request is refused, and only its own.
    // A trusted request (from the desktop's own address, or carrying the current invite's
    // nonce) is never refused: when the bound is reached, the oldest waiting request of the
    // source holding the most untrusted ones gives way to it, and a trusted one gives way only
    // to another trusted one. An untrusted request likewise pushes out the oldest request of the
    // source holding the most; it is refused only by its own source's share (which, while the
    // bound is reached, is also reached when its source holds as many as any other) or while
    // every waiting request is trusted.
    //
    // A request that ended keeps at most maxEndedPairingRequestTextBytes of each text (the
    // device name is what anyone still reads), the newest maxEndedPairingRequests of them are
    // kept, and none once a day old.
    static constexpr qsizetype maxPendingPairingRequests = 16;
    static constexpr qsizetype maxPendingPairingRequestsPerSource = 4;
    static constexpr std::chrono::seconds endedPairingRequestLifetime{24 * 60 * 60};
    static constexpr qsizetype maxEndedPairingRequests = 256;
    static constexpr qsizetype maxEndedPairingRequestTextBytes = 256;
    static constexpr qint64 maxPairingRequestBytesPerSource = 256 * 1024;
    static qint64 pairingRequestBytes(const AgentPairingRequest& request);

    // Who sent a request. `key` names the source the share is counted by (the caller gives one
    // key to all the addresses one client can choose among); `trusted` as above.
    struct PairingRequestSource {
        QString key;
        bool trusted = false;
    };
    enum class PairingRequestRoom { fits, sourceFull, waitingFull };
    // Whether the request may be stored beside the ones waiting. The waiting requests are read
    // from the store once (they are few) and afterwards followed here, again only when another
    // writer has changed the table.
    PairingRequestRoom pairingRequestRoom(const AgentPairingRequest& request, const PairingRequestSource& source);

    // What storing a request ended besides: the same phone's older requests (superseded) and
    // other phones' requests that gave way to the bound. A request that gave way was never
    // answered and ends as one whose time ran out would: expired. Each list oldest first.
    struct SavedPairingRequest {
        QStringList superseded;
        QStringList pushedOut;
    };
    // Stores the request (a record with its id is overwritten whatever its status) and marks
    // every other pending request with the same signing key superseded, expired in time or
    // not; pending ones past their expiry become expired; when more than the bound would be
    // pending, requests give way as above. Trims and deletes ended requests as above.
    SavedPairingRequest savePairingRequest(const AgentPairingRequest& request, const PairingRequestSource& source);
    // The same from no source in particular (the desktop's own use, tests).
    SavedPairingRequest savePairingRequest(const AgentPairingRequest& request);
    std::optional<AgentPairingRequest> pairingRequest(const QString& id);
    // Checks, the first failing one deciding: no such request (absent), not pending
    // (unavailable), expired (stored as expired, then unavailable), not six ASCII digits or
    // not the request's code (invalidCode, the request stays pending). Throws
    // AgentPairingApprovalError.
    std::optional<AgentPairingRequest> approvePairingRequest(const QString& id, const QString& code);
    // Sets the status whatever it was; the callers guard (rejected, completed).
    std::optional<AgentPairingRequest> updatePairingRequest(const QString& id, AgentPairingStatus status);
    // The phone withdraws its request: pending, approved and cancelled become cancelled (a
    // pending one past its expiry becomes expired instead); other statuses stay. The caller
    // reads the outcome from the returned status.
    std::optional<AgentPairingRequest> cancelPairingRequest(const QString& id);
    // Every request, newest first, after expiring the overdue ones and superseding all but the
    // newest pending request of each signing key.
    QList<AgentPairingRequest> localPairingRequests();
    // The same passes over the pending requests only, and only the ones still pending after
    // them, newest first: what the desktop's poll needs, read without the ended ones. A save of
    // the passes that fails does not fail the read; the next read makes them again.
    QList<AgentPairingRequest> pendingPairingRequests();

    // Devices. Records are never deleted; revoking only changes the status.

    // Every field but the id is replaced from the value, the last-seen time too.
    void saveDevice(const AgentDevice& device);
    // A completed pairing, in one save: the device as saveDevice() stores it, its envelope
    // sequence numbers forgotten (forgetEnvelopeSequences()) and the request completed. When the
    // save fails, none of it is written: the request stays as it was (approved), so the phone
    // can complete again.
    void completePairing(const AgentDevice& device, const QString& pairingRequestID);
    std::optional<AgentDevice> device(const QString& id);
    // Revoked devices included, latest pairing first.
    QList<AgentDevice> devices();
    // An active device's last-seen time becomes now; anything else is left alone. The store's
    // copy is written when it is lastSeenStoreInterval or more behind (see above).
    void touchDevice(const QString& id);
    // For a request's credentials, with one read: true when the device is paired and active,
    // and then touched as touchDevice does, a failure to write its last-seen time ignored.
    // Throws ModelStoreError when the device cannot be read.
    bool touchActiveDevice(const QString& id);
    void revokeDevice(const QString& id);

    // True when the device has not used this envelope sequence number and it is now recorded;
    // false for a replayed number (see AgentEnvelopeReplayWindow). Nothing is saved on false.
    // The number is committed to the store before this returns true, so a request that goes
    // on to be served has its number on file even if the process dies while serving it; it
    // survives a power loss too once syncRecordedEnvelopeSequences() has completed.
    // `freshOnArrival`: the number was fresh when its request arrived and no request has run with
    // it since (AgentEnvelopeReplayWindow::take); one that newer numbers have pushed below the
    // window meanwhile is taken without a write, the window's floor, on file already, keeping it.
    bool recordEnvelopeSequence(quint64 sequence, const QString& deviceID, bool freshOnArrival = false);
    // Whether the device may use the number now (AgentEnvelopeReplayWindow::isFresh), read as
    // recordEnvelopeSequence() reads the window. Throws ModelStoreError when it cannot be read.
    bool envelopeSequenceIsFresh(quint64 sequence, const QString& deviceID);
    // Completes once every sequence number recorded so far is on disk, the main thread free
    // meanwhile (see above); at once for an in-memory store. When the sync fails, the device's
    // kept window is dropped, as after a failed write, and ModelStoreError is thrown.
    QCoro::Task<void> syncRecordedEnvelopeSequences(QString deviceID);
    // The device starts over with no used sequence numbers: its envelope key was replaced, so
    // a phone pairing again may count from 1, and nothing sealed under the old key opens anyway.
    void forgetEnvelopeSequences(const QString& deviceID);

private:
    // The record with the last-seen time kept here, when that is later than the stored one.
    AgentDevice withLastSeen(const AgentDeviceRecord& record) const;

    // Sets an active device's last-seen time to now, writing the store's copy when it is due.
    void touch(AgentDeviceRecord record);
    // The device's record for a request's credentials: from memory while no save has written
    // the device table since it was read (by this object or any other over the store), so a
    // revoke made anywhere is seen by the next request.
    std::optional<AgentDeviceRecord> deviceRecordForRequest(const QString& id);

    bool isPastExpiry(const AgentPairingRequestRecord& record) const;
    std::optional<AgentPairingRequest> store(AgentPairingRequestRecord& record, AgentPairingStatus status);

    // A waiting request as the bounds see it.
    struct WaitingRequest {
        QString source;
        QString signingKey;
        qint64 bytes = 0;
        QDateTime createdAt;
        QDateTime expiresAt;
        bool trusted = false;
    };
    // The requests waiting, by id: read from the store when another writer has written the
    // table since, otherwise kept along with what this store writes.
    QHash<QString, WaitingRequest>& waitingRequests();
    bool waitingInSync() const;
    void noteOwnPairingWrite();
    // Writes the record with a status it ends with, its texts cut to the ended bound.
    void endRequest(AgentPairingRequestRecord& record, AgentPairingStatus status);
    // Deletes the ended requests past the count and age bounds.
    void removeOldEndedRequests();

    ModelContext m_context;
    AgentClock m_clock;
    std::optional<QHash<QString, WaitingRequest>> m_waitingRequests;
    quint64 m_waitingRequestsWrites = 0;
    // Last-seen times newer than the store's copy, by device id.
    QHash<QString, QDateTime> m_unsavedLastSeen;
    // Replay windows as the store holds them, by device id, for the devices read so far.
    QHash<QString, AgentEnvelopeReplayWindow> m_replayWindows;
    // The device's kept window, read from the store the first time.
    QHash<QString, AgentEnvelopeReplayWindow>::iterator keptReplayWindow(const QString& deviceID);
    // Device records read for requests' credentials, and the device table's write count they
    // were read at; only devices that exist are kept, so the paired devices bound it.
    QHash<QString, AgentDeviceRecord> m_requestDevices;
    quint64 m_requestDevicesWrites = 0;
    // Held while this object lives: a sync that settles later finds out whether it still does.
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);
};
