#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QCoroTask>
#include <QString>

class AgentAPIApplication;

// The phone's window on a project's files: every request under "/api/v2/projects/" that no
// earlier project row took. The path after the prefix is split at "/" with empty pieces dropped
// (doubled and trailing slashes change nothing); the first piece is the project id, the others
// pick the operation of the file service:
//
//   GET    trash                      {"items": the project's trash, newest first}
//   POST   files                      {"path","type","content"?}: a new file's first window, or
//                                     {"path","type"} for a new folder
//   DELETE files            ?path     {"deleted": true, "path", "trashId"}
//   GET    files/tree       ?path     {"files": the folder's own entries}
//   GET    files/snapshot   ?path     the folder tree's counts
//   GET    files/content    ?path&offset&limit   a window of a text file (offset 0, limit 65536
//                                     when absent or not a signed decimal)
//   POST   files/rename               {"path","newName"}: the entry under its new name
//   PUT    files/content              {"path","content","baseHash"}: the first window afterwards
//   POST   trash/<trashId>/restore    the restored trash entry
//
// Checks in this order: a workspace service and the bearer credential (401), the project among
// the catalogue's active ones (404 "Project not found."), the operation (404 "Project route not
// found."). A file-service refusal answers its own status, code and text; a body that does not
// decode, or any other failure, 500 "INTERNAL_ERROR" "Agent could not complete the request.".
// Main thread. The checks above run here; what grows with the folder or the file runs off the
// main thread, in the device's queue of pool work (AgentPoolWorkQueue), while the request
// suspends: a listing, a read, a create, a rename and an update (the body's content decoded,
// measured, written, read back and hashed there), and the moves into and out of the trash. Past
// the device's bound that work is refused with 503 and "Retry-After"; for a client that left it
// is not started. The trash list and the snapshot run to the end without suspending. Never throws.
namespace AgentProjectFileRoutes {

QCoro::Task<AgentHTTPResponse> handle(AgentAPIApplication& application, AgentHTTPRequest request, QString requestID);

} // namespace AgentProjectFileRoutes
