// The renderer configuration's JSON form ("dravix.json"): UserConfiguration::read and write, the JSON
// conversions and the choice of graphics API. Reading does not validate; callers validate after.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "render/core/renderer_settings.h"

namespace dravix {

// Automatic becomes the backend this build runs best on; every other value is kept.
UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api);

void to_json(nlohmann::json& j, const UserConfiguration& config);
void from_json(const nlohmann::json& j, UserConfiguration& config);

}  // namespace dravix
