/*
 * Instantiates the tab template once per kind, which the header's extern declarations rely on at
 * link time.
 */
#include "ui/environment/list/ProjectTabFor.h"

template class ProjectTabFor<MacProjectTabKind>;
template class ProjectTabFor<AndroidProjectTabKind>;
template class ProjectTabFor<WebProjectTabKind>;
