// Build step: parses every specialisable shader module with the renderer's own SPIR-V parser and
// specialises it once, so that a module outside the specialiser's subset fails the build rather
// than leaving draw states on the ubershader at run time.
//
// Usage: spirv_parse_check LIST STAMP, where LIST names one module file per line.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/shaders/spirv_constant_baker.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIST STAMP\n", argv[0]);
        return 2;
    }
    std::ifstream list(argv[1]);
    std::string path;
    int checked = 0;
    while (std::getline(list, path)) {
        if (path.empty()) continue;
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> words(bytes.size() / 4);
        std::copy(bytes.begin(), bytes.begin() + long(words.size() * 4), reinterpret_cast<char*>(words.data()));
        glimra::SpirvSpecializer specializer;
        if (!specializer.parse(words.data(), words.size() * 4)) {
            fprintf(stderr, "shader build: the specialiser refuses %s\n", path.c_str());
            return 1;
        }
        std::vector<glimra::SpirvSpecConstant> constants;
        for (uint32_t id = 0; id < 5; id++) constants.push_back({id, {0}});
        std::vector<uint8_t> output;
        if (!specializer.specialize(constants.data(), 5, output, true)) {
            fprintf(stderr, "shader build: the specialiser cannot specialise %s\n", path.c_str());
            return 1;
        }
        checked++;
    }
    if (checked == 0) {
        fprintf(stderr, "shader build: no specialisable module listed in %s\n", argv[1]);
        return 1;
    }
    std::ofstream(argv[2]) << checked << " modules parsed\n";
    return 0;
}
