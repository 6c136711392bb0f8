#pragma once

#include "api/routes/AgentRouteTable.h"

class AgentAPIApplication;

// The API's route table: every row in match order, the inline routes plugged into theirs.
// Rows whose handler is not plugged in answer the router's 404. The handlers refer to the
// application, which owns the table.
AgentRouteTable makeAgentRouteTable(AgentAPIApplication& application);
