// Times ProcessFrame on 1920x1080 frames on each path the module takes here.
#pragma once

#include "host/module.h"

namespace tovrangel::host {

int Bench(const Module& module, int frames);

}  // namespace tovrangel::host
