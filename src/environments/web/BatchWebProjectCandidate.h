#pragma once

#include "environments/projects/BatchProjectCandidate.h"
#include "environments/web/WebProject.h"

// One candidate of the Web tab's association sheet.
using BatchWebProjectCandidate = BatchProjectCandidate<WebProject>;
