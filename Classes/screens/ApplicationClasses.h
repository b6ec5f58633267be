// Registers the application's classes by name, so interface files and the
// application delegate can make them. Each screen adds its class here; the
// viewer's priors hosts are installed here too.
#pragma once

namespace ApplicationClasses
{
void registerAll();
}
