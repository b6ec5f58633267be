// Registers the application's classes by name, so interface files and the
// application delegate can make them. Each screen adds its class here.
#pragma once

namespace ApplicationClasses
{
void registerAll();
}
