#pragma once

#include "environments/projects/BatchProjectCandidate.h"
#include "environments/xcode/MacProject.h"

// One candidate of the Xcode tab's association sheet.
using BatchMacProjectCandidate = BatchProjectCandidate<MacProject>;
