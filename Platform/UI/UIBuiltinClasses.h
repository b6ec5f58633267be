// Registers the layer's own classes under their names for interface files.
#pragma once

void registerBuiltinUIClasses();
