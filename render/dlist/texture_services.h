// What the display-list emulation asks of the texture cache. The texture cache implements it;
// without one nothing has a replacement.
#pragma once

#include <cstdint>

namespace dravix {

class TextureServices {
public:
    virtual ~TextureServices() = default;
    // Whether a replacement texture is known for the hash.
    virtual bool hasReplacement(uint64_t textureHash) = 0;
};

}  // namespace dravix
